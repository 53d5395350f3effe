#include "viewer/frame/tiles/dm_pipes.h"

#include "host/interp/interp.h"
#include "host/session/session_qnp.h"
#include "lang/builtin/support.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/report.h"
#include "host/proxy_serverinfo.h"
#include "viewer/frame/tiles/dm_loader.h"
#include "viewer/frame/tiles/dm_points.h"
#include "viewer/frame/tiles/dm_resource.h"
#include "viewer/frame/tiles/speed_mark.h"
#include "viewer/frame/tiles/tile_reply.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/sandbox/data_env.h"
#include "viewer/resource/vector/pdb_lock.h"
#include "viewer/vector/trailer_polygons.h"
#include "viewer/vector/vector_resource.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace {

SYS_QUEUE dm_pipe0, dm_pipe1, dm_pipe2;

// One queue item: the header, then the request it carries.
struct tile_load_item {
  queue_node header;
  tile_request* request;
};

tile_load_item* item_of(queue_node* node) { return reinterpret_cast<tile_load_item*>(node); }

// The request whose data stage 2 is streaming in, per server key.
struct server_load_entry {
  qn_sexp* pending = nullptr;
  std::int32_t estimated_seconds = 0;
  std::int64_t start = 0;  // seconds of the runtime clock; 0 none
  bool abort_asked = false;
};
std::map<std::basic_string<l_char>, server_load_entry>& tlist() {
  static auto* entries = new std::map<std::basic_string<l_char>, server_load_entry>;
  return *entries;
}

