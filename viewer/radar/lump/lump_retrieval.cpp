// The three stages of lump retrieval. The per-radar task scans the ring
// for nodes without lumps and queues their coordinate systems by server;
// the first queue's workers fetch each lump list and queue its entries by
// lump URL; the second queue's workers link known lumps or fetch a new
// lump's metadata. Remote requests run without radar_lock; every node is
// found again by its two URLs after each, since nodes come and go.
#include "viewer/radar/lump/lump_retrieval.h"

#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/server_key.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/url/url.h"
#include "viewer/radar/crd_ring.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/meta/load_meta.h"

SYS_QUEUE lump_que_1{};
SYS_QUEUE lump_que_2{};

namespace {

// Counters of the radar's loading status: lump lists and lumps queued.
constexpr int kCounterLumpLists = 17;
constexpr int kCounterLumps = 18;
// Seconds the retrieval task waits for a wake-up before it ends.
constexpr int kRetrieveIdleSec = 5;

t_retrieve* new_item(const radar_text& key, const radar_text& crd_url, const radar_text& object_url, radar* r) {
  auto* item = reinterpret_cast<t_retrieve*>(new_queue_node(sizeof(t_retrieve)));
  item->data = new t_retrieve_data{key, crd_url, object_url, lr(), r};
  item->node.key = const_cast<l_char*>(item->data->key.c_str());
  return item;
}

radar_text server_key_of(const radar_text& url_text) {
  url_t url{};
  get_url2(&url, url_text.c_str());
  l_char* key = get_server_key(&url, nullptr);
  free_url(&url);
  radar_text out = key != nullptr ? radar_text(key) : url_text;
  if (key != nullptr) d_f_ree(key);
  return out;
}

// The node of the item's pair, held, or null (radar_lock held).
radar_crd* find_node(const t_retrieve_data& d) {
  return _search_radar_crd(d.owner, d.crd_url.c_str(), d.object_url.c_str(), 0);
}

// The end of an item on either queue: the node's request is done.
void finish_pending(const t_retrieve_data& d) {
  if (radar_crd* node = find_node(d)) {
    if (node->lump_pending > 0) --node->lump_pending;
    _flush_radar_crd(node);
  }
}

// A node at a position of the ring, or null past its end.
radar_crd* node_at(radar* r, int position) {
  radar_crd* sentinel = &r->crd_ring[0];
  radar_crd* n = sentinel->next;
  for (int i = 0; i < position && n != sentinel; ++i) n = n->next;
  return n != sentinel ? n : nullptr;
}

void retrieve_lump_task(void* argument) {
  auto* r = static_cast<radar*>(argument);
  open_self_interpreter(Env0);
  i_lock_task(radar_lock);
  for (;;) {
    if (r->lump_wake == 0) {
      new_timeout(&r->lump_wake, kRetrieveIdleSec);
      i_sleep_task(&r->lump_wake, radar_lock);
      i_lock_task(radar_lock);
      if (r->lump_wake == 0) break;
    }
    r->lump_wake = 0;
    i_unlock_task(radar_lock, "retrieve_lump_task");
    {
      GcScope scope("retrieve_lump");
      retrieve_lump(r);
    }
    i_lock_task(radar_lock);
  }
  --r->lump_tasks;
  wakeup_task(&r->lump_tasks);
  i_unlock_task(radar_lock, "retrieve_lump_task");
  close_self_interpreter();
}

// One lump list: its entries go to the second queue.
void serve_lump_list(int session, t_retrieve_data& d) {
  radar* r = d.owner;
  qn_sexp* reply = load_meta(session, "lump", d.crd_url.c_str());
  i_lock_task(radar_lock);
  if (get_type(reply) == SEXP_ERROR) {
    // Asked again by a later scan.
    finish_pending(d);
    i_unlock_task(radar_lock, "retrieve_lump_task_1");
    return;
  }
  lr* entries = get_lr(nullptr, reply, nullptr);
  // A node gone meanwhile drops the item (it is not waited for).
  if (radar_crd* node = find_node(d)) {
    if (node->lump_pending > 0) --node->lump_pending;
    for (const lr* e = entries; e != nullptr; e = e->next) {
      t_retrieve* item = new_item(e->name, d.crd_url, d.object_url, r);
      item->data->entry = *e;
      item->data->entry.next = nullptr;
      ++node->lump_pending;
      ++r->loading_counts.count[kCounterLumps];
      insert_queue(&lump_que_2, &item->node, kInsertAlways);
    }
    _flush_radar_crd(node);
  }
  i_unlock_task(radar_lock, "retrieve_lump_task_1");
  free_lr(entries);
}

// One entry of a lump list: a known lump is linked, a new one fetched.
void serve_lump(int session, t_retrieve_data& d) {
  radar* r = d.owner;
  const l_char* name = d.entry.name.c_str();
  i_lock_task(radar_lock);
  radar_crd* node = find_node(d);
  if (lump* known = _search_radar_lump(name)) {
    if (node != nullptr) {
      _insert_radar_lump(r, node, known);
      _flush_radar_crd(node);
    }
    i_unlock_task(radar_lock, "retrieve_lump_task_2");
    return;
  }
  if (node != nullptr) _flush_radar_crd(node);
  i_unlock_task(radar_lock, "retrieve_lump_task_2");
  qn_sexp* reply = load_meta(session, "lump", name);
  if (get_type(reply) == SEXP_ERROR) return;
  lump_opt opt;
  free_lr(get_lr(&opt, reply, nullptr));
  if (!opt.lump) return;
  lump* fresh = setup_radar_lump(session, name, opt.lump->c_str());
  if (fresh == nullptr) return;
  i_lock_task(radar_lock);
  node = find_node(d);
  if (node == nullptr || _insert_radar_lump_list(fresh) != 0) {
    // The node went, or another worker entered the lump first.
    _free_radar_lump(fresh);
    if (node != nullptr) _flush_radar_crd(node);
    i_unlock_task(radar_lock, "retrieve_lump_task_2");
    call_qv_event(6, "delete");
    return;
  }
  _insert_radar_lump(r, node, fresh);
  _flush_radar_crd(node);
  i_unlock_task(radar_lock, "retrieve_lump_task_2");
  _query_trigger(r, 0);
  i_lock_task(radar_lock);
  r->flags |= kRadarReloadQuery;
  _wakeup_loading_task(r);
  i_unlock_task(radar_lock, "retrieve_lump_task_2");
}

// A worker of one key of a lump queue: its own interpreter and session,
// the items of its key in turn, the radar's counter of queued items and
// its count of items in hand kept up to date around each.
struct lump_stage {
  int queued_counter;
  std::uint8_t radar::*in_hand;
  void (*serve)(int session, t_retrieve_data& item);
  bool finish_each;  // the item's pending request ends with it
};

void run_lump_worker(SYS_QUEUE* queue, const lump_stage& stage) {
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  open_self_interpreter(Env0);
  int session = open_session(1);
  for (;;) {
    GcScope scope("lump worker");
    auto* item = reinterpret_cast<t_retrieve*>(delete_queue(queue, sq_key_cond, key, 0));
    if (item == nullptr) break;
    radar* r = item->data->owner;
    i_lock_task(radar_lock);
    --r->loading_counts.count[stage.queued_counter];
    ++(r->*stage.in_hand);
    i_unlock_task(radar_lock, "lump worker");
    stage.serve(session, *item->data);
    i_lock_task(radar_lock);
    if (stage.finish_each) finish_pending(*item->data);
    --(r->*stage.in_hand);
    i_unlock_task(radar_lock, "lump worker");
    free_t_retrieve(item);
  }
  release_qkey(queue, key);
  d_f_ree(key);
  close_session(session);
  close_self_interpreter();
}

void retrieve_lump_task_1(void* argument) {
  run_lump_worker(static_cast<SYS_QUEUE*>(argument),
                  {kCounterLumpLists, &radar::lump1_running, &serve_lump_list, false});
}

void retrieve_lump_task_2(void* argument) {
  run_lump_worker(static_cast<SYS_QUEUE*>(argument), {kCounterLumps, &radar::lump2_running, &serve_lump, true});
}

}  // namespace

