// Access tokens: one per node with work asked of it, carrying the list of
// accesses, queued on the matrix queue in the order its access words give,
// and the trigger rule that turns a request into accesses.
#include "lang/heap/gc.h"
#include "lang/values/env.h"
#include "matrix/core/matrix.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"

namespace {

// Token headers point straight at this static array through a const_cast, so nothing may free or
// write the key through a header.
const l_char kAccessKey[] = {'_', 'g', 'e', 't', '_', 'm', 'a', 't', 'r', 'i', 'x', '_',
                             'a', 'c', 'c', 'e', 's', 's', 0};
}  // namespace

// Counts across all matrices, while each matrix keeps its own token_count; creation raises both.
int g_live_tokens = 0;
int live_token_count() { return g_live_tokens; }

// Slots come in groups of three, one per level class. The remainder is dropped to reach the start
// of the group and the node's class is added: access 7 with class 2 gives 7 - 1 + 2 = 8.
int cal_slot_of(const matrix_node* node, int access) {
  return access - access % 3 + node_level_class(node->owner, node->code[0]);
}

// A node holds at most one token, so a second creation panics. The token is neither queued nor
// given an access here; the caller does both.
matrix_token* _new_matrix_token(matrix_node* node) {
  if (node->token != nullptr) er_panic("_new_matrix_token");
  matrix* m = node->owner;
  auto* t = static_cast<matrix_token*>(d_calloc(1, sizeof(matrix_token)));
  t->node = node;
  // Zeroed memory would read as slot 0, a valid slot, so "none" has to be written as -1 here and
  // for the two jumps.
  t->current_slot = -1;
  t->normal_jump = t->err_jump = -1;
  t->header.key = const_cast<l_char*>(kAccessKey);
  {
    GcScope scope("_new_matrix_token");
    qnisp_env* parent = m->env_holder != nullptr ? as_env_value(m->env_holder->value)->env : matrix_qn_env;
    qnisp_env* env = new_env(parent);
    // This back pointer is what token_of_env looks for when it starts from code running inside the
    // token's environment.
    as_table(env)->work = t;
    // The holder keeps the environment and the rest of the running program.
    t->env_holder = insert_matrix_sexp(cons(get_env(env), nullptr), gc_qz_sexp);
  }
  ++m->token_count;
  ++g_live_tokens;
  node->token = t;
  if (m->new_token != nullptr) m->new_token(t, 1);
  return t;
}

// Walks outward and returns the nearest enclosing token. The walk ends with null at the first
// environment that is not a table, even if a token lies further out.
matrix_token* token_of_env(qnisp_env* env) {
  for (qnisp_env* e = env; e != nullptr;) {
    if (e->kind != ENV_TABLE) return nullptr;
    void* work = as_table(e)->work;
    if (work != nullptr) return static_cast<matrix_token*>(work);
    e = as_table(e)->parent;
  }
  return nullptr;
}

// Appends at the tail, so accesses run in the order they were asked for. A slot already listed
// keeps its earlier place and is not added twice.
void _xx_insert_access_list(matrix_token* token, int access) {
  access_entry** e = &token->accesses;
  for (; *e != nullptr; e = &(*e)->next)
    if ((*e)->value == access) return;
  auto* entry = static_cast<access_entry*>(d_calloc(1, sizeof(access_entry)));
  entry->value = access;
  *e = entry;
}

// Takes the oldest access off the head and frees its entry; -1 means the list was empty.
int _delete_access_list(matrix_token* token) {
  access_entry* e = token->accesses;
  if (e == nullptr) return -1;
  token->accesses = e->next;
  int v = e->value;
  d_f_ree(e);
  return v;
}

std::int32_t token_order_value(matrix_token* token) {
  matrix_node* node = token->node;
  matrix* m = node->owner;
  int slot = token->current_slot;
  // Between accesses the token is ordered by the one it will take next.
  if (slot < 0 && token->accesses != nullptr) slot = token->accesses->value;
  if (slot < 0 || slot >= kCalSlots) return 0x7FFF;
  // The high half of the word is a base and the low half picks how the node's level enters. With
  // base 10, 5 total levels and level 2, mode 0 gives 12 and mode 1 gives 10 + 10 - 2 = 18, so the
  // two modes rank levels in opposite directions.
  std::uint32_t word = m->access_words[slot];
  std::int32_t base = static_cast<std::int32_t>(word >> 16);
  std::int64_t level = node->code[0];
  switch (word & 0xFFFF) {
    case 0: return static_cast<std::int32_t>(base + level);
    case 1: return static_cast<std::int32_t>(base + 2 * m->total_levels - level);
    case 2: return base;
    case 3: return 0x7FFF;
    default: er_panic("_get_matrix_access");
  }
}

// The caller must hold matrix_lock. A token already queued takes the new function and check
// position but keeps its place, because the order is computed only on entry to the queue.
void _xx_insert_matrix_access(matrix_token* token, void (*function)(matrix_token*), const char* file, int line) {
  token->function = function;
  token->check_file = file;
  token->check_line = line;
  if (token->queued != 0) return;
  token->header.key = const_cast<l_char*>(kAccessKey);
  token->header.order = token_order_value(token);
  token->queued = 1;
  insert_queue(&matrix_que, &token->header, kInsertAlways);
}

void xx_insert_matrix_access(matrix_token* token, void (*function)(matrix_token*), const char* file, int line) {
  i_lock_task(matrix_lock);
  _xx_insert_matrix_access(token, function, file, line);
  i_unlock_task(matrix_lock, "xx_insert_matrix_access");
}

