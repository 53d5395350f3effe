// Write-behind tasks: they drain the buffered output of socket streams with
// the kind's blocking write, taking the streams in turn, so that writers
// never wait for the network and one slow peer holds up one task only.
#include "host/streams/stream_internal.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/queues/tick.h"

#include <cerrno>

namespace {

int s_write_pos = 0;   // where the next scan starts
int s_write_wait = 0;  // write-behind tasks asleep waiting for work
int s_write_tasks = 0;

constexpr int kWriteTickSeconds = 2;
// Written blocks at least this large are kept for the stream's next write:
// bulk output then reuses memory that is already mapped instead of
// faulting in fresh pages for every block.
constexpr std::int32_t kSpareMinimum = 64 * 1024;

const void* work_channel() { return &s_write_wait; }

bool wants_service(const stream_record* s) {
  return s->kind != nullptr && s->write_behind.head != nullptr &&
         !(s->writer_flags & (kWriterBusy | kWriterGaveUp | kWriterFailed));
}

// The first stream wanting service from position s_write_pos on, wrapping
// around once; its position through `position`.
stream_record* pick_stream(int* position) {
  int n = 0;
  for (stream_record* s = stream_list; s != nullptr; s = s->next) ++n;
  if (n == 0) return nullptr;
  int start = s_write_pos % n;
  stream_record* first_before_start = nullptr;
  int first_before_position = 0;
  int i = 0;
  for (stream_record* s = stream_list; s != nullptr; s = s->next, ++i) {
    if (!wants_service(s)) continue;
    if (i >= start) {
      *position = i;
      return s;
    }
    if (first_before_start == nullptr) {
      first_before_start = s;
      first_before_position = i;
    }
  }
  *position = first_before_position;
  *position %= n;
  return first_before_start;
}

// One write pass (lock held on entry and exit): everything queued, joined
// into one block, written outside the lock. The bytes written, or -1 when
// a failure left it at 0. A failure drops what was queued meanwhile and
// marks the stream, so later writes fail instead of vanishing.
std::int32_t _s_write(stream_record* s) {
  sbuf* block = get_sbuf_marge_all(&s->write_behind);
  if (block == nullptr) return 0;
  std::int32_t length = block->length - block->consumed;
  const unsigned char* data = block->data() + block->consumed;
  s->write_behind_queued = 0;
  s->write_behind_in_flight = length;
  const s_table* kind = s->kind;
  _unlock_task_f(stream_lock->lock, 0, __FILE__, __LINE__);
  std::int32_t done = 0;
  int error = 0;
  bool failed = false;
  while (done < length) {
    std::int32_t n = kind->write(s, data + done, length - done);
    if (n <= 0) {
      error = errno;
      failed = true;
      break;
    }
    done += n;
  }
  _lock_task(stream_lock->lock, __FILE__, __LINE__);
  if (block->capacity >= kSpareMinimum && s->write_behind_spare == nullptr && s->kind != nullptr) {
    s->write_behind_spare = block;
    s->spare_idle = 0;
  } else {
    d_f_ree(block);
  }
  s->write_behind_in_flight = 0;
  s->last_write_size = length;
  s->last_write_error = error;
  if (failed) {
    free_sbuf(&s->write_behind);
    s->write_behind_queued = 0;
    s->writer_flags |= kWriterFailed;
  }
  wakeup_task(write_behind_channel(s));
  return failed && done == 0 ? -1 : done;
}

void serve(stream_record* s) {
  s->writer_flags |= kWriterBusy;
  // On the operation list while writing, so that a close of the stream
  // aborts a write blocked on a peer and waits for it to leave.
  s_thread_entry entry;
  _s_insert_thread(s, &entry);
  while (s->kind != nullptr && !(s->writer_flags & kWriterGaveUp)) {
    std::int32_t result = _s_write(s);
    if (result <= 0) {
      if (result < 0) s->writer_flags |= kWriterFailed;
      break;
    }
  }
  s->writer_flags &= static_cast<std::uint8_t>(~kWriterBusy);
  _s_delete_thread(s, &entry);
  wakeup_task(write_behind_channel(s));
}

void s_write_task(void*) {
  int saved = stream_lock_up();
  ++s_write_tasks;
  for (;;) {
    int position = 0;
    stream_record* s = pick_stream(&position);
    if (s != nullptr) {
      int n = 0;
      for (stream_record* r = stream_list; r != nullptr; r = r->next) ++n;
      s_write_pos = (position + 1) % n;
      serve(s);
      continue;
    }
    if (s_write_wait > 0) break;
    ++s_write_wait;
    stream_sleep(work_channel());
    --s_write_wait;
  }
  --s_write_tasks;
  stream_unlock(saved);
}

void start_write_task() { create_task(&s_write_task, nullptr, 3, "s_write_task"); }

void s_write_tick(std::intptr_t) {
  int saved = stream_lock_up();
  if (s_write_wait == 0) start_write_task();
  stream_unlock(saved);
}

}  // namespace

void wake_write_behind() { wakeup_task(work_channel()); }

void init_write_behind() {
  new_tick(&s_write_tick, kWriteTickSeconds, 0);
  // One task from the start, so that the first writes need not wait for
  // the first tick.
  start_write_task();
}

void release_idle_spare(stream_record* s) {
  if (s->write_behind_spare == nullptr) return;
  if (s->spare_idle || s->kind == nullptr) {
    d_f_ree(s->write_behind_spare);
    s->write_behind_spare = nullptr;
    s->spare_idle = 0;
    return;
  }
  s->spare_idle = 1;
}

int write_behind_tasks() { return s_write_tasks; }
