// The evaluator task of an interpreter in task mode 2: requests from the
// FIFO are evaluated one after another and replied by their line number; a
// result still being produced (a pending delay value) goes to the delay
// queue and is replied when it resolves.
#include "host/interp/interp_internal.h"
#include "host/interp/peer/peer_env.h"
#include "host/interp/user_info.h"
#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/scheduler/sleep_wake.h"

namespace {

// Replies one interpreter may have waiting in the delay queue; beyond it
// the evaluator waits for the value itself, so a peer cannot pile up
// pending replies (and the tasks behind them) without bound.
constexpr std::int32_t kDelayQueueLimit = 64;

bool ends_evaluation(qn_sexp* result) {
  if (raw_type(result) != SEXP_ERROR) return false;
  std::uint32_t code = as_error(result)->code;
  return ((code >> 8) & 0xFF) == 0x14 && code != kErrCancelStop;
}

}  // namespace

qn_sexp* evaluate_request(qn_interpreter* qni, qn_sexp* request) {
  qni->current_line = request != nullptr ? request->line : 0;
  qni->current_origin = qni->id;
  PeerEvaluation counted(qni);
  return eval(request_env(qni, qni->env), request);
}

void relay_loop(qn_interpreter* qni, bool no_wait) {
  std::uint32_t id = qni->id;
  for (;;) {
    GcScope scope("relay_loop request");
    if (!no_wait) {
      qni->silent_count = 0;
      if (qni->fifo_head == nullptr) wakeup_task(idle_channel(qni));
    }
    qn_sexp* request = get_qn_fifo(qni, no_wait);
    if (search_qni_id(id) != qni) return;
    if ((qni->flags & kFlagStop) != 0) return;
    qni->flags &= ~kFlagCancel;  // a cancel that came while idle is dropped
    if (request == nullptr) {
      if (no_wait || qni->fifo_head == nullptr) return;
      continue;
    }
    qni->silent_count = -1;
    std::int32_t line = request->line;
    qni->current_line = line;
    qni->current_origin = qni->id;
    qn_sexp* result = nullptr;
    if (!_get_user_info(qni, request, &result)) result = evaluate_request(qni, request);
    if (search_qni_id(id) != qni || qni->output == nullptr || s_exist(qni->output) == 0) return;
    if (raw_type(result) == SEXP_DELAY && check_delay(result, nullptr) == 1 && qni->delay_count < kDelayQueueLimit) {
      insert_delay_que(qni, line, result);
      continue;
    }
    reply(qni, line, result);
    if (ends_evaluation(result)) return;
  }
}

void relay_thread(void* argument) {
  auto* qni = static_cast<qn_interpreter*>(argument);
  qni->evaluator_task = new_qni_thread(qni);
  relay_loop(qni, false);
  close_delay_que(qni);
  close_fifo(qni);
  if (qni->state == kStateRunning) {
    close_stream_of(qni, qni->input);
    qni->state = kStateEvaluatorEnded;
    wakeup_task(state_channel(qni));
  } else {
    while (qni->state == kStateReaderEnding) i_sleep_task(state_channel(qni), nullptr);
    if (qni->state == kStateReaderEnded) _close_qn_interpreter(qni);
  }
  free_qni_thread(nullptr);
}
