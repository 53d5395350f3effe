// The runner of cal programs: a token's accesses select programs by the
// node's level class, each program runs form by form in the token's
// environment, and its jump fields decide what follows. A form that
// answers the wait error pauses the token outside the queue.
#include "host/interp/interp.h"
#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "matrix/core/matrix.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"

#include <cstdarg>
#include <cstring>
#include <string>

// Tokens come off a queue in matrix_que_task, and matrix_exec_cal evaluates their forms until the
// program ends, fails or waits. current_slot and remaining hold a token's position between runs: a
// negative slot means the next access must be chosen, otherwise the program goes on at remaining.
// Choosing, jumping and finishing happen under matrix_lock, while forms are evaluated without it.
// A finished token is freed, so code after an ending uses only the matrix pointer saved before.
extern int g_live_tokens;

namespace {

// Reads a form of the reader through to its last element (the reader
// completes lists as they are looked into).
void realize_all(qn_sexp* value, int depth) {
  // Depth counts nesting through car only, so a long flat list costs one level. Anything nested
  // deeper than 10000 is left as it is.
  if (depth > 10000) return;
  for (qn_sexp* cell = value; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr)
    realize_all(as_pair(cell)->car, depth + 1);
}

qnisp_env* env_of(matrix_token* t) { return as_env_value(as_pair(t->env_holder->value)->car)->env; }

// The forms left are kept twice, in the token and beside the environment in the holder's pair.
// Change them only here so that the two stay equal.
void set_remaining(matrix_token* t, qn_sexp* forms) {
  t->remaining = forms;
  as_pair(t->env_holder->value)->cdr = forms;
}

// Ends the token (matrix_lock held): its node references, environment and
// record go; tokens waiting on its node are queued again.
void finish(matrix_token* t) {
  // Both pointers are saved first because t is freed below, while the node and matrix are still
  // needed.
  matrix_node* node = t->node;
  matrix* m = node->owner;
  while (t->locked != nullptr) _unlock_node(t->locked->node, t);
  release_matrix_holder(t->env_holder);
  t->env_holder = nullptr;
  if (m->free_token != nullptr) m->free_token(t, 0);
  node->token = nullptr;
  node_wake(node);
  while (_delete_access_list(t) >= 0) {
  }
  // A freed token left in the node's waiting list would be a dangling link. Walking by the address
  // of each link lets the head be removed like any other entry.
  if (t->waited_node != nullptr) {
    for (matrix_token** w = &t->waited_node->waiting_tokens; *w != nullptr; w = &(*w)->wait_link)
      if (*w == t) {
        *w = t->wait_link;
        break;
      }
  }
  d_f_ree(t);
  --g_live_tokens;
  if (--m->token_count < 0) er_panic("token_cnt");
  _requeue_node_waiters(node);
}

void set_node_status(matrix_token* t, int status) {
  node_set_state(t->node, status);
  _requeue_node_waiters(t->node);
}

// After a program's end (lock held): true when the token was queued again.
bool continue_or_finish(matrix_token* t) {
  // May free t through finish, so callers must not touch the token afterwards.
  set_remaining(t, nullptr);
  if (t->accesses != nullptr) {
    t->current_slot = -1;
    _xx_insert_matrix_access(t, matrix_exec_cal, __FILE__, __LINE__);
    return true;
  }
  finish(t);
  return false;
}

void normal_end(matrix_token* t) {
  // A jump wins over a status here: with both set, only the jump is queued and the node's state
  // stays unchanged. error_end applies both.
  if (t->normal_jump >= 0) {
    t->current_slot = -1;
    set_remaining(t, nullptr);
    _xx_insert_access_list(t, cal_slot_of(t->node, t->normal_jump));
    _xx_insert_matrix_access(t, matrix_exec_cal, __FILE__, __LINE__);
    return;
  }
  if (t->normal_jump_status >= 0) {
    matrix* m = t->node->owner;
    // set_node_status is not used because the trigger has to run between the state change and the
    // requeueing of waiters.
    node_set_state(t->node, t->normal_jump_status);
    if (t->normal_jump_status == kNodeOk && m->trigger != nullptr) m->trigger(2, t);
    _requeue_node_waiters(t->node);
  }
  continue_or_finish(t);
}

void error_end(matrix_token* t) {
  if (t->err_jump_status >= 0) set_node_status(t, t->err_jump_status);
  if (t->err_jump >= 0) {
    set_remaining(t, nullptr);
    t->current_slot = -1;
    _xx_insert_access_list(t, cal_slot_of(t->node, t->err_jump));
    _xx_insert_matrix_access(t, matrix_exec_cal, __FILE__, __LINE__);
    return;
  }
  continue_or_finish(t);
}

void end_and_release(matrix* m) {
  // The count and the trigger are read under the lock, so m is not touched once it is released and
  // the trigger runs unlocked.
  bool last = m->token_count == 0;
  matrix_trigger_func trigger = m->trigger;
  i_unlock_task(matrix_lock, "matrix_exec_cal");
  if (last && trigger != nullptr) trigger(3, nullptr);
}

}  // namespace

