// Writing a record list as a file and reading one back.
#include "runtime/memory/d_alloc.h"
#include "runtime/syscall/delim.h"
#include "runtime/syscall/u_calls.h"
#include "store/common/byte_order.h"
#include "store/common/kill_point.h"
#include "store/common/store_io.h"
#include "store/recordlist/recordlist.h"

#include <cstring>
#include <fcntl.h>

namespace {

int open_list_file(const char* path, int flags, int mode) {
  char* system_path = change_delim_str(path);
  const int fd = u_open(system_path, flags, mode);
  d_f_ree(system_path);
  return fd;
}

}  // namespace

// Records go to the file back to back, each starting where the previous one ended, with no header
// for the file itself. The offset field of a record is not consulted, so a list put together by
// hand needs none. A null list leaves an empty file, which read_recordlist reads back as null with
// status 0.
int write_recordlist(const char* path, recordlist* first, int mode) {
  const int fd = open_list_file(path, O_RDWR | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return -1;
  store_kill_point_setup();
  std::uint64_t at = 0;
  int result = 0;
  for (recordlist* r = first; r != nullptr; r = r->next) {
    if (store_pwrite_s(fd, r->data, r->length, at) != r->length) {
      result = -1;
      break;
    }
    at += r->length;
  }
  // Closing can report a write error too, so its result counts even when the loop went through.
  if (store_close(fd) != 0) result = -1;
  return result;
}

// A fault does not discard what was read: the intact records before it are returned, so callers
// must look at error as well as the list. Status is -1 for a failed open, -2 for a read error and
// -3 for a malformed or cut-off record.
recordlist* read_recordlist(int* error, const char* path) {
  int status = 0;
  recordlist* first = nullptr;
  recordlist* last = nullptr;
  const int fd = open_list_file(path, O_RDWR, 0);
  if (fd < 0) {
    if (error != nullptr) *error = -1;
    return nullptr;
  }
  std::uint64_t at = 0;
  for (;;) {
    unsigned char header[4];
    const std::int64_t got = store_pread_s(fd, header, sizeof header, at);
    if (got == 0) break;
    if (got < 0) {
      status = -2;
      break;
    }
    const std::uint16_t length = get_be16(header + 2);
    // The length counts the 4 header bytes. A smaller one would wrap the size of the second read
    // below, and a zero would keep the loop at the same place.
    if (got < 4 || length < sizeof header) {
      status = -3;
      break;
    }
    auto* data = static_cast<unsigned char*>(d_alloc(length));
    std::memcpy(data, header, sizeof header);
    const std::int64_t rest = store_pread_s(fd, data + 4, length - 4u, at + 4);
    if (rest != length - 4) {
      d_f_ree(data);
      status = rest < 0 ? -2 : -3;
      break;
    }
    auto* record = static_cast<recordlist*>(d_calloc(1, sizeof(recordlist)));
    record->type = get_be16(header);
    record->length = length;
    record->offset = static_cast<std::uint32_t>(at);
    record->data = data;
    if (last != nullptr) {
      last->next = record;
    } else {
      first = record;
    }
    last = record;
    at += length;
  }
  store_close(fd);
  if (error != nullptr) *error = status;
  return first;
}
