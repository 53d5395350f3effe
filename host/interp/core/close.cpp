// Closing interpreters: the close request (stop flag and closed input),
// cancel, the final release, and the closing of all of them at once.
#include "host/interp/interp_internal.h"
#include "host/stream.h"
#include "lang/heap/gc.h"
#include "runtime/scheduler/sleep_wake.h"

#include <vector>

#include <unistd.h>

void close_stream_of(qn_interpreter* qni, stream* s) {
  if (s == nullptr) return;
  if (qni->input == s) qni->input = nullptr;
  if (qni->output == s) qni->output = nullptr;
  if (qni->error == s) qni->error = nullptr;
  s_close_queue(s);
}

void _cancel(qn_interpreter* qni) {
  qni->flags |= kFlagCancel;
  qni_flag_raised();
  cancel_waited_queries(qni);
}

void send_cancel(std::uint32_t id) {
  if (qn_interpreter* qni = search_qni_id(id)) _cancel(qni);
}

int _close_interpreter(qn_interpreter* qni) {
  if (qni->state == kStateClosed) return -1;
  qni->flags |= kFlagStop;
  qni_flag_raised();
  cancel_waited_queries(qni);
  if (is_listener(qni)) {
    // The accept task waiting on the listening stream gets no connection
    // and, seeing the stop flag, releases the listener.
    stream* s = qni->input;
    qni->input = nullptr;
    if (s != nullptr) s_close(s);
    return 0;
  }
  if (qni->kind == kKindInternal) return 0;
  close_stream_of(qni, qni->input);
  interrupt_fifo(qni);
  return 0;
}

int close_interpreter(std::uint32_t id) {
  qn_interpreter* qni = search_qni_id(id);
  if (qni == nullptr) return -1;
  if (_close_interpreter(qni) != 0) return -1;
  if (qni->kind == kKindInternal) {
    if (qni->reader_task == get_tid()) close_self_interpreter();
    return 0;
  }
  if (search_qni_id(id) == qni) i_sleep_task(release_channel(qni), nullptr);
  return 0;
}

void wait_stop_interpreter(std::uint32_t id) {
  for (;;) {
    qn_interpreter* qni = search_qni_id(id);
    if (qni == nullptr || qni->state == kStateClosed) return;
    i_sleep_task(kRegistryChannel, nullptr);
  }
}

namespace {

close_all_wait_func g_close_all_wait = nullptr;

// Close requests for every interpreter but internal ones and `except`,
// once the work the close-all hook waits for is done.
void close_others(qn_interpreter* except) {
  if (g_close_all_wait != nullptr) g_close_all_wait();
  std::vector<std::uint32_t> ids;
  for (qn_interpreter* bucket : interpreter_hash)
    for (qn_interpreter* q = bucket; q != nullptr; q = q->next)
      if (q != except && q->kind != kKindInternal) ids.push_back(q->id);
  for (std::uint32_t id : ids)
    if (qn_interpreter* q = search_qni_id(id)) _close_interpreter(q);
}

}  // namespace

void set_close_all_wait_hook(close_all_wait_func hook) { g_close_all_wait = hook; }

void close_all_interpreter() {
  qn_interpreter* self = get_my_qni();
  close_others(self);
  if (self != nullptr && self->kind != kKindInternal) _close_interpreter(self);
}

namespace {

// A stream a declaration opened for the standard output or error (a chain)
// is closed; one the interpreter reads or writes anyway, or a process
// stream, is left.
void close_redirection(stream* s, stream* in, stream* out, stream* err) {
  if (s == nullptr || s == in || s == out || s == err) return;
  if (s == s_stdin || s == s_stdout || s == s_stderr) return;
  s_close_queue(s);
}

}  // namespace

void _close_qn_interpreter(qn_interpreter* qni) {
  while ((qni->flags & kFlagAwaitPermission) != 0) {
    int result = permission_result(qni);
    if (result == kPermissionNone || result == kPermissionAllow) set_permission_result(qni, kPermissionClosed);
    wakeup_task(flags_channel(qni));
    i_sleep_task(flags_channel(qni), nullptr);
  }
  flush_result_queue(qni);
  while (qni->waiting_list != nullptr) delete_result_list(qni->waiting_list);
  close_fifo(qni);
  qni->state = kStateClosed;
  stream* in = qni->input;
  stream* out = qni->output;
  stream* err = qni->error;
  qni->input = qni->output = qni->error = nullptr;
  // The redirections of the standard streams end with the interpreter.
  stream* std_out = qni->std_out;
  stream* std_err = qni->std_err;
  qni->std_out = qni->std_err = nullptr;
  close_redirection(std_out, in, out, err);
  if (std_err != std_out) close_redirection(std_err, in, out, err);
  if (in != nullptr) s_close_queue(in);
  if (out != nullptr && out != in) s_close_queue(out);
  if (err != nullptr && err != out && err != in) s_close_queue(err);
  // The socket of an ipc listener goes with it.
  if (!qni->local_socket_path.empty()) unlink(qni->local_socket_path.c_str());
  qni->local_socket_path.clear();
  wakeup_task(out_lock_channel(qni));
  bool was_main = forget_main_interpreter(qni);
  unregister_interpreter(qni);
  wakeup_task(release_channel(qni));
  wakeup_task(state_channel(qni));
  delete_interpreter_record(qni);
  if (was_main) close_others(get_my_qni());
}

void close_self_interpreter() {
  qn_interpreter* qni = get_my_qni();
  if (qni == nullptr) return;
  if (qni->kind != kKindInternal) {
    free_qni_thread(nullptr);
    return;
  }
  _close_qn_interpreter(qni);
}

void send_code_sync(std::uint32_t id) {
  if (qn_interpreter* qni = search_qni_id(id)) qni->flags |= kFlagAnnounceCodeSet;
}

int qni_page_feed(std::uint32_t id) {
  qn_interpreter* qni = search_qni_id(id);
  if (qni == nullptr || qni->output == nullptr) return -1;
  lock_qni_out(qni);
  int error = 0;
  e_printf(qni->output, &error, "\f\n");
  s_set_cr(qni->output, 1);
  s_flush(qni->output);
  unlock_qni_out(qni);
  return error == 0 ? 0 : -1;
}

// ---- Output lock ----

void lock_qni_out(qn_interpreter* qni) {
  TID self = get_tid();
  if (qni->out_lock_count > 0 && qni->out_lock_holder == self) {
    ++qni->out_lock_count;
    return;
  }
  while (qni->out_lock_count > 0 && qni->state != kStateClosed) i_sleep_task(out_lock_channel(qni), nullptr);
  qni->out_lock_count = 1;
  qni->out_lock_holder = self;
}

int lock_qni_out_no_wait(qn_interpreter* qni) {
  if (qni == nullptr) return -1;
  if (qni->out_lock_count > 0 && qni->out_lock_holder != get_tid()) return -2;
  lock_qni_out(qni);
  return 0;
}

void unlock_qni_out(qn_interpreter* qni) {
  if (qni->out_lock_count <= 0) return;
  if (--qni->out_lock_count == 0) {
    qni->out_lock_holder = nullptr;
    wakeup_task(out_lock_channel(qni));
  }
}