void _get_matrix_access(matrix_node* node) {
  if (node->state != kNodeNew) return;
  // Leaving the new state makes later calls return at once, so the first fetch is requested only
  // once.
  node_set_state(node, kNodeBusy);
  bool fresh = node->token == nullptr;
  matrix_token* t = fresh ? _new_matrix_token(node) : node->token;
  _xx_insert_access_list(t, cal_slot_of(node, MI_FETCH_1));
  if (fresh) _xx_insert_matrix_access(t, matrix_exec_cal, __FILE__, __LINE__);
}

// Turns a request into accesses according to the node's state. A failed node first gets the step
// that failed, then the requested one: after a process error, asking for MI_EDIT_1 lists the
// MI_VISU_1 slot ahead of the MI_EDIT_1 slot. Only a token created here is queued; an existing one
// just gains list entries.
void _matrix_trigger_access(matrix_node* node, int access, int flag) {
  bool fresh = node->token == nullptr;
  matrix_token* t = fresh ? _new_matrix_token(node) : node->token;
  int recovery = -1;
  switch (node->state) {
    case kNodeNew:
    case kNodeBusy:
    case kNodeOk:
      break;
    case kNodeLoadingError:
      recovery = MI_FETCH_1;
      node_set_state(node, kNodeBusy);
      break;
    case kNodeProcessError:
      recovery = MI_VISU_1;
      node_set_state(node, kNodeBusy);
      break;
    case kNodeEditError1:
      recovery = MI_EDIT_1;
      // After an edit error the state is reset only when flag is 1, whereas loading and process
      // errors go back to busy whatever the flag.
      if (flag == 1) node_set_state(node, kNodeOk);
      break;
    case kNodeEditError2:
      recovery = MI_EDIT_2;
      if (flag == 1) node_set_state(node, kNodeOk);
      break;
    default:
      er_panic("_matrix_trigger_access");
  }
  // A request for MI_FETCH_1 starts from the beginning, so no recovery step goes before it.
  if (recovery >= 0 && access != MI_FETCH_1) _xx_insert_access_list(t, cal_slot_of(node, recovery));
  _xx_insert_access_list(t, cal_slot_of(node, access));
  if (fresh) _xx_insert_matrix_access(t, matrix_exec_cal, __FILE__, __LINE__);
}

void matrix_trigger_access(matrix_node* node, int access, int flag) {
  i_lock_task(matrix_lock);
  _matrix_trigger_access(node, access, flag);
  i_unlock_task(matrix_lock, "matrix_trigger_access");
}

// A negative argument leaves that field as it was, so a jump once set cannot be cleared through
// this call.
void _set_access_jump(matrix_token* token, int err_jump, int normal_jump, int err_status, int normal_status) {
  if (err_jump >= 0) token->err_jump = err_jump;
  if (normal_jump >= 0) token->normal_jump = normal_jump;
  if (err_status >= 0) token->err_jump_status = err_status;
  if (normal_status >= 0) token->normal_jump_status = normal_status;
}

void set_access_jump(matrix_token* token, int err_jump, int normal_jump, int err_status, int normal_status) {
  i_lock_task(matrix_lock);
  _set_access_jump(token, err_jump, normal_jump, err_status, normal_status);
  i_unlock_task(matrix_lock, "set_access_jump");
}

void token_check(matrix_token* token) {
  if (token->node == nullptr || token->node->token != token) er_panic("_insert_matrix_acess");
}

void _insert_node_wait_token(matrix_node* node, matrix_token* token) {
  // A token never waits for its own node: the node's state changes only at
  // the end of the token's own program, which would queue the token while
  // it runs.
  if (token->waited_node == node || node->token == token) return;
  // The token has a single wait_link, also used by the matrix's open_waiters list, so it can stand
  // in only one wait list at a time.
  if (token->waited_node != nullptr) er_panic("_insert_node_wait_token");
  token->waited_node = node;
  token->wait_link = node->waiting_tokens;
  node->waiting_tokens = token;
}

void _requeue_node_waiters(matrix_node* node) {
  while (node->waiting_tokens != nullptr) {
    matrix_token* t = node->waiting_tokens;
    // The token is unlinked completely before it is queued, which leaves it free to wait on a node
    // again when it next runs.
    node->waiting_tokens = t->wait_link;
    t->wait_link = nullptr;
    t->waited_node = nullptr;
    _xx_insert_matrix_access(t, matrix_exec_cal, __FILE__, __LINE__);
  }
  node_wake(node);
}

// Abandons the running program and queues the token to go on with its list. The environment
// survives, since only the cdr of its holder is cut.
void _matrix_token_error(matrix_token* token) {
  if (token->err_jump_status >= 0) node_set_state(token->node, token->err_jump_status);
  token->remaining = nullptr;
  if (token->env_holder != nullptr) as_pair(token->env_holder->value)->cdr = nullptr;
  token->current_slot = -1;
  // The error jump is a slot number, used without cal_slot_of, and goes behind accesses already
  // pending.
  if (token->err_jump >= 0) _xx_insert_access_list(token, token->err_jump);
  _xx_insert_matrix_access(token, matrix_exec_cal, __FILE__, __LINE__);
}

void matrix_token_error(matrix_token* token) {
  i_lock_task(matrix_lock);
  _matrix_token_error(token);
  i_unlock_task(matrix_lock, "matrix_token_error");
}

void _cancel_waiting_tokens(matrix* m) {
  while (m->open_waiters != nullptr) {
    matrix_token* t = m->open_waiters;
    m->open_waiters = t->wait_link;
    t->wait_link = nullptr;
    t->waited_matrix = nullptr;
    // The callback runs after the token has left the wait list and before it is queued.
    if (t->cancel != nullptr) t->cancel(t);
    // Queued again, the token meets the closed matrix and ends.
    _xx_insert_matrix_access(t, matrix_exec_cal, __FILE__, __LINE__);
  }
}
