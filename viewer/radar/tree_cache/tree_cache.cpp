/*
 * Carries each node request through two queues, from tc_request to the freeing of its item.
 * tc_task1 takes items from tc_queue1, chains them into a batch, sends it and passes the chain on
 * through tc_queue2, with the reply on its first item. tc_task2 either gives the chain up or lets
 * handle_reply share out the elements. Whoever has taken a chain off a queue owns it and must pass
 * it on or free it, since freeing is what unlocks the nodes. tc_lock guards the queue removals and
 * the nodes' lock counts, so init_tree_cache has to run before the first request.
 */
#include "viewer/radar/tree_cache/tree_cache.h"

#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "matrix/core/matrix.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/server_key.h"
#include "runtime/system/panic.h"
#include "runtime/system/report.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/frame/raster/qzr64_link.h"
#include "viewer/resource/registry/registry.h"

#include <cstdio>
#include <cstdlib>

SEM* tc_lock = nullptr;
SYS_QUEUE tc_queue1;
SYS_QUEUE tc_queue2;
tc_counts tc_count;

namespace {

void mark_chain(queue_node* item) {
  for (auto* i = reinterpret_cast<tc_item*>(item); i != nullptr; i = i->next) {
    if (i->reply != nullptr) gc_qz_sexp(i->reply);
    if (i->arg != nullptr) gc_qz_sexp(i->arg);
  }
}

// Once taken off a queue, items are no longer reached by its mark function, so the worker has to
// hold their values itself.
void hold_chain(tc_item* items) {
  for (tc_item* i = items; i != nullptr; i = i->next) {
    if (i->reply != nullptr) gc_set(i->reply, &gc_qz_sexp);
    if (i->arg != nullptr) gc_set(i->arg, &gc_qz_sexp);
  }
}

void _unlock_tn(tree_node* node) {
  if (node->lock_count == 0) er_panic("unlock_tn");
  node->flags &= ~kTreeNodeLocked;
  --node->lock_count;
}

tc_item* take(SYS_QUEUE* queue, l_char* key) {
  i_lock_task(tc_lock);
  auto* item = reinterpret_cast<tc_item*>(delete_queue(queue, sq_key_cond, key, 0));
  i_unlock_task(tc_lock, "tc take");
  return item;
}

// An item outlives its drawing by a limited number of counter steps: with spiral_count 10 and an
// item stamped 100, it is still wanted at request_word 112 and dropped at 113.
bool wanted(const tc_item* item) {
  resource_entry* resource = item->requester->resource;
  return spiral_count + 2 >= resource->luster.request_word - item->spiral && tc_env.shown(resource);
}

void tc_task1(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  open_self_interpreter(Env0);
  const int session = open_session(1);
  for (;;) {
    // Up to two live items of the key, chained newest last.
    tc_item* first = nullptr;
    tc_item* last = nullptr;
    int kept = 0;
    while (kept < 2) {
      tc_item* item = take(queue, key);
      if (item == nullptr) break;
      item->next = nullptr;
      if (!wanted(item)) {
        ++tc_count.dropped;
        // The item's next was cleared above, so this frees it alone and marks its node failed.
        free_tc_t(item, 1);
        continue;
      }
      if (last == nullptr) first = item;
      else last->next = item;
      last = item;
      ++kept;
    }
    if (first == nullptr) break;
    GcScope scope("tc_task1");
    hold_chain(first);
    qn_sexp* forms = nullptr;
    qn_sexp* tail = nullptr;
    for (tc_item* i = first; i != nullptr; i = i->next) {
      i->reply = nullptr;
      // Such a node adds no form, and handle_reply takes no reply element for it. The two tests
      // must agree: if the first of two items has an error_reply, the only element belongs to the
      // second.
      if (i->node->error_reply != nullptr) continue;
      const std::int32_t rect[4] = {i->node->x, i->node->y, i->node->x + i->node->w, i->node->y + i->node->h};
      qn_sexp* form = i->requester->make_form(i->requester, i->arg, rect);
      qn_sexp* link = cons(form, nullptr);
      if (tail == nullptr) forms = link;
      else as_pair(tail)->cdr = link;
      tail = link;
      // Holding the first link is enough, as the later ones hang from its cdr.
      if (forms == link) gc_set(forms, &gc_qz_sexp);
      ++tc_count.forms;
    }
    // Two forms f1 and f2 give the body ((List f1 f2)), so one evaluation answers the whole batch.
    qn_sexp* body = List(cons(n_get_symbol("List"), forms), kListEnd);
    first->reply = tc_env.send(session, first->requester->resource, body);
    ++tc_count.requests;
    // From here the chain belongs to tc_task2 and must not be touched again by this worker.
    insert_queue(&tc_queue2, &first->header, kInsertOrWait);
  }
  close_session(session);
  close_self_interpreter();
  release_qkey(queue, key);
  d_f_ree(key);
}

// Consumes the chain on every path. A reply that is an error, or neither null nor a list, fails
// the whole batch and sets the resource's error status; an error element fails only its own node.
void handle_reply(tc_item* chain) {
  tree_requester* requester = chain->requester;
  resource_entry* resource = requester->resource;
  qn_sexp* reply = realize_sexp(chain->reply);
  gc_set(reply, &gc_qz_sexp);
  if (get_type(reply) == SEXP_ERROR) {
    log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "r64 get error\n");
    set_inc_status_error(resource, reply);
    free_tc_t(chain, 1);
    return;
  }
  if (reply != nullptr && get_type(reply) != SEXP_PAIR) {
    set_inc_status_error(resource, error_at(nullptr, kErrTypeMismatch, "Get(r64)",
                                            list(n_get_string("server return invalid type data"))));
    std::fprintf(stderr, "r64 get: type missmatch return\n");
    free_tc_t(chain, 1);
    return;
  }
  set_inc_status(resource, 0);
  // The reply is the value of the one batch: its elements in form order.
  qn_sexp* elements = reply;
  const std::uint32_t started = tc_env.now();
  // First item whose area has not yet been marked dirty.
  tc_item* marked = chain;
  for (tc_item* i = chain; i != nullptr; i = i->next) {
    if (i->node->error_reply != nullptr) {
      std::fprintf(stderr, "CR ERR RE INSERT\n");
      requester->insert(requester, i->node, i->node->error_reply, i->arg);
    } else if (get_type(elements) == SEXP_PAIR) {
      qn_sexp* element = as_pair(elements)->car;
      elements = as_pair(elements)->cdr;
      if (get_type(element) == SEXP_ERROR) {
        i->node->flags |= kTreeNodeFailed;
        ++tc_count.failed_nodes;
      } else {
        requester->insert(requester, i->node, element, i->arg);
        ++tc_count.inserted;
      }
    } else {
      // Fewer elements than forms: the rest failed.
      i->node->flags |= kTreeNodeFailed;
      ++tc_count.failed_nodes;
    }
    // A quick batch is marked in one go after the loop. Once more than a second has passed,
    // finished items are marked as they come: started at 100, marking begins at 102, not at 101.
    if (tc_env.now() - started > 1) marked = tc_dirty_insert(marked, i->next);
  }
  tc_dirty_insert(marked, nullptr);
  // Must follow the dirty marking, which reads the items. Bits 0 keep the nodes' data and only
  // unlock them.
  free_tc_t(chain, 0);
}

