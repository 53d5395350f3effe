/*
 * Runs the positioned system calls in loops that carry on after an interrupt or a partial
 * transfer, and reports any other failure as -1. The calls that change the file count towards the
 * kill point before they touch it, and the scheduling forms pass a scheduling point first and then
 * hand over to the plain ones.
 */
#include "store/common/store_io.h"

#include "runtime/scheduler/task.h"
#include "store/common/kill_point.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

std::int64_t store_pread(int descriptor, void* buffer, std::uint64_t count, std::uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::uint64_t done = 0;
  while (done < count) {
    // If 100 of 300 bytes came back, the next round asks for 200 at offset + 100.
    const ssize_t n = ::pread(descriptor, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t store_pwrite(int descriptor, const void* buffer, std::uint64_t count, std::uint64_t offset) {
  // One count per call, however many rounds the loop takes.
  store_count_write();
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::uint64_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(descriptor, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Earlier rounds may already have written part of the bytes.
      return -1;
    }
    // Bytes are still owed here, so retrying on 0 could loop forever.
    if (n == 0) return -1;
    done += static_cast<std::uint64_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t store_file_size(int descriptor) {
  struct stat st;
  if (::fstat(descriptor, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

int store_truncate(int descriptor, std::uint64_t length) {
  store_count_write();
  while (::ftruncate(descriptor, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return -1;
  }
  return 0;
}

int store_close(int descriptor) {
  // Linux releases the descriptor even when close is interrupted; closing
  // it again could close a descriptor another thread has just been given.
  const int result = ::close(descriptor);
  return result == 0 || errno == EINTR ? 0 : -1;
}

std::int64_t store_pread_s(int descriptor, void* buffer, std::uint64_t count, std::uint64_t offset) {
  force_scheduling();
  return store_pread(descriptor, buffer, count, offset);
}

std::int64_t store_pwrite_s(int descriptor, const void* buffer, std::uint64_t count, std::uint64_t offset) {
  force_scheduling();
  return store_pwrite(descriptor, buffer, count, offset);
}
