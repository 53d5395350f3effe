// Registration of an interpreter whose streams are open: the id, the main
// interpreter, the tasks, and on an outgoing connection the wait for the
// peer's Permission.
#include "host/interp/interp_internal.h"
#include "host/interp/clock.h"
#include "host/stream.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"

namespace {

// Time-outs by kind when the record leaves them at -1: none, except the
// connection time-out of outgoing connections (two hours).
constexpr std::int32_t kDefaultSilentTimeout[kKindCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
constexpr std::int32_t kDefaultConnectionTimeout[kKindCount] = {-1, -1, -1, -1, -1, 7200, -1, -1, -1};

void start_tasks(qn_interpreter* qni) {
  switch (qni->kind) {
    case kKindAccept:
    case kKindIpc:
      ++qni->accept_tasks;
      create_task(&accept_thread, qni, 1, "_accept_thread");
      break;
    case kKindInternal:
      qni->reader_task = new_qni_thread(qni);
      break;
    default:
      // The reader binds itself; the evaluator too, in task mode 2.
      create_task(&front_thread, qni, 4, "_front_thread");
      if (qni->task_mode == kTaskModeTwo) create_task(&relay_thread, qni, 4, "_relay_thread");
      break;
  }
}

// The connecting side's half of the opening: a newline, then the peer's
// Permission (read by the reader task) within the deadline. The set-up
// result, or the id.
int await_permission(qn_interpreter* qni, int* write_error) {
  int error = 0;
  e_printf(qni->output, &error, "\n");
  if (error == 0 && s_flush(qni->output) != 0) error = 32;
  if (error != 0) {
    *write_error = error;
    close_stream_of(qni, qni->output);
    qni->flags &= ~kFlagAwaitPermission;
    wakeup_task(flags_channel(qni));
    return kSetupNoPermission;
  }
  if ((qni->flags & kFlagAwaitPermission) == 0) return static_cast<int>(qni->id);
  // A connection time-out shorter than the Permission wait bounds it: a
  // peer that takes the connection and never answers (a listen queue no
  // one accepts from) holds the caller no longer than that.
  const int wait = qni->connection_timeout > 0 && qni->connection_timeout < kPermissionWaitSec
                       ? qni->connection_timeout
                       : kPermissionWaitSec;
  qni->permission_deadline = get_qntime_mono() + static_cast<std::uint32_t>(wait);
  // The tick ends the wait at the deadline too; the time-out makes sure
  // the sleeper looks again every second.
  while (permission_result(qni) == kPermissionNone) {
    new_timeout(flags_channel(qni), 1);
    i_sleep_task(flags_channel(qni), nullptr);
    del_timeout(flags_channel(qni));
    if (permission_result(qni) == kPermissionNone && get_qntime_mono() >= qni->permission_deadline)
      set_permission_result(qni, kPermissionOther);
  }
  int answer = static_cast<int>(qni->id);
  int result = permission_result(qni);
  if (result != kPermissionAllow) {
    answer = result == kPermissionBusy     ? kSetupBusy
             : result == kPermissionDenied ? kSetupDenied
                                           : kSetupNoPermission;
    // The reader and the evaluator end on the closed input and release
    // the record.
    close_stream_of(qni, qni->input);
  } else if (qni->output != nullptr) {
    if (code_manager* cm = s_get_cm(qni->output); cm != nullptr) {
      e_printf(qni->output, &error, "&cx%x;\n", static_cast<unsigned>(cm->lccode));
      if (error == 0 && s_flush(qni->output) != 0) error = 32;
      qni->flags &= ~kFlagAnnounceCodeSet;
    }
    if (error != 0) {
      *write_error = error;
      answer = kSetupNoPermission;
      close_stream_of(qni, qni->output);
    }
  }
  // A release waiting for this set-up goes on once the flag is clear; the
  // record is not touched after the wake-up.
  qni->permission_deadline = 0;
  qni->flags &= ~kFlagAwaitPermission;
  wakeup_task(flags_channel(qni));
  return answer;
}

}  // namespace

int setup_qn_interpreter(qn_interpreter* qni) {
  if (!is_listener(qni)) {
    qni->fifo_head = qni->fifo_tail = nullptr;
    qni->fifo_count = 0;
    qni->result_queue = nullptr;
    qni->state = kStateRunning;
    qni->reader_task = qni->evaluator_task = nullptr;
    qni->silent_count = -1;
    qni->tick_count = 0;
  }
  if (qni->kind < kKindCount) {
    if (qni->silent_timeout == -1) qni->silent_timeout = kDefaultSilentTimeout[qni->kind];
    if (qni->connection_timeout == -1) qni->connection_timeout = kDefaultConnectionTimeout[qni->kind];
  }
  if (qni->kind != kKindInternal && main_interpreter_state() == 2) return kSetupMainClosed;
  register_interpreter(qni);
  if (qni->output != nullptr) s_set_cr(qni->output, 1);
  if (qni->error != nullptr && qni->error != qni->output) s_set_cr(qni->error, 1);
  qni->current_origin = 0;
  qni->current_line = 0;
  qni->waiting_list = nullptr;
  qni->accepting = 0;
  qni->last_adaptation = get_qntime_mono();
  std::uint32_t id = qni->id;
  start_tasks(qni);
  if (qni->kind != kKindConnect) return static_cast<int>(id);
  int write_error = 0;
  return await_permission(qni, &write_error);
}

int open_self_interpreter(qnisp_env* env) {
  qn_interpreter* qni = new_qn_interpreter();
  qni->kind = kKindInternal;
  qni->env = env;
  return setup_i(qni);
}