// When each server's previous reply came (stage 1 waits for them in turn).
std::map<std::basic_string<l_char>, std::int64_t>& last_reply_ms() {
  static auto* times = new std::map<std::basic_string<l_char>, std::int64_t>;
  return *times;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int g_out = 0;        // requests queued and not yet done with
int g_streaming = 0;  // items stage 2 has taken
TID g_exclusive_holder = 0;

void gc_dm_t(queue_node* node) { gc_qz_sexp(item_of(node)->request->reply); }
void gc_get_dm_t(queue_node* node) {
  if (item_of(node)->request->reply != nullptr) gc_set(item_of(node)->request->reply, gc_qz_sexp);
}

void setup(SYS_QUEUE* queue, task_func worker, int priority, int key_limit) {
  *queue = SYS_QUEUE{};
  queue->lock = &queue_lock_for_gc;
  queue->flags = kQueueFifo;
  queue->mark = gc_dm_t;
  queue->delete_hook = gc_get_dm_t;
  queue->key_func = worker;
  queue->key_task_priority = priority;
  queue->key_limit = key_limit;
  setup_queue(queue);
}

// The request is done with: its tiles leave the flight, the item goes.
void finish(tile_load_item* item) {
  tile_request* r = item->request;
  i_lock_task(dm_lock);
  for (int i = 0; i < r->list.count; ++i)
    r->list.tiles[i]->flags = static_cast<std::int16_t>(r->list.tiles[i]->flags & ~kDmInFlight);
  --g_out;
  wakeup_task(&g_out);
  i_unlock_task(dm_lock, "dm_lock");
  delete r;
  d_f_ree(item->header.key);
  d_f_ree(item);
}

void unlist(tile_request* r) {
  i_lock_task(dm_lock);
  _unlist_request(r->list);
  i_unlock_task(dm_lock, "dm_lock");
}

// The frame of every worker: claim a key, serve its items in order, give
// the key back when none is left.
template <typename Serve>
void worker(SYS_QUEUE* queue, const char* name, Serve&& serve) {
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  open_self_interpreter(Env0);
  for (;;) {
    GcScope scope(name);
    auto* item = item_of(delete_queue(queue, sq_key_cond, key, 0));
    if (item == nullptr) break;
    serve(item);
  }
  close_self_interpreter();
  release_qkey(queue, key);
  d_f_ree(key);
}

void pass_on(SYS_QUEUE* next, tile_load_item* item) { insert_queue(next, &item->header, kInsertOrWait); }

// Stage 1: wait for the reply and look at it.
void dm_loading_task0(void* queue) {
  worker(static_cast<SYS_QUEUE*>(queue), "dm_loading_task0", [](tile_load_item* item) {
    tile_request* r = item->request;
    qn_sexp* payload = nullptr;
    get_type(r->reply);  // waits for the answer
    std::int64_t& previous = last_reply_ms()[item->header.key];
    const std::int64_t now = dm_now_ms();
    r->took_ms = now - std::max(previous, r->sent_ms);
    previous = now;
    const tile_stage1 outcome = dm_check_reply(r, r->reply, &payload);
    dm_loader_counts& counts = dm_counts_to_update();
    if (outcome == tile_stage1::go_on) ++counts.ok;
    if (outcome == tile_stage1::too_large) ++counts.large;
    if (outcome == tile_stage1::failed) ++counts.failed;
    if (outcome != tile_stage1::go_on) {
      finish(item);
      return;
    }
    r->reply = payload;
    pass_on(&dm_pipe1, item);
  });
}

// Stage 2: stream the data in. Walking the payload to its end waits for
// all of it; an end other than the empty list is a transfer that broke or
// was aborted.
void dm_loading_task2(void* queue) {
  worker(static_cast<SYS_QUEUE*>(queue), "dm_loading_task2", [](tile_load_item* item) {
    tile_request* r = item->request;
    const std::basic_string<l_char> key = item->header.key;
    i_lock_task(dm_lock);
    server_load_entry& e = tlist()[key];
    e.pending = r->reply;
    e.start = now_seconds();
    e.estimated_seconds = r->estimated_seconds;
    e.abort_asked = false;
    ++g_streaming;
    i_unlock_task(dm_lock, "dm_lock");
    const std::int64_t walk_start = dm_now_ms();
    qn_sexp* cell = r->reply;
    while (get_type(cell) == SEXP_PAIR) cell = as_pair(cell)->cdr;
    r->took_ms += dm_now_ms() - walk_start;
    i_lock_task(dm_lock);
    --g_streaming;
    e.pending = nullptr;
    e.start = 0;
    wakeup_task(&e);
    i_unlock_task(dm_lock, "dm_lock");
    if (get_type(cell) != SEXP_NULL) {
      log_printf(LOG_ERROR, LOG_QZ, nullptr, "ERROR 2\n");
      unlist(r);
      finish(item);
      return;
    }
    if (r->kind == 2) {
      std::int64_t bytes = 0;
      for (qn_sexp* c = r->reply; get_type(c) == SEXP_PAIR; c = as_pair(c)->cdr)
        if (get_type(as_pair(c)->car) == SEXP_RAW) bytes += as_raw(as_pair(c)->car)->length;
      dm_learn_speed(r->host, bytes, r->took_ms, r->estimated_seconds);
    }
    pass_on(&dm_pipe2, item);
  });
}

// Kind 2: every raw element of the payload is one trailer stream; each
// new point is filed by its tile, so that discarding the tile frees it.
void apply_points(tile_request* r) {
  resource_entry* resource = r->resource;
  if (lock_pdb_lock(resource, 0) != 0) return;
  vector_store* store = vector_store_of(resource);
  qz_rect dirty = kEmptyRect;
  for (qn_sexp* cell = r->reply; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* raw = as_pair(cell)->car;
    if (get_type(raw) != SEXP_RAW) continue;
    trailer_parse parsed;
    // dm_lock (after the pdb lock, as the collector's order has it)
    // keeps the tree still while points look their tiles up.
    i_lock_task(dm_lock);
    const bool inflated =
        parse_trailer_stream(store, as_raw(raw)->data, static_cast<std::size_t>(as_raw(raw)->length), &parsed,
                             [&](object_point* p) { file_tile_point(resource, r->tile, p); });
    i_unlock_task(dm_lock, "dm_lock");
    if (!inflated) {
      log_printf(LOG_ERROR, LOG_QZ, nullptr, "tile trailer does not inflate\n");
      continue;
    }
    if (!rect_is_empty(parsed.dirty)) {
      dirty.x0 = rect_is_empty(dirty) ? parsed.dirty.x0 : std::min(dirty.x0, parsed.dirty.x0);
      dirty.y0 = rect_is_empty(dirty) ? parsed.dirty.y0 : std::min(dirty.y0, parsed.dirty.y0);
      dirty.x1 = rect_is_empty(dirty) ? parsed.dirty.x1 : std::max(dirty.x1, parsed.dirty.x1);
      dirty.y1 = rect_is_empty(dirty) ? parsed.dirty.y1 : std::max(dirty.y1, parsed.dirty.y1);
    }
  }
  unlock_pdb_lock(resource);
  if (!rect_is_empty(dirty) && vector_dirty_hook != nullptr) vector_dirty_hook(resource, dirty);
}

// Kind 3: the last element of the reply is a vector document, evaluated
// in the resource's data environment (the vector tags and the pure
// builtins, with the resource bound): what a server sends never reaches
// files, processes or the top environments. Its codes go through a fresh
// tile-id map.
bool apply_qn_tile(tile_request* r) {
  qn_sexp* last = nullptr;
  for (qn_sexp* cell = r->reply; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) last = as_pair(cell)->car;
  if (last == nullptr) return false;
  qnisp_env* env = data_env_for(r->resource);
  dm_resource* record = dm_resource_of(r->resource);
  if (lock_pdb_lock(r->resource, 0) == 0) {
    _reset_tile_id(r->resource);
    record->applying = r->tile;
    unlock_pdb_lock(r->resource);
  }
  qn_sexp* value = eval(env, last);
  record->applying = nullptr;
  if (is_error(value)) {
    set_init_status_error(r->resource, value);
    log_printf(LOG_ERROR, LOG_QZ, nullptr, "eval ERROR TILE\n");
    return false;
  }
  if (vector_dirty_hook != nullptr) vector_dirty_hook(r->resource, r->resource->minrect);
  return true;
}

// Stage 3: apply the data, apart from the scan.
void dm_loading_task1(void* queue) {
  worker(static_cast<SYS_QUEUE*>(queue), "dm_loading_task1", [](tile_load_item* item) {
    tile_request* r = item->request;
    take_exclusive();
    bool applied = true;
    if (r->kind == 3)
      applied = apply_qn_tile(r);
    else
      apply_points(r);
    give_exclusive();
    if (applied) ++dm_counts_to_update().applied;
    // A tile that failed to evaluate stays unloaded, to be asked again.
    if (!applied) {
      ++dm_counts_to_update().failed;
      unlist(r);
    }
    finish(item);
  });
}

}  // namespace

