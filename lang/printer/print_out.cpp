/*
 * Passes the printer's output on to a stream, either as buffered characters or as raw bytes. Raw
 * writes flush first, so both kinds keep their order. A failure is sticky: the error is kept, and
 * later calls send nothing more.
 */
#include "lang/printer/print_out.h"

#include "host/stream.h"
#include "runtime/syscall/u_errno.h"

#include <cerrno>

bool print_out::flush() {
  if (failed_) {
    length_ = 0;
    return false;
  }
  if (length_ == 0) return true;
  const int length = length_;
  // Emptied before the write, so that put has room again even after a failure.
  length_ = 0;
  int error = 0;
  e_write_characters(stream_, &error, buffer_, length);
  if (error != 0) {
    failed_ = true;
    error_ = error;
  }
  return !failed_;
}

bool print_out::write_bytes(const unsigned char* bytes, std::int64_t n) {
  if (!flush()) return false;
  std::int64_t done = 0;
  std::int32_t offer = n > (1 << 20) ? (1 << 20) : static_cast<std::int32_t>(n);
  while (done < n) {
    if (offer > n - done) offer = static_cast<std::int32_t>(n - done);
    const std::int32_t written = s_write(stream_, bytes + done, offer);
    // Copied at once, before another call can change errno.
    const int error = errno;
    if (written > 0) {
      done += written;
      continue;
    }
    if (written < 0 && error == U_EWOULDBLOCK) {
      // Smaller pieces first; at one byte, wait for the stream to drain.
      if (offer > 1) {
        offer /= 2;
        continue;
      }
      if (s_wait_write_behind(stream_, kWriteBehindHighWater / 2) == 0) continue;
    }
    failed_ = true;
    // A write that takes nothing without reporting an error counts as a broken pipe.
    error_ = written < 0 ? error : U_EPIPE;
    return false;
  }
  return true;
}
