#include "store/common/read_map.h"

#include "store/common/store_io.h"

#include <cstring>
#include <sys/mman.h>

namespace {

// Raises the readable length to the file's length, growing the mapping
// when the file has grown past it; false when the file is no longer.
bool catch_up(read_map* map, int fd) {
  const std::int64_t signed_size = store_file_size(fd);
  if (signed_size <= 0) return false;
  const auto size = static_cast<std::uint64_t>(signed_size);
  if (size <= map->length) return false;
  if (size > map->mapped) {
    void* base = map->base == nullptr
                     ? ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0)
                     : ::mremap(map->base, static_cast<std::size_t>(map->mapped), static_cast<std::size_t>(size),
                                MREMAP_MAYMOVE);
    if (base == MAP_FAILED) {
      read_map_release(map);
      return false;
    }
    map->base = static_cast<unsigned char*>(base);
    map->mapped = size;
  }
  map->length = size;
  return true;
}

}  // namespace

bool read_map_copy(read_map* map, int fd, std::uint64_t offset, void* out, std::uint64_t count) {
  if (offset > map->length || count > map->length - offset) {
    if (!catch_up(map, fd) || offset > map->length || count > map->length - offset) return false;
  }
  std::memcpy(out, map->base + offset, count);
  return true;
}

void read_map_cut(read_map* map, std::uint64_t length) {
  // Pages past the new end stay mapped but are not read until the file
  // has grown over them again.
  if (length < map->length) map->length = length;
}

void read_map_release(read_map* map) {
  if (map->base != nullptr) ::munmap(map->base, static_cast<std::size_t>(map->mapped));
  map->base = nullptr;
  map->mapped = 0;
  map->length = 0;
}
