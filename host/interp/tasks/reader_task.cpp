// The reader task of an interpreter. In task mode 1 it also evaluates and
// replies; in task mode 2 it only dispatches: the control forms of the
// peer (Permission, Result, Cancel, Break) are handled at once, every
// other form goes through the FIFO to the evaluator task, so that replies
// and cancellations arrive while a long evaluation runs.
#include "host/interp/interp_internal.h"
#include "host/interp/peer/peer_env.h"
#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "host/interp/clock.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"

#include <cstring>

namespace {

std::int64_t g_peer_line_limit = std::int64_t{16} << 20;

// Requests a peer may have waiting for the evaluator; one more is answered
// with an error instead of being queued, so a peer that writes faster than
// it is served cannot grow the queue without bound.
constexpr std::int32_t kFifoLimit = 256;
constexpr std::uint32_t kErrTooManyRequests = 0x80040a13;

bool head_is(qn_sexp* value, const char* name) {
  if (raw_type(value) != SEXP_PAIR) return false;
  const l_char* text = symbol_name(as_pair(value)->car);
  if (text == nullptr) return false;
  for (; *name != 0; ++name, ++text)
    if (*text != static_cast<unsigned char>(*name)) return false;
  return *text == 0;
}

bool text_equals(const l_char* text, const char* literal) {
  if (text == nullptr) return false;
  for (; *literal != 0; ++literal, ++text)
    if (*text != static_cast<unsigned char>(*literal)) return false;
  return *text == 0;
}

int permission_answer(qn_sexp* form) {
  qn_sexp* argument = get_el(form, 1);
  const l_char* text = nullptr;
  if (raw_type(argument) == SEXP_STRING) text = as_string(argument)->text;
  if (raw_type(argument) == SEXP_SYMBOL) text = as_symbol(argument)->name;
  if (text_equals(text, "Allow")) return kPermissionAllow;
  if (text_equals(text, "Denied")) return kPermissionDenied;
  if (text_equals(text, "Busy")) return kPermissionBusy;
  return kPermissionOther;
}

void queue_request(qn_interpreter* qni, qn_sexp* value) {
  if (qni->fifo_count >= kFifoLimit) {
    reply(qni, value != nullptr ? value->line : 0,
          error_msg_at(value, kErrTooManyRequests, "interpreter", "too many waiting requests"));
    return;
  }
  put_qn_fifo(qni, value);
  for (remote_delay* q = qni->waiting_list; q != nullptr; q = q->next_waiting) {
    q->flags |= kQueryRelay;
    wakeup_task(q);
  }
}

// One value read in task mode 2; true when it was queued as a request.
bool dispatch(qn_interpreter* qni, qn_sexp* value) {
  if (head_is(value, "Permission") && permission_result(qni) == kPermissionNone &&
      (qni->flags & kFlagAwaitPermission) != 0) {
    set_permission_result(qni, permission_answer(value));
    wakeup_task(flags_channel(qni));
    return false;
  }
  if (head_is(value, "Result")) {
    return_result(qni, value);
    return false;
  }
  if (head_is(value, "Cancel")) {
    _cancel(qni);
    return false;
  }
  if (head_is(value, "Break")) {
    _close_interpreter(qni);
    return false;
  }
  if (head_is(value, "?xml") || head_is(value, "?qn")) {
    GcScope scope("?xml request");
    PeerEvaluation counted(qni);
    qn_sexp* result = eval(request_env(qni, qni->env), value);
    queue_request(qni, List(n_get_symbol("quote"), result, kListEnd));
    return true;
  }
  queue_request(qni, value);
  return true;
}

bool ends_reading(qn_sexp* value) {
  return raw_type(value) == SEXP_ERROR && as_error(value)->code == kErrEndOfInput;
}

bool ends_evaluation(qn_sexp* result) {
  if (raw_type(result) != SEXP_ERROR) return false;
  std::uint32_t code = as_error(result)->code;
  return ((code >> 8) & 0xFF) == 0x14 && code != kErrCancelStop;
}

// Each form is read under its own check point: realizing the next cell
// reads the whole form, and what that makes must not stay registered in
// the reader's outer scope, which lasts as long as the connection.
void read_loop_one_task(qn_interpreter* qni, qn_pair* position) {
  for (;;) {
    GcScope step("front_thread_1 form");
    if (get_type(position->car) != SEXP_PAIR) break;
    qn_sexp* cell = position->car;
    qn_sexp* value = as_pair(cell)->car;
    position->car = as_pair(cell)->cdr;
    qni->silent_count = -1;
    qni->flags &= ~kFlagCancel;
    if (ends_reading(value)) break;
    qn_sexp* result = value;
    std::int32_t line = value != nullptr ? value->line : 0;
    if (raw_type(value) != SEXP_ERROR) {
      qni->current_line = line;
      qni->current_origin = qni->id;
      PeerEvaluation counted(qni);
      result = eval(request_env(qni, qni->env), value);
    }
    reply(qni, line, result);
    terminal_prompt_2(qni);
    if (raw_type(result) == SEXP_ERROR && as_error(result)->code == kErrCancelStop) {
      qni->flags &= ~kFlagCancel;
    } else if (ends_evaluation(result)) {
      break;
    }
    if ((qni->flags & kFlagStop) != 0) break;
    qni->silent_count = 0;
  }
}

// Before it reads on after a request, the reader lets the evaluator
// answer it (for at most a second) and the answer leave: a peer that
// closes its sending side right after its requests (as command-line
// clients do) still gets the replies, since the socket streams take the
// peer's FIN for the end of the connection once it is read. The reader
// does not wait while a query of this connection is pending, because its
// answer comes in through this reader.
void settle_before_reading(qn_interpreter* qni) {
  waiter_timeout timeout = new_waiter_timeout(idle_channel(qni), 1);
  std::uint32_t until = get_qntime_mono() + 1;
  while (qni->state == kStateRunning && qni->result_queue == nullptr &&
         (qni->fifo_head != nullptr || qni->silent_count < 0) && get_qntime_mono() <= until)
    i_sleep_task(idle_channel(qni), nullptr);
  del_waiter_timeout(timeout);
  bool answered = qni->fifo_head == nullptr && qni->silent_count >= 0 && qni->delay_count == 0;
  if (answered && qni->state == kStateRunning && qni->output != nullptr) s_wait_write_behind(qni->output, 0);
}

void read_loop_two_tasks(qn_interpreter* qni, qn_pair* position) {
  for (;;) {
    GcScope step("front_thread_2 form");
    if (get_type(position->car) != SEXP_PAIR) break;
    qn_sexp* cell = position->car;
    qn_sexp* value = as_pair(cell)->car;
    position->car = as_pair(cell)->cdr;
    if (ends_reading(value)) break;
    if (raw_type(value) == SEXP_ERROR) {
      reply(qni, value->line, value);
      continue;
    }
    if (dispatch(qni, value)) settle_before_reading(qni);
  }
}

}  // namespace

