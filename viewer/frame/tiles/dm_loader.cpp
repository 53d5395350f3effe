#include "viewer/frame/tiles/dm_loader.h"

#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "host/proxy_serverinfo.h"
#include "host/session/session_qnp.h"
#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/server_key.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/report.h"
#include "runtime/url/url.h"
#include "viewer/frame/tiles/dm_pipes.h"
#include "viewer/frame/tiles/dm_points.h"
#include "viewer/frame/tiles/dm_resource.h"
#include "viewer/frame/tiles/draw_matrix.h"
#include "viewer/frame/tiles/speed_mark.h"
#include "viewer/frame/tiles/tile_reply.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/entry/resource_ptr.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/sandbox/data_env.h"
#include "viewer/resource/vector/pdb_lock.h"
#include "viewer/resource/vector/vector_env.h"
#include "viewer/vector/draw_pass.h"
#include "viewer/vector/trailer_polygons.h"
#include "viewer/vector/vector_resource.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool g_started = false;
bool g_scan_done = false;
bool g_in_flight = false;
TID g_scan_task = nullptr;
dm_shown_check g_shown = nullptr;
std::int64_t g_last_look_ms = 0;
mem_purge g_purge;

std::string ascii(const l_char* text) {
  std::string out;
  for (const l_char* p = text; p != nullptr && *p != 0 && out.size() < 4096; ++p)
    out += *p > 0 && *p < 0x80 ? static_cast<char>(*p) : '?';
  return out;
}

std::string host_of(const resource_entry* resource) { return ascii(resource->target_url.host); }

// The pipes' key: the server and the agent, one per connection. A
// connection answers in turn, so one worker waits for its replies in
// order; replies of another connection of the same server (point data
// beside QN tiles) must not queue behind them, or a large answer the
// server is still writing on one holds the other up for minutes.
l_char* pipe_key(resource_entry* resource) {
  return get_server_key(&resource->target_url, resource->vector.kind == kVectorTil ? nullptr : LIT("qzpdbp"));
}

int speed_of(const draw_matrix* tile) { return get_si_daviri(host_of(tile->resource).c_str()); }

qn_sexp* form_of_text(const std::string& text) {
  stream* s = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  qn_sexp* forms = n_init_parse(s, "tile", "tile");
  qn_sexp* p = realize_sexp(forms);
  return get_type(p) == SEXP_PAIR ? as_pair(p)->car : nullptr;
}

// A tiled resource keeps data at level 0 alone: a tile above it is marked
// loaded and nothing is fetched; a level-0 tile is fetched whatever its
// ancestors, which are marked loaded on the way (they hold nothing), so
// that a view going straight to the finest level is not left waiting for
// ancestors no request fills.
bool til_fetches(draw_matrix* tile, dm_request_list* list) {
  if (list->level != 0) return false;
  i_lock_task(dm_lock);
  for (draw_matrix* a = tile->parent; a != nullptr; a = a->parent)
    a->flags = static_cast<std::int16_t>(a->flags | kDmLoaded);
  // The ancestors the list took are marked loaded already; the request
  // carries the tile alone.
  list->count = 1;
  list->top_level = 0;
  i_unlock_task(dm_lock, "dm_lock");
  return true;
}

