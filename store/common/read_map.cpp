#include "store/common/read_map.h"

#include "store/common/store_io.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A mapping is made this much larger than the file (at least), so that a
// growing file is mapped anew only now and then; pages behind the file's
// end cost address space, not memory.
constexpr std::uint64_t kLeastMapping = std::uint64_t{1} << 20;

std::uint64_t mapping_for(std::uint64_t length) {
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::uint64_t want = length + length / 2;
  if (want < kLeastMapping) want = kLeastMapping;
  return (want + page - 1) / page * page;
}

// Makes the mapping cover `length` bytes; false (and no mapping) when the
// system refuses. A descriptor not open for writing is mapped for reading.
bool cover(read_map* map, int fd, std::uint64_t length) {
  if (length <= map->mapped) return true;
  const std::uint64_t size = mapping_for(length);
  void* base = MAP_FAILED;
  if (map->base != nullptr) {
    base = ::mremap(map->base, static_cast<std::size_t>(map->mapped), static_cast<std::size_t>(size), MREMAP_MAYMOVE);
  } else {
    base = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    map->writable = base != MAP_FAILED;
    if (base == MAP_FAILED) base = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  }
  if (base == MAP_FAILED) {
    read_map_release(map);
    return false;
  }
  map->base = static_cast<unsigned char*>(base);
  map->mapped = size;
  return true;
}

// Raises the known length to the file's length; false when the file has
// not grown past it.
bool catch_up(read_map* map, int fd) {
  const std::int64_t signed_size = store_file_size(fd);
  if (signed_size <= 0) return false;
  const auto size = static_cast<std::uint64_t>(signed_size);
  if (size <= map->length || !cover(map, fd, size)) return false;
  map->length = size;
  return true;
}

bool inside(const read_map* map, std::uint64_t offset, std::uint64_t count) {
  return offset <= map->length && count <= map->length - offset;
}

}  // namespace

bool read_map_copy(read_map* map, int fd, std::uint64_t offset, void* out, std::uint64_t count) {
  if (!inside(map, offset, count) && (!catch_up(map, fd) || !inside(map, offset, count))) return false;
  std::memcpy(out, map->base + offset, count);
  return true;
}

bool read_map_writable(const read_map* map, std::uint64_t offset, std::uint64_t count) {
  return map->writable && offset <= map->filled && count <= map->filled - offset;
}

bool read_map_store(read_map* map, std::uint64_t offset, const void* bytes, std::uint64_t count) {
  if (!read_map_writable(map, offset, count)) return false;
  std::memcpy(map->base + offset, bytes, count);
  return true;
}

void read_map_grow(read_map* map, int fd, std::uint64_t length) {
  if (length <= map->length) return;
  if (cover(map, fd, length)) map->length = length;
}

void read_map_fill(read_map* map, int fd, std::uint64_t length) {
  read_map_grow(map, fd, length);
  if (length > map->filled && length <= map->length) map->filled = length;
}

void read_map_cut(read_map* map, std::uint64_t length) {
  // Pages past the new end stay mapped but are not touched until the file
  // has grown over them again.
  if (length < map->length) map->length = length;
  if (length < map->filled) map->filled = length;
}

void read_map_release(read_map* map) {
  if (map->base != nullptr) ::munmap(map->base, static_cast<std::size_t>(map->mapped));
  map->base = nullptr;
  map->mapped = 0;
  map->length = 0;
  map->filled = 0;
  map->writable = false;
}
