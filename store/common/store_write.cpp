#include "store/common/store_write.h"

#include "runtime/scheduler/task.h"
#include "store/common/held_appends.h"
#include "store/common/kill_point.h"
#include "store/common/store_io.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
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

// At most this many bytes are held at once; a longer stretch of appends is
// written out as it passes the bound.
constexpr std::uint64_t kMostHeld = 64 * 1024;

// Writes through the system, telling the mapping what it may now reach.
std::int64_t write_through_system(int fd, read_map* map, const void* bytes, std::uint64_t count,
                                  std::uint64_t offset) {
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

// A write or cut through the system has failed, and may have changed the
// file's length part way: the held bytes start wherever the file now ends.
void relearn_disk_end(int fd, held_appends* held) {
  const std::int64_t on_disk = store_disk_size(fd);
  if (on_disk < 0) return;
  const auto length = static_cast<std::uint64_t>(on_disk);
  if (length > held->disk_end) {
    // What reached the file of the held bytes is held no longer.
    const std::uint64_t out = std::min<std::uint64_t>(length - held->disk_end, held->bytes.size());
    held->bytes.erase(held->bytes.begin(), held->bytes.begin() + static_cast<long>(out));
  }
  held->disk_end = length;
}

// Writes the held bytes out; 0, or -1 when the system fails (what did not
// reach the file stays held).
int write_held(int fd, read_map* map, held_appends* held) {
  if (!held->bytes.empty()) {
    if (write_through_system(fd, map, held->bytes.data(), held->bytes.size(), held->disk_end) < 0) {
      relearn_disk_end(fd, held);
      return -1;
    }
    held->disk_end += held->bytes.size();
    held->bytes.clear();
  }
  if (held->refused) stop_holding_appends(fd);
  return 0;
}

// Holds a write that starts at or behind the file's end on disk and no
// further on than the held bytes end; false when it must go through the
// system instead.
bool hold(held_appends* held, int fd, const void* bytes, std::uint64_t count, std::uint64_t offset) {
  if (count == 0 || offset < held->disk_end || offset > held->end()) return false;
  const std::uint64_t end = std::max(held->end(), offset + count);
  if (end - held->disk_end > kMostHeld || !reserve_room(held, fd, end)) return false;
  store_count_write();
  held->bytes.resize(end - held->disk_end);
  std::memcpy(held->bytes.data() + (offset - held->disk_end), bytes, count);
  return true;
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
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) hold_appends(fd, size);
}

int store_file_closing(int fd, read_map* map) {
  int result = 0;
  if (held_appends* held = held_appends_of(fd)) {
    result = write_held(fd, map, held);
    stop_holding_appends(fd);
  }
  store_map_detach(fd);
  read_map_release(map);
  return result;
}

int store_write_held(int fd) {
  held_appends* held = held_appends_of(fd);
  return held == nullptr ? 0 : write_held(fd, map_of(fd), held);
}

std::int64_t store_write(int fd, const void* bytes, std::uint64_t count, std::uint64_t offset) {
  read_map* map = map_of(fd);
  held_appends* held = held_appends_of(fd);
  if (held != nullptr) {
    if (hold(held, fd, bytes, count, offset)) return static_cast<std::int64_t>(count);
    // Anything else goes to the file behind what is held, so that the
    // file sees its writes in the order they were made; an append that
    // did not fit starts the held bytes anew.
    if (write_held(fd, map, held) != 0) return -1;
    held = held_appends_of(fd);
    if (held != nullptr && hold(held, fd, bytes, count, offset)) return static_cast<std::int64_t>(count);
  }
  if (map != nullptr && count > 0 && read_map_writable(map, offset, count)) {
    store_count_write();
    read_map_store(map, offset, bytes, count);
    return static_cast<std::int64_t>(count);
  }
  const std::int64_t written = write_through_system(fd, map, bytes, count, offset);
  if (held != nullptr) {
    if (written < 0) {
      relearn_disk_end(fd, held);
    } else {
      held->disk_end = std::max(held->disk_end, offset + count);
    }
  }
  return written;
}

int store_resize(int fd, std::uint64_t length) {
  read_map* map = map_of(fd);
  held_appends* held = held_appends_of(fd);
  if (held != nullptr) {
    // A cut within the held bytes never reaches the system.
    if (length >= held->disk_end && length <= held->end()) {
      store_count_write();
      held->bytes.resize(length - held->disk_end);
      return 0;
    }
    if (write_held(fd, map, held) != 0) return -1;
    held = held_appends_of(fd);
  }
  // Lowered before the cut, so that no page past the new end is touched
  // whatever the cut's outcome; raised only once an extension is made, and
  // then for reading only: the room it adds is a hole.
  if (map != nullptr) read_map_cut(map, length);
  if (store_truncate(fd, length) != 0) {
    if (held != nullptr) relearn_disk_end(fd, held);
    return -1;
  }
  if (map != nullptr) read_map_grow(map, fd, length);
  if (held != nullptr) {
    // A cut gives back the room set aside behind the new end; an
    // extension is a hole, with no room set aside behind it known.
    held->disk_end = length;
    held->reserved_end = length;
  }
  return 0;
}

std::int64_t store_write_s(int fd, const void* bytes, std::uint64_t count, std::uint64_t offset) {
  force_scheduling();
  return store_write(fd, bytes, count, offset);
}
