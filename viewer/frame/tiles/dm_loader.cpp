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
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/report.h"
#include "runtime/url/url.h"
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

namespace {

dm_loader_counts g_counts;
bool g_started = false;
bool g_scan_done = false;
bool g_in_flight = false;
mem_purge g_purge;

std::string ascii(const l_char* text) {
  std::string out;
  for (const l_char* p = text; p != nullptr && *p != 0 && out.size() < 4096; ++p)
    out += *p > 0 && *p < 0x80 ? static_cast<char>(*p) : '?';
  return out;
}

std::string host_of(const resource_entry* resource) { return ascii(resource->target_url.host); }

int speed_of(const draw_matrix* tile) { return get_si_daviri(host_of(tile->resource).c_str()); }

qn_sexp* form_of_text(const std::string& text) {
  stream* s = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  qn_sexp* forms = n_init_parse(s, "tile", "tile");
  qn_sexp* p = realize_sexp(forms);
  return get_type(p) == SEXP_PAIR ? as_pair(p)->car : nullptr;
}

// Waits for the exclusive load flag and takes it (under dm_lock).
void take_exclusive() {
  i_lock_task(dm_lock);
  while (dg_write_lock) i_sleep_task(&dg_write_lock, dm_lock);
  dg_write_lock = true;
  i_unlock_task(dm_lock, "dm_lock");
}

void give_exclusive() {
  i_lock_task(dm_lock);
  dg_write_lock = false;
  wakeup_task(&dg_write_lock);
  i_unlock_task(dm_lock, "dm_lock");
}

// Kind 2: every raw element of the payload is one trailer stream.
void apply_points(resource_entry* resource, qn_sexp* payload) {
  take_exclusive();
  if (lock_pdb_lock(resource, 0) == 0) {
    vector_store* store = vector_store_of(resource);
    qz_rect dirty = kEmptyRect;
    for (qn_sexp* cell = payload; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
      qn_sexp* raw = as_pair(cell)->car;
      if (get_type(raw) != SEXP_RAW) continue;
      trailer_parse parsed;
      if (!parse_trailer_stream(store, as_raw(raw)->data, static_cast<std::size_t>(as_raw(raw)->length), &parsed)) {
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
  give_exclusive();
}

// Kind 3: the last element of the reply is a vector document, evaluated
// in the resource's data environment (the vector tags and the pure
// builtins, with the resource bound): what a server sends never reaches
// files, processes or the top environments.
bool apply_qn_tile(resource_entry* resource, qn_sexp* reply) {
  qn_sexp* last = nullptr;
  for (qn_sexp* cell = reply; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) last = as_pair(cell)->car;
  if (last == nullptr) return false;
  take_exclusive();
  GcScope scope("apply_qn_tile");
  qnisp_env* env = data_env_for(resource);
  _reset_tile_id(resource);
  qn_sexp* value = eval(env, last);
  give_exclusive();
  if (is_error(value)) {
    log_printf(LOG_ERROR, LOG_QZ, nullptr, "eval ERROR TILE\n");
    return false;
  }
  if (vector_dirty_hook != nullptr) vector_dirty_hook(resource, resource->minrect);
  return true;
}

void load_dm(int session, draw_matrix* tile) {
  dm_request_list list;
  i_lock_task(dm_lock);
  resource_entry* resource = tile->resource;
  const bool fetch = _list_request(tile, &list);
  const std::int32_t estimated = tile->estimated_seconds, split = tile->split_level;
  i_unlock_task(dm_lock, "dm_lock");
  if (!fetch) {
    ++g_counts.skipped;
    return;
  }
  const int kind = resource->vector.kind;
  l_char* path_text = get_url_filepath(&resource->target_url);
  const std::string path = ascii(path_text);
  d_f_ree(path_text);
  std::string body;
  std::int32_t limit = -1;
  if (kind == kVectorTil) {
    if (list.level != 0 || list.top_level != 0) {
      // Only level-0 tiles of a tiled resource hold data.
      ++g_counts.skipped;
      return;
    }
    body = qn_tile_body(path, list.rect, resource->vector.tile_query == 'r' ? 'r' : 'c');
  } else {
    std::int32_t throughput = 0;
    const std::string host = host_of(resource);
    const int mark = get_si_daviri(host.c_str(), &throughput);
    if (mark != kSpeedNone && throughput > 16000) set_si_daviri(host.c_str(), 1, kSpeedFast);
    limit = point_request_limit(mark, throughput, estimated, split, list.top_level);
    body = point_tile_body(path, list.rect, list.top_level, list.level, limit);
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
  ++g_counts.requests;
  set_inc_status(resource, 1);
  const std::int32_t sent = get_ac_time();
  qn_sexp* reply = remote_session(session, request);
  // A reply more than 10 s away from its estimate marks the server slow:
  // its next requests are size tested.
  const std::int32_t took = get_ac_time() - sent;
  if (took - estimated > 10 || took - estimated < -10) set_si_daviri(host_of(resource).c_str(), 1, kSpeedSlow);
  // The reply holds the value of the one form sent.
  if (get_type(reply) == SEXP_PAIR && get_type(as_pair(reply)->cdr) == SEXP_NULL &&
      (get_type(as_pair(reply)->car) == SEXP_PAIR || get_type(as_pair(reply)->car) == SEXP_ERROR))
    reply = as_pair(reply)->car;
  qn_sexp* payload = nullptr;
  std::int64_t size = 0;
  const tile_outcome outcome = is_error(reply) ? tile_outcome::failed : classify_tile_reply(reply, kind, &payload, &size);
  if (is_error(reply)) log_printf(LOG_ERROR, LOG_QZ, nullptr, "pdbp get error \n");
  set_inc_status(resource, 0);
  if (outcome == tile_outcome::ok) {
    ++g_counts.ok;
    if (kind != kVectorTil) {
      apply_points(resource, payload);
      return;
    }
    if (apply_qn_tile(resource, payload)) return;
    ++g_counts.failed;
    i_lock_task(dm_lock);
    _unlist_request(list);
    i_unlock_task(dm_lock, "dm_lock");
    return;
  }
  i_lock_task(dm_lock);
  if (outcome == tile_outcome::too_large) {
    ++g_counts.large;
    log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "ERROR 3\n");
    tile->estimated_seconds = large_estimate(size, limit);
    tile->split_level = static_cast<std::int16_t>(list.top_level);
    tile->flags = static_cast<std::int16_t>(tile->flags | kDmWanted);
  } else {
    ++g_counts.failed;
  }
  // Failed and too large: every listed tile may be asked for again.
  _unlist_request(list);
  i_unlock_task(dm_lock, "dm_lock");
}

void dm_scan_task(void*) {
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
    i_sleep_task(&dm_h, dm_lock);
    i_unlock_task(dm_lock, "dm_lock");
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
  digging_matrix(&count, requester, resource, rect, tile_level);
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
  ++g_counts.scans;
  // The scan frees points and objects; the apply stage adds them: never
  // both at once.
  take_exclusive();
  dm_discard_to(target, nullptr);
  give_exclusive();
}

const dm_loader_counts& dm_counts() { return g_counts; }

bool dm_loading_busy() {
  if (!g_started) return false;
  i_lock_task(dm_lock);
  bool busy = g_in_flight;
  for (draw_matrix* t = dm_h.next; !busy && t != &dm_h; t = t->next) busy = (t->flags & kDmWanted) != 0 && dm_fresh(t);
  i_unlock_task(dm_lock, "dm_lock");
  return busy;
}
