// The library's start-up, the access tick that sizes the node quota, the
// collector holders, and closing matrices.
#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/values/env.h"
#include "matrix/core/matrix.h"
#include "matrix/file/mx_file.h"
#include "platform/clock.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/report.h"

// Starts the matrix library, adjusts the node quota on a tick, keeps QN values alive for the
// collector and closes matrices. init_matrix has to run first, since it creates the locks, the
// rings and the queue the rest relies on. matrix_lock covers the matrices, while matrix_gc_lock
// covers the ring of holders. Releasing a holder only flags it; gc_matrix later unlinks and frees
// it. Closing repeats flush, cancel and free passes, giving up matrix_lock between them so that
// other tasks can let go of their nodes.
SEM* matrix_lock = nullptr;
SEM* matrix_gc_lock = nullptr;
SYS_QUEUE matrix_que;
qnisp_env* matrix_qn_env = nullptr;
int matrix_close_give_up_sec = 30;

void init_matrix_ring();
void init_node_ring();
void matrix_ring_unlink(matrix* m);
qnisp_env* matrix_pure_env();

namespace {

// The sentinel of the circular holder ring; it must point at itself before anything is inserted or
// walked.
matrix_holder ms_root;
int g_holders = 0;
bool g_up = false;

// Queued tokens need no marking of their own: their remaining program is kept alive through the
// environment holder.
void mark_token_item(queue_node*) {}

gc_hook g_previous_viewer_root = nullptr;

// Calls the root hook that was installed before, so the values it marks stay alive too.
void matrix_root() {
  if (g_previous_viewer_root != nullptr) g_previous_viewer_root();
  gc_matrix();
}

}  // namespace

void init_matrix() {
  if (g_up) return;
  g_up = true;
  ms_root.next = ms_root.prev = &ms_root;
  init_node_ring();
  total_ncache_size = 100;
  i_new_lock(&matrix_lock, kLockNumberMatrix);
  i_new_lock(&matrix_gc_lock, kLockNumberMatrixGc);
  init_matrix_ring();
  if (queue_lock == nullptr) init_queue();
  matrix_que = SYS_QUEUE{};
  matrix_que.flags = kQueueByOrder;
  matrix_que.mark = mark_token_item;
  matrix_que.key_func = matrix_que_task;
  matrix_que.key_task_priority = 4;
  setup_queue(&matrix_que);
  register_element_types();
  // Cal programs come from servers and files: they see the matrix builtins
  // over the pure builtins only, never Env0 with its files and processes.
  {
    GcScope scope("init_matrix");
    matrix_qn_env = new_env(matrix_pure_env());
    init_matrix_builtins(matrix_qn_env);
  }
  gc_set_view_lock(gc_view_lock_slot::matrix_gc, &matrix_gc_lock);
  g_previous_viewer_root = gc_get_root(gc_root::viewer);
  // From here a collection marks matrix_qn_env, so the environment is built before the hook goes
  // in.
  gc_set_root(gc_root::viewer, &matrix_root);
  new_tick(matrix_access_tick, 11, 0);
  init_mx_file();
}

void matrix_access_tick(std::intptr_t) {
  i_lock_task(matrix_lock);
  std::int64_t sum = 0;
  for (matrix* m = matrices_root.next; m != &matrices_root; m = m->next) {
    // The history moves up one bit per tick and the two lowest bits are tested, so a bit set once
    // counts for two ticks and then drops out.
    std::uint32_t old = m->access_bits;
    m->access_bits = old << 1;
    if ((old & 3) != 0) sum += m->total_levels;
  }
  // The quota is ten nodes per level of the recently used matrices, kept between 100 and 1000000:
  // 24 levels give 240, 5 levels give 100. With no matrix in use the old quota stands.
  if (sum != 0) total_ncache_size = static_cast<std::int32_t>(sum * 10 > 100 ? (sum * 10 > 1000000 ? 1000000 : sum * 10) : 100);
  i_unlock_task(matrix_lock, "matrix_access_tick");
}

// The value is marked at each collection until release_matrix_holder is called. The record is
// filled in before it is linked, so a walk of the ring never meets a half-made holder.
matrix_holder* _xx_insert_matrix_sexp(qn_sexp* value, gc_mark_func mark, const char* file, int line) {
  auto* h = static_cast<matrix_holder*>(xx_d_calloc(1, sizeof(matrix_holder), file, line));
  h->value = value;
  h->mark = mark;
  h->file = file;
  h->line = line;
  i_lock_task(matrix_gc_lock);
  h->next = ms_root.next;
  h->prev = &ms_root;
  ms_root.next->prev = h;
  ms_root.next = h;
  ++g_holders;
  i_unlock_task(matrix_gc_lock, "insert_matrix_sexp");
  return h;
}

// Needs no matrix_gc_lock because the ring is not touched. The next gc_matrix may free the holder,
// so the caller must drop its pointer.
void release_matrix_holder(matrix_holder* holder) {
  if (holder != nullptr) holder->flags |= kHolderReleased;
}

void gc_matrix_lock() { i_lock_task(matrix_gc_lock); }
void gc_matrix_unlock() { i_unlock_task(matrix_gc_lock, "gc_matrix"); }