void tc_task2(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  open_self_interpreter(Env0);
  for (;;) {
    GcScope scope("tc_task2");
    tc_item* chain = take(queue, key);
    if (chain == nullptr) break;
    hold_chain(chain);
    tree_requester* requester = chain->requester;
    if (tc_env.shown(requester->resource)) {
      // 8 becomes 7 and 6 becomes 5, where it stays; a value that began below the minimum, such as
      // 3, is raised to 5.
      if (requester->timeout - 1 >= kTreeMinTimeout) --requester->timeout;
      else requester->timeout = std::max(requester->timeout, kTreeMinTimeout);
      requester->hidden_since = 0;
      requester->reset = 0;
    } else {
      const std::uint32_t now = tc_env.now();
      // Zero means the clock is not running, so the hidden time counts from the first reply met
      // while hidden, not from the moment of hiding.
      if (requester->hidden_since == 0) requester->hidden_since = now;
      if (static_cast<std::int32_t>(now - requester->hidden_since) > requester->timeout) {
        // The session is aborted and the time-out doubled once per hidden stretch. With time-out 5
        // and hidden since 100, a reply at 106 is given up and the time-out becomes 10; one at 108
        // is still handled, and one at 111 is freed without a second abort.
        if (requester->reset == 0) {
          aboat_session(chain->reply);
          requester->timeout *= 2;
          requester->reset = 1;
        }
        std::fprintf(stderr, "** ** * RESET STREAM %i - %i\n", requester->reset, 0);
        ++tc_count.aborted;
        free_tc_t(chain, 1);
        continue;
      }
    }
    handle_reply(chain);
  }
  close_self_interpreter();
  release_qkey(queue, key);
  d_f_ree(key);
}

}  // namespace

