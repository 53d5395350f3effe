#include "store/common/store_write.h"

#include "runtime/scheduler/task.h"
#include "store/common/kill_point.h"
#include "store/common/store_io.h"

#include <vector>

namespace {

// The registered mappings, by descriptor.
std::vector<read_map*>& registry() {
  static std::vector<read_map*> maps;
  return maps;
}

read_map* map_of(int fd) {
  const auto& maps = registry();
  return fd >= 0 && static_cast<std::size_t>(fd) < maps.size() ? maps[static_cast<std::size_t>(fd)] : nullptr;
}

}  // namespace

void store_map_attach(int fd, read_map* map) {
  if (fd < 0) return;
  auto& maps = registry();
  if (static_cast<std::size_t>(fd) >= maps.size()) maps.resize(static_cast<std::size_t>(fd) + 1, nullptr);
  maps[static_cast<std::size_t>(fd)] = map;
}

void store_map_detach(int fd) {
  auto& maps = registry();
  if (fd >= 0 && static_cast<std::size_t>(fd) < maps.size()) maps[static_cast<std::size_t>(fd)] = nullptr;
}

void store_file_opened(int fd, read_map* map, std::uint64_t size) {
  store_kill_point_setup();
  store_map_attach(fd, map);
  read_map_fill(map, fd, size);
}

void store_file_closing(int fd, read_map* map) {
  store_map_detach(fd);
  read_map_release(map);
}

std::int64_t store_write(int fd, const void* bytes, std::uint64_t count, std::uint64_t offset) {
  read_map* map = map_of(fd);
  if (map != nullptr && count > 0 && read_map_writable(map, offset, count)) {
    store_count_write();
    read_map_store(map, offset, bytes, count);
    return static_cast<std::int64_t>(count);
  }
  const std::int64_t written = store_pwrite(fd, bytes, count, offset);
  // Bytes written right behind the filled ones are filled too; a write
  // further on leaves what lies between unknown (it may be a hole).
  if (map != nullptr && written > 0) {
    if (offset <= map->filled) {
      read_map_fill(map, fd, offset + count);
    } else {
      read_map_grow(map, fd, offset + count);
    }
  }
  return written;
}

int store_resize(int fd, std::uint64_t length) {
  read_map* map = map_of(fd);
  // Lowered before the cut, so that no page past the new end is touched
  // whatever the cut's outcome; raised only once an extension is made, and
  // then for reading only: the room it adds is a hole.
  if (map != nullptr) read_map_cut(map, length);
  if (store_truncate(fd, length) != 0) return -1;
  if (map != nullptr) read_map_grow(map, fd, length);
  return 0;
}

std::int64_t store_write_s(int fd, const void* bytes, std::uint64_t count, std::uint64_t offset) {
  force_scheduling();
  return store_write(fd, bytes, count, offset);
}