void init_dm_pipes() {
  static bool made = false;
  if (made) return;
  made = true;
  setup(&dm_pipe0, &dm_loading_task0, 4, 5);
  setup(&dm_pipe1, &dm_loading_task2, 4, 10);
  setup(&dm_pipe2, &dm_loading_task1, 2, 10);
}

void queue_tile_request(l_char* server_key, tile_request* request) {
  i_lock_task(dm_lock);
  for (int i = 0; i < request->list.count; ++i)
    request->list.tiles[i]->flags = static_cast<std::int16_t>(request->list.tiles[i]->flags | kDmInFlight);
  ++g_out;
  i_unlock_task(dm_lock, "dm_lock");
  auto* item = item_of(new_queue_node(sizeof(tile_load_item)));
  item->header.key = server_key;
  item->request = request;
  insert_queue(&dm_pipe0, &item->header, kInsertOrWait);
}

tile_stage1 dm_check_reply(tile_request* r, qn_sexp* reply, qn_sexp** payload) {
  *payload = nullptr;
  tile_stage1 outcome = tile_stage1::failed;
  std::int64_t size = 0;
  const int type = get_type(reply);  // waits for the answer
  if (type == SEXP_ERROR) {
    log_printf(LOG_ERROR, LOG_QZ, nullptr, "pdbp get error ");
    set_inc_status_error(r->resource, reply);
  } else if (type == SEXP_NULL) {
    set_inc_status(r->resource, 0);
    log_printf(LOG_ERROR, LOG_QZ, nullptr, "ERROR 4\n");
  } else if (type != SEXP_PAIR) {
    set_inc_status_error(r->resource, error_msg_at(nullptr, 0x80030806, "Get(pdbp)", "server return invalid type data"));
    log_printf(LOG_ERROR, LOG_QZ, nullptr, "pdbp get: type missmatch return\n");
  } else {
    set_inc_status(r->resource, 0);
    // The reply holds the value of the one form sent.
    if (get_type(as_pair(reply)->cdr) == SEXP_NULL && get_type(as_pair(reply)->car) == SEXP_PAIR)
      reply = as_pair(reply)->car;
    switch (classify_tile_reply(reply, r->kind, payload, &size)) {
      case tile_outcome::ok:
        outcome = tile_stage1::go_on;
        break;
      case tile_outcome::too_large:
        outcome = tile_stage1::too_large;
        log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "ERROR 3\n");
        break;
      case tile_outcome::failed:
        break;
    }
  }
  if (outcome == tile_stage1::go_on) return outcome;
  i_lock_task(dm_lock);
  if (outcome == tile_stage1::too_large) {
    r->tile->estimated_seconds = large_estimate(size, r->limit);
    r->tile->split_level = static_cast<std::int16_t>(r->list.top_level);
    r->tile->flags = static_cast<std::int16_t>(r->tile->flags | kDmWanted);
  }
  // Failed and too large: every listed tile may be asked for again.
  _unlist_request(r->list);
  i_unlock_task(dm_lock, "dm_lock");
  return outcome;
}