// Runs inside a collection with matrix_gc_lock held.
void gc_matrix() {
  if (!g_up) return;
  gc_qzlisp_env(matrix_qn_env);
  for (matrix_holder* h = ms_root.next; h != &ms_root;) {
    // Read first, because the holder may be freed in this pass.
    matrix_holder* next = h->next;
    if ((h->flags & kHolderReleased) != 0) {
      h->prev->next = h->next;
      h->next->prev = h->prev;
      --g_holders;
      d_f_ree(h);
    } else if (h->mark != nullptr && h->value != nullptr) {
      h->mark(h->value);
    }
    h = next;
  }
}

int matrix_holder_count() { return g_holders; }

// Expects matrix_lock held, but releases it while sleeping, so callers must not carry matrix state
// across the call.
void _close_matrix(matrix* m) {
  if (m->mode == kMatrixClosed) return;
  // Set before the lock is first given up, so a second close of the same matrix returns at once.
  m->mode = kMatrixClosed;
  // Look-ups trust a made shape without checking the level again, so a direct change of mode has
  // to forget it.
  m->key_shape.level_plus_one = 0;
  matrix_ring_unlink(m);
  std::uint32_t started = matrix_now();
  bool gave_up = false;
  for (;;) {
    _flush_all_dirty_file(m);
    bool wait = m->file_close_count > 0;
    if (!wait && m->open_waiters != nullptr) {
      // Tokens waiting for the opening are cancelled and run to their end
      // on the queue: the mode is no longer 0.
      _cancel_waiting_tokens(m);
      wait = m->open_waiters != nullptr;
    }
    if (!wait) {
      bool remained = false;
      for (matrix_node*& head : m->node_hash) {
        for (matrix_node* node = head; node != nullptr;) {
          matrix_node* next = node->bucket_next;
          // Nonzero means the node is still held. A dirty node in the ok state is then asked to
          // save and its token is cancelled, and the next pass tries again.
          if (_free_matrix_node(node) != 0) {
            remained = true;
            if (node->dirty_time != 0 && node->state == kNodeOk) _matrix_trigger_access(node, MI_SAVE, 0);
            if (node->token != nullptr && node->token->cancel != nullptr) node->token->cancel(node->token);
          }
          node = next;
        }
      }
      if (!remained) break;
    }
    // Unsigned subtraction stays right when the clock wraps. With the default of 30 and a
    // one-second sleep per pass, this allows about 30 passes.
    if (matrix_now() - started >= static_cast<std::uint32_t>(matrix_close_give_up_sec)) {
      log_printf(LOG_WARNING, LOG_LIB, nullptr,
                 "close_matrix: nodes still held after %i s; closing without them (%i nodes left)\n",
                 matrix_close_give_up_sec, m->node_count);
      gave_up = true;
      break;
    }
    // Saves, cancelled tokens and node holders need matrix_lock to finish; sleeping with it held
    // would keep the nodes from ever being released.
    i_unlock_task(matrix_lock, "_close_matrix");
    sleep_sec(1);
    i_lock_task(matrix_lock);
  }
  if (gave_up) {
    // Nodes left behind still point at the channel types and sizes; those
    // stay, so a later release of such a node reads valid records.
    release_matrix_holder(m->env_holder);
    m->env_holder = nullptr;  // the collector frees it; tokens made later use matrix_qn_env
    return;
  }
  for (int c = 0; c < m->channel_count; ++c) {
    matrix_channel& ch = m->channels[c];
    if (ch.default_data != nullptr && ch.type != nullptr) {
      // Default data is freed through the base type where the channel's type has one.
      const mx_type* base = ch.type->base != nullptr ? ch.type->base : ch.type;
      base->free(base, ch.default_data);
      ch.default_data = nullptr;
    }
  }
  release_matrix_holder(m->env_holder);
  m->env_holder = nullptr;
  // The close hooks run before the arrays and names are freed, so they can still read them; the
  // default data is already gone.
  if (m->close != nullptr) m->close(m);
  if (m->close2 != nullptr) m->close2(m);
  for (void* p : {static_cast<void*>(m->channels), static_cast<void*>(m->divide_bits),
                  static_cast<void*>(m->block_bits), static_cast<void*>(m->pixel_sizes)})
    if (p != nullptr) d_f_ree(p);
  m->channels = nullptr;
  m->channel_count = 0;
  m->divide_bits = m->block_bits = nullptr;
  m->pixel_sizes = nullptr;
  if (m->level_sizes != nullptr) {
    // total_levels must still be the count level_sizes was built with.
    for (int j = 0; j < m->total_levels; ++j) d_f_ree(m->level_sizes[j]);
    d_f_ree(m->level_sizes);
    m->level_sizes = nullptr;
  }
  for (matrix_holder*& h : m->cal) {
    release_matrix_holder(h);
    h = nullptr;
  }
  for (l_char** name : {&m->net_url, &m->file_name, &m->key}) {
    if (*name != nullptr) d_f_ree(*name);
    *name = nullptr;
  }
}

void close_matrix(matrix* m) {
  i_lock_task(matrix_lock);
  _close_matrix(m);
  i_unlock_task(matrix_lock, "close_matrix");
}

// Takes the first matrix of the ring afresh each time, since _close_matrix unlinks it and may let
// other tasks change the ring while it sleeps.
void close_all_matrix() {
  if (!g_up) return;
  i_lock_task(matrix_lock);
  while (matrices_root.next != &matrices_root) _close_matrix(matrices_root.next);
  i_unlock_task(matrix_lock, "close_all_matrix");
}