void matrix_exec_cal(matrix_token* t) {
  GcScope scope("matrix_exec_cal");
  i_lock_task(matrix_lock);
  matrix* m = t->node->owner;
  switch (m->mode) {
    case kMatrixOpening:
      // wait_link also threads the waiting lists of nodes, so a token can stand in only one such
      // list at a time.
      t->waited_matrix = m;
      t->wait_link = m->open_waiters;
      m->open_waiters = t;
      i_unlock_task(matrix_lock, "matrix_exec_cal");
      return;
    case kMatrixShut:
      finish(t);
      end_and_release(m);
      return;
    case kMatrixOpen:
    case kMatrixClosed:
      break;
    default:
      er_panic("cal");
  }
  if (t->current_slot < 0) {
    for (;;) {
      // Reset for every access, so that a program never inherits the jumps of the one before it.
      t->normal_jump = t->err_jump = t->normal_jump_status = t->err_jump_status = -1;
      int access = _delete_access_list(t);
      if (access < 0) {
        finish(t);
        end_and_release(m);
        return;
      }
      int slot = cal_slot_of(t->node, access);
      // A slot out of range or without a program gives null, and the loop goes on to the next
      // access.
      qn_sexp* forms = slot >= 0 && slot < kCalSlots && m->cal[slot] != nullptr ? m->cal[slot]->value : nullptr;
      if (get_type(forms) == SEXP_PAIR) {
        t->current_slot = slot;
        set_remaining(t, forms);
        break;
      }
    }
  } else if (get_type(t->remaining) != SEXP_PAIR) {
    // Reached when a program's last form waited with mode 2: nothing remains, but the slot is
    // still set, so the program ends normally now.
    normal_end(t);
    end_and_release(m);
    return;
  }
  qnisp_env* env = env_of(t);
  i_unlock_task(matrix_lock, "matrix_exec_cal");
  while (get_type(t->remaining) == SEXP_PAIR) {
    // Taken and dropped at once: the form starts only after the current holder lets go, yet eval
    // itself runs unlocked.
    i_lock_task(matrix_lock);
    i_unlock_task(matrix_lock, "matrix_exec_cal form");
    GcScope step("cal form");
    qn_sexp* result = eval(env, as_pair(t->remaining)->car);
    if (get_type(result) != SEXP_ERROR) {
      set_remaining(t, as_pair(t->remaining)->cdr);
      continue;
    }
    std::uint32_t code = as_error(result)->code;
    if (code == kErrMatrixWait) {
      qn_sexp* mode = get_el(as_error(result)->detail, 1);
      if (get_type(mode) != SEXP_INTEGER) er_panic("matrix_exec_Cal");
      // Mode 2 steps past the waiting form. With another mode it stays first in remaining and is
      // evaluated again on resumption.
      if (as_integer(mode)->value == 2) set_remaining(t, as_pair(t->remaining)->cdr);
      return;
    }
    // Leaves the token as it stands, with no jump followed and the current form still first.
    if (code == kErrMatrixBreak) return;
    i_lock_task(matrix_lock);
    error_end(t);
    end_and_release(m);
    return;
  }
  i_lock_task(matrix_lock);
  normal_end(t);
  end_and_release(m);
}

void matrix_que_task(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(GET_TKEY(argument));
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  open_self_interpreter(matrix_qn_env);
  for (;;) {
    GcScope scope("matrix_que_task");
    queue_node* item = delete_queue(queue, sq_key_cond, key, 0);
    if (item == nullptr) break;
    auto* t = reinterpret_cast<matrix_token*>(item);
    i_lock_task(matrix_lock);
    // Cleared before the call, since the function may queue the token again or free it.
    t->queued = 0;
    i_unlock_task(matrix_lock, "matrix_que_task");
    if (t->item_matrix != nullptr) {
      // An opener item: the opener reads its matrix from the item and
      // frees it.
      reinterpret_cast<matrix_open_func>(t->function)(item);
    } else {
      t->function(t);
    }
  }
  close_self_interpreter();
  release_qkey(queue, key);
  d_f_ree(key);
}

// Mode is the second list element, where matrix_exec_cal looks for it. Mode 2 without detail gives
// (text 2), with detail (text 2 detail).
qn_sexp* matrix_error(const char* name, qn_sexp* form, int mode, qn_sexp* detail) {
  GcScope scope("matrix_error");
  qn_sexp* tail = detail != nullptr ? cons(detail, nullptr) : nullptr;
  qn_sexp* list_value = cons(n_get_string("Application System error"), cons(get_integer(mode, nullptr), tail));
  return scope.keep(error_at(form, kErrMatrixWait, name, list_value));
}

// The arguments must end with a null pointer. Pieces are joined without a separator, so "(a" and "
// b)" make one form.
qn_sexp* sexp_commands(code_manager* cm, const char* first, ...) {
  std::string text;
  va_list pieces;
  va_start(pieces, first);
  for (const char* piece = first; piece != nullptr; piece = va_arg(pieces, const char*)) text += piece;
  va_end(pieces);
  GcScope scope("sexp_commands");
  stream* input = s_open_string_read(text.data(), cm, static_cast<std::int32_t>(text.size()), 1);
  qn_sexp* data = n_init_parse(input, "sexp_commands", "sexp_commands");
  // Every form is read now, so that the program holds no open reader.
  qn_sexp* forms = nullptr;
  qn_sexp** tail = &forms;
  for (qn_sexp* cell = data; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* form = as_pair(cell)->car;
    realize_all(form, 0);
    // One unreadable form rejects the whole text: the error is returned in place of the list.
    if (get_type(form) == SEXP_ERROR) return scope.keep(form);
    *tail = cons(form, nullptr);
    tail = &as_pair(*tail)->cdr;
  }
  return scope.keep(forms);
}
