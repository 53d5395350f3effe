// The stub operations that fill the unused slots of kind tables.
#include "host/stream_kind.h"
#include "runtime/syscall/u_errno.h"

#include <cerrno>

int s_error(stream_record*) {
  errno = U_EINVAL;
  return -1;
}

std::int32_t s_error_write(stream_record*, const void*, std::int32_t) {
  errno = U_EINVAL;
  return -1;
}

std::int32_t s_error_read(stream_record*, void*, std::int32_t) {
  errno = U_EINVAL;
  return -1;
}

int s_error_send(stream_record*, void*) { return -1; }

stream* s_error_stream(int, const s_table*) { return nullptr; }

stream* s_error_receive(void*) { return nullptr; }
