// Close synchronisation of machine streams: before a file or socket close
// releases its descriptor, the tasks inside an operation on the stream are
// made to leave it. Closes of this kind run one at a time; a background
// task re-wakes the closer every 2 s in case a wake-up was missed.
#include "host/streams/kind_records.h"
#include "host/streams/stream_internal.h"

#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

stream_record* close_stream = nullptr;

namespace {

constexpr int kRewakeSeconds = 2;

void close_sync_task(void*) {
  for (;;) {
    sleep_sec(kRewakeSeconds);
    int saved = stream_lock_up();
    if (close_stream != nullptr) wakeup_task(operations_channel(close_stream));
    stream_unlock(saved);
  }
}

}  // namespace

void _s_close_sync(stream_record* s, operation_abort_func abort) {
  while (close_stream != nullptr) stream_sleep(&close_stream);
  close_stream = s;
  while (s->operations != nullptr) {
    if (abort != nullptr) abort(s, s->operations->task);
    stream_sleep(operations_channel(s));
  }
  close_stream = nullptr;
  wakeup_task(&close_stream);
}

void init_machine_stream() {
  create_task(&close_sync_task, nullptr, 3, "close_sync_task");
  init_file_stream();
  init_socket_stream();
  init_terminal_stream();
  init_flush_pipe_stream();
}
