// Start-up of the interpreter host: its locks, its part of the collector,
// the break hook, the delay task and the tick task.
#include "host/interp/interp_internal.h"
#include "host/interp/peer/peer_env.h"
#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc_hooks.h"
#include "runtime/charcode/code_manager.h"

namespace {

bool g_started = false;

}  // namespace

void qni_update_break_attention() { eval_attend(kAttendBreakHook, qni_flags_raised != 0 || peer_evaluations > 0); }

void qni_flag_raised() {
  ++qni_flags_raised;
  qni_update_break_attention();
}

qn_sexp* qni_break_check(qn_sexp* form) {
  if (peer_evaluations > 0) {
    if (qn_sexp* refused = peer_head_check(form)) return refused;
  }
  if (qni_flags_raised == 0) return nullptr;
  qn_interpreter* qni = get_my_qni();
  if (qni == nullptr) return nullptr;
  // The peer whose request this is has gone: nobody waits for the value,
  // so its evaluation ends here instead of running on with its task.
  if (serves_peer(qni) && (qni->state == kStateReaderEnding || qni->state == kStateReaderEnded))
    return error_at(form, kErrCancelled, "eval", List(n_get_string("execution is canceled"), form, kListEnd));
  if (qni->state != kStateRunning || (qni->flags & kFlagStop) != 0)
    return get_error(form != nullptr ? form->source : nullptr, form != nullptr ? form->line : 0, kErrBreakStop,
                     to_l_string(std_cm, "break"), nullptr);
  if ((qni->flags & kFlagCancel) != 0)
    return get_error(form != nullptr ? form->source : nullptr, form != nullptr ? form->line : 0, kErrCancelStop,
                     to_l_string(std_cm, "cancel"), nullptr);
  return nullptr;
}

namespace {

// The standard streams a task prints on: those its interpreter's document
// declaration chose, if any.
stream* interpreter_std_stream(int channel) {
  qn_interpreter* qni = get_my_qni();
  if (qni == nullptr) return nullptr;
  return channel == 'o' ? qni->std_out : qni->std_err;
}

}  // namespace

void init_interpreter() {
  if (g_started) return;
  g_started = true;
  i_new_lock(&qni_lock, kLockNumberQni);
  i_new_lock(&fifo_lock, kLockNumberFifo);
  gc_set_host_lock(gc_host_lock::qni, &qni_lock);
  gc_set_host_lock(gc_host_lock::fifo, &fifo_lock);
  gc_set_root(gc_root::interpreters, &gc_interpreter);
  gc_set_finaliser(gc_finaliser::interpreters, &sp_gc_interpreter);
  peer_env();
  break_check = &qni_break_check;
  install_chain_forwarder();
  set_task_std_hook(&interpreter_std_stream);
  start_delay_task();
  start_qni_tick();
}
