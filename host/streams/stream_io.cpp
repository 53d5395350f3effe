// Reading, writing and flushing through a stream's kind. The kind's
// operation runs without stream_lock, the calling task being on the
// stream's operation list, where a close finds it.
#include "host/streams/stream_internal.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/syscall/u_errno.h"

#include <cerrno>

namespace {

// Retakes stream_lock after a kind operation; the priority was left raised.
void retake_lock() { _lock_task(stream_lock->lock, __FILE__, __LINE__); }
void release_lock_keep_priority() { _unlock_task_f(stream_lock->lock, 0, __FILE__, __LINE__); }

// Runs `operation` on the stream's kind outside the lock (the common steps
// of s_read, s_write and s_flush). `after` runs under the lock again with
// the result. -1 with error 22 for a dead stream.
template <typename Operation, typename After>
std::int32_t outside_lock(stream* h, Operation operation, After after) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  if (s == nullptr) {
    stream_unlock(saved);
    errno = U_EINVAL;
    return -1;
  }
  // The entry lives on this stack frame, so it must leave the operation list before the return.
  // While it is listed, _s_close_sync waits for this task instead of closing the stream under the
  // running operation.
  s_thread_entry entry;
  _s_insert_thread(s, &entry);
  const s_table* kind = s->kind;
  release_lock_keep_priority();
  std::int32_t result = operation(s, kind);
  // Retaking the lock and the steps after it may change errno, so the operation's value is kept
  // here and put back last.
  int error = errno;
  retake_lock();
  after(s, result);
  _s_delete_thread(s, &entry);
  stream_unlock(saved);
  errno = error;
  return result;
}

void nothing_after(stream_record*, std::int32_t) {}

}  // namespace

std::int32_t s_read(stream* h, void* buffer, std::int32_t length) {
  // A zero length fails instead of returning 0, which s_copy_to_stream takes for the end of the
  // data.
  if (length <= 0) {
    errno = U_EINVAL;
    return -1;
  }
  {
    int saved = stream_lock_up();
    stream_record* s = _s_record(h);
    // A pushed-back byte is returned alone, whatever the length: a read of 100 gives 1, and the
    // next read reaches the kind. Callers that need a full count must loop, as en_do does.
    bool had_pushed = s != nullptr && s->pushed;
    if (had_pushed) {
      *static_cast<unsigned char*>(buffer) = s->pushed_byte;
      s->pushed = 0;
    }
    stream_unlock(saved);
    if (s == nullptr) {
      errno = U_EINVAL;
      return -1;
    }
    if (had_pushed) return 1;
  }
  return outside_lock(
      h, [&](stream_record* s, const s_table* kind) { return kind->read(s, buffer, length); },
      [](stream_record* s, std::int32_t result) {
        if (result > 0) s->measure_bytes += result;
      });
}

std::int32_t s_write(stream* h, const void* bytes, std::int32_t length) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  if (s == nullptr) {
    stream_unlock(saved);
    errno = U_EINVAL;
    return -1;
  }
  if (!(s->kind->flags & kStreamWriteBehind)) {
    stream_unlock(saved);
    return outside_lock(
        h, [&](stream_record* r, const s_table* kind) { return kind->write(r, bytes, length); }, nothing_after);
  }
  std::int32_t result = length;
  int error = 0;
  if (s->writer_flags & kWriterFailed) {
    result = -1;
    error = s->last_write_error != 0 ? s->last_write_error : U_EPIPE;
  } else if (length > 0 && write_behind_pending(s) + length > kWriteBehindHighWater) {
    // All or nothing: a piece that would pass the mark queues no byte, and the bytes in flight
    // count as well. Filling up to exactly the mark is accepted.
    result = -1;
    error = U_EWOULDBLOCK;
  } else if (length > 0) {
    copy_in_sbuf_reusing(&s->write_behind, &s->write_behind_spare, bytes, length);
    // Marks the spare as used, so that release_idle_spare keeps it through its next call while the
    // stream is open.
    s->spare_idle = 0;
    s->write_behind_queued += length;
    wake_write_behind();
  }
  stream_unlock(saved);
  if (result < 0) errno = error;
  return result;
}

