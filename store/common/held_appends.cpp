#include "store/common/held_appends.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Room is set aside this much at a time: a few thousand tree records, so
// that setting it aside costs little beside the appends it serves.
constexpr std::uint64_t kRoomStretch = std::uint64_t{256} << 10;

// The held appends, by descriptor.
std::vector<std::unique_ptr<held_appends>>& registry() {
  static std::vector<std::unique_ptr<held_appends>> held;
  return held;
}

bool fallocate_room(int fd, std::uint64_t from, std::uint64_t length) {
  int rc;
  do rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(length));
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

reserve_room_fn store_reserve_room = &fallocate_room;

held_appends* held_appends_of(int fd) {
  const auto& held = registry();
  return fd >= 0 && static_cast<std::size_t>(fd) < held.size() ? held[static_cast<std::size_t>(fd)].get() : nullptr;
}

void hold_appends(int fd, std::uint64_t disk_length) {
  if (fd < 0) return;
  auto& held = registry();
  if (static_cast<std::size_t>(fd) >= held.size()) held.resize(static_cast<std::size_t>(fd) + 1);
  auto fresh = std::make_unique<held_appends>();
  fresh->disk_end = disk_length;
  fresh->reserved_end = disk_length;
  held[static_cast<std::size_t>(fd)] = std::move(fresh);
}

void stop_holding_appends(int fd) {
  held_appends* held = held_appends_of(fd);
  if (held == nullptr) return;
  // Room still set aside behind the end would stay taken on the disk. A
  // cut to the file's own length gives it back (holes cannot be punched
  // past the end) and leaves the file's bytes as they are; a file whose
  // length has changed behind the store's back is left alone.
  struct stat st {};
  if (held->reserved_end > held->disk_end && ::fstat(fd, &st) == 0 &&
      static_cast<std::uint64_t>(st.st_size) == held->disk_end) {
    int rc;
    do rc = ::ftruncate(fd, static_cast<off_t>(held->disk_end));
    while (rc != 0 && errno == EINTR);
  }
  registry()[static_cast<std::size_t>(fd)].reset();
}

bool reserve_room(held_appends* held, int fd, std::uint64_t end) {
  if (end <= held->reserved_end) return true;
  const std::uint64_t from = std::max(held->reserved_end, held->disk_end);
  const std::uint64_t to = end + kRoomStretch;
  if (!store_reserve_room(fd, from, to - from)) {
    held->refused = true;
    return false;
  }
  held->reserved_end = to;
  return true;
}

std::uint64_t copy_held(const held_appends& held, std::uint64_t offset, void* out, std::uint64_t count) {
  if (offset < held.disk_end || offset >= held.end()) return 0;
  const std::uint64_t n = std::min(count, held.end() - offset);
  std::memcpy(out, held.bytes.data() + (offset - held.disk_end), n);
  return n;
}