// Sends the request of a wanted tile and hands it to the loading pipes;
// the scan task goes on to the next tile at once.
void load_dm(int session, draw_matrix* tile) {
  auto* r = new tile_request;
  i_lock_task(dm_lock);
  resource_entry* resource = tile->resource;
  const bool fetch = _list_request(tile, &r->list);
  const std::int32_t estimated = tile->estimated_seconds, split = tile->split_level;
  i_unlock_task(dm_lock, "dm_lock");
  if (!fetch) {
    ++dm_counts_to_update().skipped;
    delete r;
    return;
  }
  const int kind = resource->vector.kind;
  l_char* path_text = get_url_filepath(&resource->target_url);
  const std::string path = ascii(path_text);
  d_f_ree(path_text);
  std::string body;
  std::int32_t limit = -1;
  if (kind == kVectorTil) {
    if (!til_fetches(tile, &r->list)) {
      // Only level-0 tiles of a tiled resource hold data: a tile above
      // stays marked loaded, nothing is sent.
      ++dm_counts_to_update().skipped;
      delete r;
      return;
    }
    body = qn_tile_body(path, r->list.rect, resource->vector.tile_query == 'r' ? 'r' : 'c');
  } else {
    std::int32_t throughput = 0;
    const std::string host = host_of(resource);
    const int mark = get_si_daviri(host.c_str(), &throughput);
    if (mark != kSpeedNone && throughput > 16000) set_si_daviri(host.c_str(), 1, kSpeedFast);
    limit = point_request_limit(mark != kSpeedNone && throughput > 16000 ? kSpeedFast : mark, throughput, estimated,
                                split, r->list.top_level);
    body = point_tile_body(path, r->list.rect, r->list.top_level, r->list.level, limit);
  }
  GcScope scope("load_dm");
  qn_sexp* form = form_of_text(body);
  qnp_request request;
  request.env = Env0;
  request.url = &resource->target_url;
  request.agent = kind == kVectorTil ? nullptr : LIT("qzpdbp");
  request.user = LIT("user");
  request.method = LIT("Get");
  request.forms = List(form, kListEnd);
  ++dm_counts_to_update().requests;
  set_inc_status(resource, 1);
  r->sent_ms = dm_now_ms();
  r->reply = remote_session(session, request);
  r->resource = resource;
  r->requester = tile->requester;
  r->limit = limit;
  r->tile = tile;
  r->estimated_seconds = estimated;
  r->kind = kind == kVectorTil ? 3 : 2;
  r->host = host_of(resource);
  // The queue marks the reply from here on; until then this scope does.
  gc_set(r->reply, gc_qz_sexp);
  queue_tile_request(pipe_key(resource), r);
}

void dm_scan_task(void*) {
  g_scan_task = get_tid();
  log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "dm_scan_task %i\n", 0);
  open_self_interpreter(Env0);
  const int session = open_session(1);
  for (;;) {
    i_lock_task(dm_lock);
    if (scan_flag) {
      scan_flag = false;
      i_unlock_task(dm_lock, "dm_lock");
      dm_resource_scan();
      i_lock_task(dm_lock);
      g_scan_done = true;
      wakeup_task(&scan_flag);
      i_unlock_task(dm_lock, "dm_lock");
      continue;
    }
    draw_matrix* tile = get_next_dm(&speed_of);
    if (tile != nullptr) {
      g_in_flight = true;
      i_unlock_task(dm_lock, "dm_lock");
      load_dm(session, tile);
      g_in_flight = false;
      continue;
    }
    gc_check_empty("dm_scan_task", __LINE__);
    // While tiles exist the task looks every 2 seconds for resources no
    // frame shows any more: their tiles are freed.
    const bool look = g_shown != nullptr && dm_nos > 0;
    if (look) new_timeout(&dm_h, 2);
    i_sleep_task(&dm_h, dm_lock);
    i_unlock_task(dm_lock, "dm_lock");
    if (look) del_timeout(&dm_h);
    if (look && dm_now_ms() - g_last_look_ms >= 2000) {
      g_last_look_ms = dm_now_ms();
      dm_free_unshown();
    }
  }
}

int purge_check(std::int32_t* cost) { return dm_last_access(cost); }

}  // namespace

void init_draw_matrix() {
  if (g_started) return;
  g_started = true;
  // The speed marks live on the server-info table (made once).
  init_serverinfo();
  init_draw_matrix_ring();
  init_dm_pipes();
  install_tile_ids();
  create_task(&dm_scan_task, nullptr, 4, "dm_scan_task");
  g_purge.check = &purge_check;
  g_purge.purge = &dm_gc_obj;
  set_mem_purge(&g_purge);
  tile_want_hook = &want_tiles;
}