int s_flush(stream* h) {
  return outside_lock(
      h, [](stream_record* s, const s_table* kind) { return static_cast<std::int32_t>(kind->flush(s)); },
      nothing_after);
}

int s_push(stream* h, int byte) {
  int saved = stream_lock_up();
  stream_record* s = _s_record(h);
  int result = -1;
  if (s != nullptr && !s->pushed) {
    s->pushed_byte = static_cast<std::uint8_t>(byte);
    s->pushed = 1;
    result = 0;
  }
  stream_unlock(saved);
  return result;
}

int s_wait_write_behind(stream* h, std::int32_t bytes) {
  int saved = stream_lock_up();
  int result;
  for (;;) {
    // The handle is looked up anew on each round, since the lock is released during the sleep and
    // the stream may be closed by then. Passing 0 bytes waits until nothing is queued or in
    // flight.
    stream_record* s = _s_record(h);
    if (s == nullptr || (s->writer_flags & (kWriterFailed | kWriterGaveUp))) {
      result = -1;
      break;
    }
    if (write_behind_pending(s) <= bytes) {
      result = 0;
      break;
    }
    wake_write_behind();
    stream_sleep(write_behind_channel(s));
  }
  stream_unlock(saved);
  return result;
}

namespace {

// Returns 1 when the whole length went through, 0 when the function returned 0 and -1 when it
// failed; the count is stored in each case. With length 10 and results 4 then 0, it returns 0 with
// a count of 4.
template <typename Function, typename Buffer>
int repeat_until_done(std::int32_t* count, Function function, stream* s, Buffer buffer, std::int32_t length) {
  std::int32_t done = 0;
  int result = 1;
  while (done < length) {
    std::int32_t n = function(s, buffer + done, length - done);
    if (n <= 0) {
      result = n == 0 ? 0 : -1;
      break;
    }
    done += n;
  }
  if (count != nullptr) *count = done;
  return result;
}

}  // namespace

int en_do(std::int32_t* count, s_io_func function, stream* s, void* buffer, std::int32_t length) {
  return repeat_until_done(count, function, s, static_cast<unsigned char*>(buffer), length);
}

int en_do(std::int32_t* count, s_out_func function, stream* s, const void* buffer, std::int32_t length) {
  return repeat_until_done(count, function, s, static_cast<const unsigned char*>(buffer), length);
}

// A negative length copies until the source ends; otherwise exactly that many bytes are required,
// and an early end gives -1 like a read error. A failed write gives -2.
int s_copy_to_stream(std::int32_t* count, stream* source, stream* destination, std::int32_t length) {
  constexpr std::int32_t kPiece = 4096;
  std::int32_t size = length < 0 ? kPiece : length;
  auto* buffer = static_cast<unsigned char*>(d_alloc(size > 0 ? size : 1));
  std::int32_t written = 0;
  int result = 0;
  if (length < 0) {
    for (;;) {
      std::int32_t n = s_read(source, buffer, kPiece);
      if (n <= 0) {
        result = n == 0 ? 0 : -1;
        break;
      }
      if (en_do(nullptr, s_write, destination, buffer, n) != 1) {
        result = -2;
        break;
      }
      // Counted only after the whole piece was written, so a piece that failed midway is missing
      // from the count.
      written += n;
    }
  } else {
    while (written < length) {
      std::int32_t n = s_read(source, buffer, length - written);
      if (n <= 0) {
        result = -1;
        break;
      }
      if (en_do(nullptr, s_write, destination, buffer, n) != 1) {
        result = -2;
        break;
      }
      written += n;
    }
  }
  d_f_ree(buffer);
  if (count != nullptr) *count = written;
  return result;
}