int dm_requests_out() { return g_out; }

int dm_streaming_items() { return dm_pipe1.count + g_streaming; }

void dm_abort_loading(bool wait) {
  i_lock_task(dm_lock);
  for (auto& [key, e] : tlist()) {
    if (e.pending == nullptr) continue;
    if (!e.abort_asked) {
      e.abort_asked = true;
      qn_sexp* pending = e.pending;
      i_unlock_task(dm_lock, "dm_lock");
      aboat_session(pending);
      i_lock_task(dm_lock);
    }
    while (wait && e.pending != nullptr) i_sleep_task(&e, dm_lock);
  }
  i_unlock_task(dm_lock, "dm_lock");
}

bool dm_pending_too_far(const l_char* server_key) {
  auto it = tlist().find(server_key);
  if (it == tlist().end() || it->second.pending == nullptr || it->second.start == 0) return false;
  const std::int64_t d = it->second.estimated_seconds + it->second.start - now_seconds();
  return d < -10 || d > 10;
}

void take_exclusive() {
  i_lock_task(dm_lock);
  while (dg_write_lock) i_sleep_task(&dg_write_lock, dm_lock);
  dg_write_lock = true;
  g_exclusive_holder = get_tid();
  i_unlock_task(dm_lock, "dm_lock");
}

void give_exclusive() {
  i_lock_task(dm_lock);
  dg_write_lock = false;
  g_exclusive_holder = 0;
  wakeup_task(&dg_write_lock);
  i_unlock_task(dm_lock, "dm_lock");
}

bool holds_exclusive() { return dg_write_lock && g_exclusive_holder == get_tid(); }

std::int64_t dm_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void dm_learn_speed(const std::string& host, std::int64_t bytes, std::int64_t ms, std::int32_t estimated_seconds) {
  if (host.empty() || bytes <= 0) return;
  const std::int64_t rate = bytes * 1000 / std::max<std::int64_t>(ms, 1);
  serverinfo request{};
  request.flags = SI_HOST_NAME | SI_THROUGHPUT;
  request.host_name = const_cast<char*>(host.c_str());
  // The table makes an entry only for an address: a host given as one
  // brings it (a named host is learnt once the resolver has entered it).
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
    request.flags |= SI_ADDRESS;
    request.address = ntohl(address.s_addr);
  }
  request.throughput = static_cast<std::int32_t>(std::min<std::int64_t>(rate, INT32_MAX));
  set_serverinfo(&request, SI_MODE_SMOOTH_FALL, ~0u);
  set_si_daviri(host.c_str(), 0, 0);
  const std::int64_t late = ms / 1000 - estimated_seconds;
  if (late > 10 || late < -10) set_si_daviri(host.c_str(), 1, kSpeedSlow);
}

void gc_dm() {
  for (auto& [key, e] : tlist()) gc_qz_sexp(e.pending);
}
