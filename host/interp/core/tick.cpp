// The interpreters' tick: every 5 s each interpreter is looked at once.
// It ends Permission waits past their deadline, releases internal
// interpreters whose task has gone, writes the keep-alive newline on
// connections, and closes interpreters idle past their silent time-out or
// older than their connection time-out. Both counts are kept in seconds
// and advance by the tick's period, so a time-out given in seconds acts
// after that many seconds.
#include "host/interp/interp_internal.h"
#include "host/interp/clock.h"
#include "host/stream.h"
#include "lang/reader/read_context.h"
#include "runtime/scheduler/sleep_wake.h"

#include <vector>

namespace {

bool g_tick_started = false;

void drop_dead_streams(qn_interpreter* qni) {
  if (qni->input != nullptr && s_exist(qni->input) == 0) qni->input = nullptr;
  if (qni->output != nullptr && s_exist(qni->output) == 0) qni->output = nullptr;
  if (qni->error != nullptr && s_exist(qni->error) == 0) qni->error = nullptr;
}

void keep_alive(qn_interpreter* qni) {
  if (qni->kind != kKindConnect && qni->kind != kKindDescriptor && qni->kind != kKindPipe) return;
  if ((qni->tick_count / kTickPeriodSec) % kKeepAliveTicks != 0) return;
  if (qni->state != kStateRunning || qni->output == nullptr) return;
  if (lock_qni_out_no_wait(qni) != 0) return;
  stream* out = qni->output;
  s_printf(out, "\n");
  s_flush(out);
  unlock_qni_out(qni);
}

void tick_check(qn_interpreter* qni) {
  std::uint32_t id = qni->id;
  drop_dead_streams(qni);
  if (qni->kind == kKindInternal) {
    if (thread_exist(qni->reader_task) != 0) _close_qn_interpreter(qni);
    return;
  }
  if (qni->permission_deadline != 0 && get_qntime_mono() >= qni->permission_deadline) {
    set_permission_result(qni, kPermissionOther);
    close_stream_of(qni, qni->input);
    wakeup_task(flags_channel(qni));
    return;
  }
  qni->tick_count += kTickPeriodSec;
  keep_alive(qni);
  if (search_qni_id(id) != qni) return;
  if (qni->silent_count < 0 || qni->delay_count > 0 || (qni->flags & kFlagReplying) != 0) return;
  qni->silent_count += kTickPeriodSec;
  if (qni->reader_context != nullptr) {
    std::int32_t since_input = static_cast<std::int32_t>(get_qntime_mono() - qni->reader_context->last_read_time);
    if (since_input >= 0 && since_input < qni->silent_count) qni->silent_count = since_input;
  }
  if (is_listener(qni) || qni->state != kStateRunning || qni->silent_timeout == -1) return;
  bool silent_too_long = qni->silent_count >= qni->silent_timeout;
  bool too_old = qni->connection_timeout != -1 && qni->tick_count >= qni->connection_timeout;
  if (silent_too_long || too_old) {
    qni->flags |= kFlagStop;
    qni_flag_raised();
    close_stream_of(qni, qni->input);
    interrupt_fifo(qni);
  }
}

void qni_tick_task(void*) {
  for (;;) {
    sleep_sec(kTickPeriodSec);
    qni_tick_pass();
  }
}

}  // namespace

void qni_tick_pass() {
  std::vector<std::uint32_t> ids;
  for (qn_interpreter* bucket : interpreter_hash)
    for (qn_interpreter* q = bucket; q != nullptr; q = q->next) ids.push_back(q->id);
  for (std::uint32_t id : ids)
    if (qn_interpreter* qni = search_qni_id(id)) tick_check(qni);
  free_retired_interpreters(false);
}

void start_qni_tick() {
  if (g_tick_started) return;
  g_tick_started = true;
  create_task(&qni_tick_task, nullptr, 3, "qni_tick_task");
  start_reply_watch();
}