void init_radar_lump() {
  if (lump_que_1.key_func != nullptr) return;
  lump_que_1 = SYS_QUEUE{};
  lump_que_1.flags = kQueueFifo;
  lump_que_1.key_func = retrieve_lump_task_1;
  lump_que_1.key_task_priority = 2;
  setup_queue(&lump_que_1);
  lump_que_2 = SYS_QUEUE{};
  lump_que_2.flags = kQueueFifo;
  lump_que_2.key_func = retrieve_lump_task_2;
  lump_que_2.key_task_priority = 2;
  setup_queue(&lump_que_2);
}

void _wakeup_retrieve_lump_task(radar* r) {
  if (r->lump_tasks == 0) {
    r->lump_tasks = 1;
    create_task(&retrieve_lump_task, r, 2, "retrieve_lump_task");
  }
  r->lump_wake = 1;
  wakeup_task(&r->lump_wake);
}

void wakeup_retrieve_lump_task(radar* r) {
  i_lock_task(radar_lock);
  _wakeup_retrieve_lump_task(r);
  i_unlock_task(radar_lock, "wakeup_retrieve_lump_task");
}

void retrieve_lump(radar* r) { _retrieve_lump(r); }

void _retrieve_lump(radar* r) {
  for (int position = 0;; ++position) {
    i_lock_task(radar_lock);
    radar_crd* node = node_at(r, position);
    if (node == nullptr) {
      i_unlock_task(radar_lock, "_retrieve_lump");
      return;
    }
    if (node->use >= 0 && node->lump_pending == 0 && node->reso > 0 && node->lump_links == nullptr &&
        node->crd_url) {
      if (radar_crd* twin = _search_crd_path(r, node->crd_url->c_str())) {
        for (lump_crd* link = twin->lump_links; link != nullptr; link = link->next_in_crd)
          _insert_radar_lump(r, node, link->the_lump);
      } else {
        ++node->lump_pending;
        t_retrieve* item = new_item(server_key_of(*node->crd_url), *node->crd_url,
                                    node->object_url ? *node->object_url : radar_text(), r);
        ++r->loading_counts.count[kCounterLumpLists];
        insert_queue(&lump_que_1, &item->node, kInsertAlways);
      }
    }
    i_unlock_task(radar_lock, "_retrieve_lump");
  }
}

void free_t_retrieve(t_retrieve* item) {
  delete item->data;
  d_f_ree(item);
}
