// Closing a stream: drain queued output while the writer makes progress,
// mark the record closed, write the code manager's closing bytes, let the
// kind close its channel, and keep the record as a zombie.
#include "host/streams/stream_internal.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/syscall/u_errno.h"
#include "runtime/queues/tick.h"

#include <cerrno>
#include <cstdio>

stream_record* standard_records[3] = {nullptr, nullptr, nullptr};

int stream_drain_patience_seconds = 30;

namespace {

bool is_standard(const stream_record* s) {
  for (const stream_record* standard : standard_records)
    if (s == standard) return true;
  return false;
}

// Runs on the tick task when a closer has waited 30 s without progress.
void give_up_draining(std::intptr_t data) {
  int saved = stream_lock_up();
  if (stream_record* s = _s_record_any(reinterpret_cast<stream*>(data))) {
    s->writer_flags |= kWriterGaveUp;
    wakeup_task(write_behind_channel(s));
  }
  stream_unlock(saved);
}

// Waits while queued output is still being written; false when another
// task closed the stream meanwhile. After each wait the record is found
// again through its handle: the other closer may have freed it.
bool drain_write_behind(stream_record* s) {
  stream* handle = s->handle;
  auto data = reinterpret_cast<std::intptr_t>(handle);
  while ((write_behind_pending(s) > 0 || (s->writer_flags & kWriterBusy)) &&
         !(s->writer_flags & (kWriterGaveUp | kWriterFailed))) {
    wake_write_behind();
    new_tick(&give_up_draining, -stream_drain_patience_seconds, data);
    stream_sleep(write_behind_channel(s));
    del_tick_with_data(&give_up_draining, data);
    if (_s_record_any(handle) != s || s->kind == nullptr) return false;
  }
  return true;
}

// The code manager's closing bytes, written with the old kind's write.
void close_conversion(stream_record* s, const s_table* kind) {
  bool writable = s->mode == 1 || s->mode == 2;
  // Output that could not be sent before gives nothing to follow it.
  bool dead_writer = (kind->flags & kStreamWriteBehind) && (s->writer_flags & (kWriterGaveUp | kWriterFailed));
  if (!writable || dead_writer) {
    s->cm->close(nullptr, s->cm_state);
    s->cm_state = nullptr;
    return;
  }
  std::int32_t size = s->cm->max_bytes > 0 ? s->cm->max_bytes : 8;
  auto* bytes = static_cast<unsigned char*>(d_alloc(size));
  int n = s->cm->close(bytes, s->cm_state);
  s->cm_state = nullptr;
  if (n > 0) {
    _unlock_task_f(stream_lock->lock, 0, __FILE__, __LINE__);
    kind->write(s, bytes, n);
    _lock_task(stream_lock->lock, __FILE__, __LINE__);
  }
  d_f_ree(bytes);
}

void unlink_from_open_list(stream_record* s, const char* file, int line) {
  for (stream_record** link = &stream_list; *link != nullptr; link = &(*link)->next) {
    if (*link == s) {
      *link = s->next;
      return;
    }
  }
  std::fprintf(stderr, "FILE %s / %i\n", file, line);
  er_panic("_delete_stream_list");
}

}  // namespace

int __d_s_close(stream* h, const char* file, int line) {
  stream_record* s = _s_record_any(h);
  if (s == nullptr) {
    errno = U_EINVAL;
    return -1;
  }
  if (s->kind == nullptr) {
    s->last_close_attempt = stream_now();
    errno = U_EINVAL;
    return -1;
  }
  if (is_standard(s)) {
    errno = U_EINVAL;
    return -1;
  }
  if ((s->kind->flags & kStreamWriteBehind) && !drain_write_behind(s)) {
    // The closer that got there first may have freed the record.
    if (_s_record_any(h) == s) s->last_close_attempt = stream_now();
    errno = U_EINVAL;
    return -1;
  }
  const s_table* kind = s->kind;
  s->kind = nullptr;
  close_conversion(s, kind);
  free_sbuf(&s->write_behind);
  s->write_behind_queued = 0;
  release_idle_spare(s);
  wakeup_task(write_behind_channel(s));
  int result = kind->close(s);
  int error = errno;
  unlink_from_open_list(s, file, line);
  // In-memory streams and connections (one per peer or request, opened
  // by the thousand) are freed at once when no task is inside them:
  // nothing can still reach the record but its handle, which the handle
  // table now retires, and keeping each for minutes would only hold
  // memory.
  const bool freed_at_once = (kind->flags & (kStreamInMemory | kStreamWriteBehind)) != 0;
  if (freed_at_once && s->operations == nullptr && s != close_stream) {
    retire_stream_record(s);
    errno = error;
    return result;
  }
  ++zonbie_count;
  s->close_time = s->last_close_attempt = stream_now();
  s->next = close_zonbie_list;
  close_zonbie_list = s;
  errno = error;
  return result;
}

int _d_s_close(stream* h, const char* file, int line) {
  int saved = stream_lock_up();
  int result = __d_s_close(h, file, line);
  int error = errno;
  stream_unlock(saved);
  errno = error;
  return result;
}

// The form the TCP layer's accepted-connection close calls.
int _d_s_close(stream* h) { return _d_s_close(h, __FILE__, __LINE__); }