std::int64_t peer_line_limit() { return g_peer_line_limit; }
void set_peer_line_limit(std::int64_t bytes) {
  if (bytes > 0) g_peer_line_limit = bytes;
}

void front_thread(void* argument) {
  auto* qni = static_cast<qn_interpreter*>(argument);
  qni->reader_task = new_qni_thread(qni);
  {
    GcScope scope("front_thread");
    qn_pair* position = as_pair(cons(nullptr, nullptr));
    {
      // The forms read are held by position alone, which moves past each
      // one: the start of the list must not stay registered in this scope,
      // which lasts as long as the input, or every form read would stay
      // reachable through it.
      GcScope opening("front_thread input");
      position->car = n_init_parse(qni->input, qni->name.c_str(), qni->name.c_str());
    }
    if (raw_type(position->car) == SEXP_DELAY && as_delay(position->car)->kind != kDelayFunction) {
      qni->reader_context = as_delay(position->car)->from.context;
      // The input often is the output too (a connection): the interpreter
      // closes its streams when it is released, not the reader at the end
      // of the input.
      qni->reader_context->flags |= kReadKeepStream;
      // Nothing a peer sends on one line may grow a form without bound.
      if (serves_peer(qni)) qni->reader_context->max_line_bytes = g_peer_line_limit;
      // A terminal interpreter prompts for its first form.
      if ((qni->flags & kFlagTerminal) != 0 && prompts_wanted()) {
        terminal_file = qni->reader_context;
        terminal_prompt_2(qni);
      }
    }
    if (qni->task_mode == kTaskModeTwo)
      read_loop_two_tasks(qni, position);
    else
      read_loop_one_task(qni, position);
    if (qni->kind == kKindPipe && qni->task_mode == kTaskModeTwo && qni->state == kStateRunning &&
        (qni->flags & kFlagStop) == 0)
      s_printf(s_stderr, "*********************** READ ERROR\n");
    if (terminal_file == qni->reader_context) terminal_file = nullptr;
    qni->reader_context = nullptr;
  }
  if (qni->task_mode != kTaskModeTwo) {
    _close_qn_interpreter(qni);
    free_qni_thread(nullptr);
    return;
  }
  if (qni->state == kStateEvaluatorEnded) {
    _close_qn_interpreter(qni);
  } else {
    qni->state = kStateReaderEnding;
    flush_result_queue(qni);
    wakeup_task(state_channel(qni));
    qni->state = kStateReaderEnded;
    // The evaluator's break checks look at the state again (a peer's
    // request still running is cancelled there).
    qni_flag_raised();
    interrupt_fifo(qni);
  }
  free_qni_thread(nullptr);
}