tc_hooks tc_env = {&raster_frames_show, &send_qzr64, &mark_raster_layers, &matrix_now};

void init_tree_cache() {
  if (tc_lock != nullptr) return;
  i_new_lock(&tc_lock, kLockNumberTreeCache);
  tc_queue1 = SYS_QUEUE{};
  // The latest requests go out first, while replies are handled in the order their batches were
  // queued.
  tc_queue1.flags = kQueueLifo;
  tc_queue1.mark = mark_chain;
  tc_queue1.key_func = tc_task1;
  tc_queue1.key_task_priority = 2;
  setup_queue(&tc_queue1);
  tc_queue2 = SYS_QUEUE{};
  tc_queue2.flags = kQueueFifo;
  tc_queue2.mark = mark_chain;
  tc_queue2.key_func = tc_task2;
  tc_queue2.key_task_priority = 2;
  tc_queue2.key_limit = 10;
  tc_queue2.total_limit = 20;
  setup_queue(&tc_queue2);
}

// The item keeps the requester and node pointers themselves, so both must outlive it. The key is
// the item's own and is freed with it; header.key is the same pointer.
void tc_request(tree_requester* requester, tree_node* node, qn_sexp* arg, std::int32_t min_level) {
  auto* item = reinterpret_cast<tc_item*>(new_queue_node(sizeof(tc_item)));
  item->requester = requester;
  item->node = node;
  item->arg = arg;
  // Snapshot of the draw counter, which wanted() later compares with the current one.
  item->spiral = requester->resource->luster.request_word;
  item->min_level = min_level;
  item->key = get_server_key(&requester->resource->target_url, nullptr);
  item->header.key = item->key;
  // The node is locked before the item is queued, because a worker may take and free it at once,
  // and unlocking a node with a count of 0 panics.
  i_lock_task(tc_lock);
  ++node->lock_count;
  node->flags |= kTreeNodeLocked;
  i_unlock_task(tc_lock, "tc_request");
  insert_queue(&tc_queue1, &item->header, kInsertAlways);
}

// The caller holds tc_lock; free_tc_t is the form that takes it.
void _free_tc_t(tc_item* items, std::uint32_t bits) {
  while (items != nullptr) {
    tc_item* next = items->next;
    tree_node* node = items->node;
    if ((bits & 1) != 0 && node->data != nullptr) {
      std::free(node->data);
      node->data = nullptr;
    }
    // Bit 1 has the same value as kTreeNodeFailed, so freeing the data also marks the node failed.
    node->flags |= bits;
    _unlock_tn(node);
    if (items->buffer != nullptr) d_f_ree(items->buffer);
    if (items->key != nullptr) d_f_ree(items->key);
    d_f_ree(items);
    items = next;
  }
}

void free_tc_t(tc_item* items, std::uint32_t bits) {
  i_lock_task(tc_lock);
  _free_tc_t(items, bits);
  i_unlock_task(tc_lock, "free_tc_t");
}

// Covers the items from `from` up to but not including `to`, and returns `to` so that the caller
// can go on from there.
tc_item* tc_dirty_insert(tc_item* from, tc_item* to) {
  for (tc_item* i = from; i != nullptr && i != to; i = i->next) {
    const tree_node* node = i->node;
    const int exponent = node->level & 63;
    const std::int64_t s = exponent >= 32 ? 0 : std::int64_t{1} << exponent;
    const float p = i->requester->resource->luster.resolution;
    const std::int32_t max_level = i->requester->max_level;
    if (!(node->level >= i->min_level || 2 * (max_level - node->level) < max_level - i->min_level)) continue;
    // Level units become resource coordinates through the scale and the resolution: at level 3 (s
    // = 8) with p = 4, x = 2 and w = 1 give 16/4 = 4 to 24/4 = 6.
    const float rect[4] = {static_cast<float>(node->x * s) / p, static_cast<float>(node->y * s) / p,
                           static_cast<float>((node->x + node->w) * s) / p, static_cast<float>((node->y + node->h) * s) / p};
    tc_env.dirty(i->requester->resource, rect);
  }
  return to;
}