void want_tiles(resource_entry* resource, const qz_rect& rect, std::int32_t tile_level, std::int32_t requester,
                std::int32_t* missing) {
  if (!g_started || resource == nullptr) return;
  ++dm_resource_of(resource)->draw_counter;
  std::int32_t count = 0;
  // A server whose request out is more than 10 s off its estimate is
  // marked slow (its next requests are size tested) and its streaming
  // requests are aborted, their tiles to be asked again.
  l_char* key = pipe_key(resource);
  bool too_far = false;
  digging_matrix(&count, requester, resource, rect, tile_level,
                 [&](draw_matrix*) { too_far = too_far || dm_pending_too_far(key); });
  d_f_ree(key);
  if (too_far) {
    set_si_daviri(host_of(resource).c_str(), 1, kSpeedSlow);
    dm_abort_loading(false);
  }
  if (count > 0) {
    if (missing != nullptr) *missing += count;
    wakeup_task(&dm_h);
  }
}

void dm_gc_obj(std::int64_t) {
  if (!g_started) return;
  i_lock_task(dm_lock);
  scan_flag = true;
  g_scan_done = false;
  wakeup_task(&dm_h);
  // The scan task itself, or the apply stage holding the exclusive flag
  // the scan needs, would wait on itself: the scan runs later instead.
  if (get_tid() == g_scan_task || holds_exclusive()) {
    i_unlock_task(dm_lock, "dm_lock");
    return;
  }
  while (!g_scan_done) i_sleep_task(&scan_flag, dm_lock);
  i_unlock_task(dm_lock, "dm_lock");
}

int dm_last_access(std::int32_t* time) {
  *time = 0;
  if (dm_lock == nullptr) return -1;
  i_lock_task(dm_lock);
  int answer = -1;
  for (draw_matrix* t = dm_h.previous; t != nullptr && t != &dm_h; t = t->previous)
    if (t->parent_slot != nullptr) {
      *time = t->access_time;
      answer = 0;
      break;
    }
  i_unlock_task(dm_lock, "dm_lock");
  return answer;
}

void dm_resource_scan() {
  const std::int32_t target = dm_scan_target(dm_nos);
  log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "scan %i\n", target);
  ++dm_counts_to_update().scans;
  // Data streaming in would arrive for tiles about to go: let it land,
  // abort what is still coming, then keep the apply stage off while
  // points and objects are freed.
  while (dm_streaming_items() > 0) sleep_sec(1);
  dm_abort_loading(true);
  take_exclusive();
  dm_discard_to(target, &scan_dm_point_list);
  give_exclusive();
}

void set_dm_shown_check(dm_shown_check check) { g_shown = check; }

int dm_free_unshown() {
  if (g_shown == nullptr || dm_lock == nullptr) return 0;
  std::vector<resource_entry*> matrices;
  i_lock_task(dm_lock);
  for (const auto& [resource, record] : dm_resources())
    if (record.root != nullptr) matrices.push_back(resource);
  i_unlock_task(dm_lock, "dm_lock");
  int freed = 0;
  for (resource_entry* resource : matrices) {
    // The frame walk takes the frames' locks: dm_lock is not held here.
    if (g_shown(resource)) continue;
    take_exclusive();
    const bool gone = dm_free_resource_tiles(resource, &scan_dm_point_list);
    give_exclusive();
    if (!gone) continue;
    ++freed;
    ++dm_counts_to_update().unshown_freed;
    log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "tiles of an unshown resource freed\n");
  }
  return freed;
}

dm_loader_counts& dm_counts_to_update() {
  static dm_loader_counts counts;
  return counts;
}
const dm_loader_counts& dm_counts() { return dm_counts_to_update(); }

bool dm_loading_busy() {
  if (!g_started) return false;
  i_lock_task(dm_lock);
  bool busy = g_in_flight || dm_requests_out() > 0;
  for (draw_matrix* t = dm_h.next; !busy && t != &dm_h; t = t->next) busy = (t->flags & kDmWanted) != 0 && dm_fresh(t);
  i_unlock_task(dm_lock, "dm_lock");
  return busy;
}
