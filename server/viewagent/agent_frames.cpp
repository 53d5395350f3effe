#include "server/viewagent/agent_frames.h"

#include "host/interp/interp.h"
#include "lang/builtin/support.h"
#include "lang/heap/heap.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/gesture/click.h"
#include "viewer/frame/gesture/gestures.h"
#include "viewer/frame/gesture/lookups.h"
#include "viewer/frame/gesture/selection.h"
#include "viewer/frame/planes.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar.h"
#include "viewer/radar/status/loading_status.h"
#include "viewer/radar/switch/rc_warp.h"
#include "viewer/resource/builtins/builtin_support.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

// The id under which the agent keeps the frame (0: none).
std::int32_t frame_id(daviri_flame* f);

namespace {

std::map<std::int32_t, daviri_flame*>& frames() {
  static auto* table = new std::map<std::int32_t, daviri_flame*>;
  return *table;
}
// The connection each frame was opened on: its events go back there.
std::map<std::int32_t, std::uint32_t>& connections() {
  static auto* table = new std::map<std::int32_t, std::uint32_t>;
  return *table;
}
std::int32_t last_id = 0;
agent_event_fn event_hook = nullptr;
agent_indicate_fn indicate_hook = nullptr;
agent_log_fn log_hook = nullptr;
std::vector<l_char> url_prefix;

// The data block of the last redraw reply on each connection. A
// connection's requests are evaluated one after another, each only once
// the reply before it is written: when the next one comes, that block is
// garbage, and it goes back to the heap at once instead of with a
// collection (a viewer redrawing a whole frame would otherwise grow the
// agent's heap by a megabyte a frame and call for a collection every few
// frames). It is given back only while nothing has been swept or freed
// since the reply was made (the heap's reuse count unchanged), so that
// the value is surely still there.
struct sent_plane {
  qn_raw* raw = nullptr;
  unsigned char* data = nullptr;
  std::uint32_t epoch = 0;
};
std::map<std::uint32_t, sent_plane>& sent_planes() {
  static auto* table = new std::map<std::uint32_t, sent_plane>;
  return *table;
}
std::int64_t g_planes_given_back = 0;

void give_back_sent_plane() {
  const int connection = get_my_iid();
  if (connection <= 0) return;
  auto it = sent_planes().find(static_cast<std::uint32_t>(connection));
  if (it == sent_planes().end()) return;
  const sent_plane sent = it->second;
  sent_planes().erase(it);
  lock_mem();
  if (sent.epoch == mem_reuse_epoch && sent.raw->data == sent.data) {
    sent.raw->data = nullptr;
    sent.raw->length = 0;
    mfree(sent.data);
    ++g_planes_given_back;
  }
  unlock_mem();
}

// Remembers the reply's data block for the connection's next request.
void remember_sent_plane(qn_sexp* reply) {
  const int connection = get_my_iid();
  qn_sexp* bytes = get_el(reply, 3);
  if (connection <= 0 || get_type(bytes) != SEXP_RAW) return;
  // Blocks remembered before the last sweep or release can never be given
  // back: their records go, so that the table holds no more than the
  // connections that redrew since.
  for (auto it = sent_planes().begin(); it != sent_planes().end();)
    it = it->second.epoch != mem_reuse_epoch ? sent_planes().erase(it) : std::next(it);
  qn_raw* raw = as_raw(bytes);
  sent_planes()[static_cast<std::uint32_t>(connection)] = sent_plane{raw, raw->data, mem_reuse_epoch};
}

void note(const char* name, qn_sexp* form) {
  give_back_sent_plane();
  if (log_hook != nullptr) log_hook(name, form);
}

// Whether the agent may load the URL a viewer names: only below the data
// server it was started for (any, when none was given).
bool url_allowed(const l_char* url) {
  if (url_prefix.size() <= 1) return true;
  for (std::size_t i = 0; i + 1 < url_prefix.size(); ++i)
    if (url[i] != url_prefix[i]) return false;
  return true;
}

// Whether every URL thread of the chain names a URL the agent may load:
// a viewer's query makes the agent's radar fetch it.
bool chain_allowed(const query_thread* chain) {
  for (const query_thread* t = chain; t != nullptr; t = t->next)
    if (t->url && !url_allowed(t->url->c_str())) return false;
  return true;
}

qn_sexp* not_served(qn_sexp* form, const char* name) {
  return resource_builtins::detail_error(form, kErrInvalidParameter, name, {resource_builtins::text("not served here")});
}

void frame_event(daviri_flame*, int kind, void* data, std::intptr_t id) {
  if (event_hook != nullptr) event_hook(static_cast<std::int32_t>(id), kind, data);
}

void radar_event(radar_indicate* counters, void* id) {
  if (indicate_hook != nullptr) indicate_hook(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(id)), counters);
}

void forget_frame(std::int32_t id) {
  frames().erase(id);
  connections().erase(id);
}

// The frame the head's "flame-id" names, or null. A viewer whose session
// made a new connection reaches its frames through that one: the frame's
// events follow it there.
daviri_flame* named_frame(qn_sym_field* attributes) {
  const l_char* text = get_sf_attribute(attributes, LIT("flame-id"));
  if (text == nullptr) return nullptr;
  bool ok = false;
  const std::int64_t id = resource_builtins::read_i(text, &ok);
  if (!ok || id < INT32_MIN || id > INT32_MAX) return nullptr;
  daviri_flame* f = agent_frame(static_cast<std::int32_t>(id));
  const int connection = get_my_iid();
  if (f != nullptr && connection > 0) connections()[static_cast<std::int32_t>(id)] = static_cast<std::uint32_t>(connection);
  return f;
}

qn_sexp* no_frame(qn_sexp* form, const char* name) {
  return resource_builtins::detail_error(form, kErrInvalidParameter, name, {resource_builtins::text("no such frame")});
}

bool int_at(qn_sexp* form, int n, std::int32_t* out) {
  qn_sexp* v = item(form, n);
  if (get_type(v) == SEXP_INTEGER) {
    *out = static_cast<std::int32_t>(as_integer(v)->value);
    return true;
  }
  return false;
}

bool float_at(qn_sexp* form, int n, float* out) {
  qn_sexp* v = item(form, n);
  if (get_type(v) == SEXP_FLOATING) *out = static_cast<float>(as_floating(v)->value);
  else if (get_type(v) == SEXP_INTEGER) *out = static_cast<float>(as_integer(v)->value);
  else return false;
  return true;
}

qn_sexp* integer(std::int32_t v) { return n_get_integer(v, nullptr); }

qn_sexp* status_list(daviri_flame* f) {
  frame_status s;
  wf_init_status(&s);
  wf_status(f, &s);
  qn_sexp* list = qvstatus2list(&s.s);
  wf_free_status(&s);
  return list;
}

qn_sexp* mismatch(qn_sexp* form, const char* name) {
  return resource_builtins::detail_error(form, kErrTypeMismatch, name, {resource_builtins::text("type missmatch")});
}

radar* radar_of(daviri_flame* f) { return static_cast<radar*>(f->radar); }

#define AGENT_FRAME(name)                    \
  note(name, form);                          \
  daviri_flame* f = named_frame(attributes); \
  if (f == nullptr) return no_frame(form, name)

QN_NATIVE(qv_flame_open) {
  note("qv-flame-open", form);
  daviri_flame* f = wf_open();
  if (f == nullptr) return resource_builtins::detail_error(form, kErrInvalidParameter, "qv-flame-open", {});
  const std::int32_t id = ++last_id;
  frames()[id] = f;
  const int connection = get_my_iid();
  if (connection > 0) connections()[id] = static_cast<std::uint32_t>(connection);
  rc_set_indicate_event(radar_of(f), &radar_event, reinterpret_cast<void*>(static_cast<std::intptr_t>(id)));
  return integer(id);
}

QN_NATIVE(qv_flame_close) {
  AGENT_FRAME("qv-flame-close");
  forget_frame(frame_id(f));
  wf_close(f);
  return nullptr;
}

QN_NATIVE(qv_flame_status) {
  AGENT_FRAME("qv-flame-status");
  return status_list(f);
}

QN_NATIVE(qv_flame_set_status) {
  AGENT_FRAME("qv-flame-set-status");
  frame_status s;
  wf_init_status(&s);
  if (list2qvstatus(item(form, 1), &s.s) != 0) {
    wf_free_status(&s);
    return mismatch(form, "qv-flame-set-status");
  }
  // The agent's own event callback goes with every status a viewer sets
  // (a viewer's status carries none), and no widget here waits to be
  // ready: the frame loads at once. Opening sets nothing, so that the
  // frame's sequence numbers follow the viewer's own steps.
  s.s.flags |= kStatusCallback | kStatusOption;
  s.callback = &frame_event;
  s.callback_argument = frame_id(f);
  s.option = 1;
  const std::int32_t seq = wf_set_status(f, &s);
  wf_free_status(&s);
  return integer(seq);
}

QN_NATIVE(qv_flame_set_overlay) {
  AGENT_FRAME("qv-flame-set-overlay");
  qn_sexp* url = item(form, 1);
  std::int32_t value = 0, mask = 0;
  if (get_type(url) != SEXP_STRING || !int_at(form, 2, &value) || !int_at(form, 3, &mask))
    return mismatch(form, "qv-flame-set-overlay");
  return integer(wf_set_overlay(f, as_string(url)->text, static_cast<std::uint32_t>(value),
                                static_cast<std::uint32_t>(mask)));
}

QN_NATIVE(qv_flame_click) {
  AGENT_FRAME("qv-flame-click");
  std::int32_t x = 0, y = 0;
  if (!int_at(form, 1, &x) || !int_at(form, 2, &y)) return mismatch(form, "qv-flame-click");
  daviri_status status;
  wf_init_status(&status);
  daviri_plane plane;
  const std::int32_t seq = wf_click(f, &status, &plane, x, y);
  qn_sexp* reply = List(integer(seq), qvstatus2list(&status), plane_to_list(plane), kListEnd);
  wf_free_status(&status);
  return reply;
}

QN_NATIVE(qv_flame_zoom) {
  AGENT_FRAME("qv-flame-zoom");
  float factor = 0;
  if (!float_at(form, 1, &factor)) return mismatch(form, "qv-flame-zoom");
  return integer(wf_zoom(f, nullptr, factor));
}

QN_NATIVE(qv_flame_move) {
  AGENT_FRAME("qv-flame-move");
  std::int32_t c[4];
  for (int i = 0; i < 4; ++i)
    if (!int_at(form, i + 1, &c[i])) return mismatch(form, "qv-flame-move");
  return integer(wf_move(f, c[0], c[1], c[2], c[3]));
}

QN_NATIVE(qv_flame_rotate) {
  AGENT_FRAME("qv-flame-rotate");
  float c[4];
  for (int i = 0; i < 4; ++i)
    if (!float_at(form, i + 1, &c[i])) return mismatch(form, "qv-flame-rotate");
  return integer(wf_rotate(f, c[0], c[1], c[2], c[3]));
}

QN_NATIVE(qv_flame_redraw) {
  AGENT_FRAME("qv-flame-redraw");
  std::int32_t c[4];
  for (int i = 0; i < 4; ++i)
    if (!int_at(form, i + 1, &c[i])) return mismatch(form, "qv-flame-redraw");
  daviri_plane plane;
  const std::int32_t seq = wf_redraw(f, &plane, c[0], c[1], c[2], c[3]);
  if (seq == 0) return List(integer(0), kListEnd);
  qn_sexp* reply = plane_to_list(plane);
  remember_sent_plane(reply);
  return reply;
}

// (qv-flame-mark-redraw): the agent's own form beside the protocol's, for
// measuring: the whole frame is to be redrawn, so that the next redraw
// answers a full plane. Nothing is drawn or loaded by it.
QN_NATIVE(qv_flame_mark_redraw) {
  AGENT_FRAME("qv-flame-mark-redraw");
  wf_lock(f);
  const std::int32_t whole[4] = {0, 0, f->width, f->height};
  insert_redraw_r(f, whole);
  wf_unlock(f);
  return integer(0);
}

QN_NATIVE(qv_flame_point_status) {
  AGENT_FRAME("qv-flame-point-status");
  std::int32_t x = 0, y = 0;
  if (!int_at(form, 1, &x) || !int_at(form, 2, &y)) return mismatch(form, "qv-flame-point-status");
  daviri_status status;
  wf_init_status(&status);
  wf_indicate(f, &status, x, y, 0);
  qn_sexp* reply = qvstatus2list(&status);
  wf_free_status(&status);
  return reply;
}

QN_NATIVE(qv_flame_purge_select) {
  AGENT_FRAME("qv-flame-purge-select");
  return integer(wf_purge_select(f));
}

QN_NATIVE(qv_flame_radar_get_query) {
  AGENT_FRAME("qv-flame-radar-get-query");
  query_thread* chain = rc_get_q_thread(radar_of(f));
  qn_sexp* reply = q_thread_to_sexp(chain, 2);
  free_query_thread(chain);
  return reply;
}

template <int (*op)(radar*, query_thread*)>
qn_sexp* query_op(qn_sexp* form, qn_sym_field* attributes, const char* name) {
  AGENT_FRAME(name);
  query_thread* chain = sexp_to_q_thread(item(form, 1));
  if (chain == nullptr) return mismatch(form, name);
  if (!chain_allowed(chain)) {
    free_query_thread(chain);
    return not_served(form, name);
  }
  const int answer = op(radar_of(f), chain);
  free_query_thread(chain);
  return integer(answer);
}

QN_NATIVE(qv_flame_radar_set_query) {
  return query_op<&rc_set_q_thread>(form, attributes, "qv-flame-radar-set-query");
}
QN_NATIVE(qv_flame_radar_replace_query) {
  return query_op<&rc_replace_q_thread>(form, attributes, "qv-flame-radar-replace-query");
}

QN_NATIVE(qv_flame_radar_insert_query) {
  AGENT_FRAME("qv-flame-radar-insert-query");
  query_thread* chain = sexp_to_q_thread(item(form, 1));
  if (chain == nullptr) return mismatch(form, "qv-flame-radar-insert-query");
  if (!chain_allowed(chain)) {
    free_query_thread(chain);
    return not_served(form, "qv-flame-radar-insert-query");
  }
  const int n = rc_insert_q_thread(radar_of(f), chain);
  std::vector<qn_sexp*> items{integer(n)};
  for (query_thread* t = chain; t != nullptr; t = t->next) items.push_back(integer(t->id));
  qn_sexp* ids = list_of(items.data(), static_cast<int>(items.size()));
  free_query_thread(chain);
  return ids;
}

QN_NATIVE(qv_flame_radar_delete_query) {
  AGENT_FRAME("qv-flame-radar-delete-query");
  std::int32_t id = 0;
  if (!int_at(form, 1, &id)) return mismatch(form, "qv-flame-radar-delete-query");
  return integer(rc_delete_q_thread(radar_of(f), id));
}

bool floats_of(qn_sexp* list, float* out, int n) {
  for (int i = 0; i < n; ++i) {
    qn_sexp* v = get_el(list, i);
    if (get_type(v) == SEXP_FLOATING) out[i] = static_cast<float>(as_floating(v)->value);
    else if (get_type(v) == SEXP_INTEGER) out[i] = static_cast<float>(as_integer(v)->value);
    else return false;
  }
  return true;
}

QN_NATIVE(qv_flame_radar_warp) {
  AGENT_FRAME("qv-flame-radar-warp");
  std::int32_t kind = 0;
  float resolution = 0, angle = 0;
  qn_sexp* target = item(form, 6);
  if (!int_at(form, 1, &kind) || !float_at(form, 4, &resolution) || !float_at(form, 5, &angle) ||
      get_type(target) != SEXP_STRING)
    return mismatch(form, "qv-flame-radar-warp");
  if (!url_allowed(as_string(target)->text))
    return resource_builtins::detail_error(form, kErrInvalidParameter, "qv-flame-radar-warp",
                                           {resource_builtins::text("not served here"), target});
  float rect[4], point[2];
  const bool has_rect = floats_of(get_el(item(form, 2), 0), rect, 2) && floats_of(get_el(item(form, 2), 1), rect + 2, 2);
  const bool has_point = floats_of(item(form, 3), point, 2);
  return integer(rc_warp(radar_of(f), kind, has_rect ? rect : nullptr, has_point ? point : nullptr, resolution, angle,
                         as_string(target)->text));
}

qn_sexp* item_of(const char* name, std::initializer_list<std::int32_t> values) {
  std::vector<qn_sexp*> items{n_get_symbol(name)};
  for (std::int32_t v : values) items.push_back(integer(v));
  return list_of(items.data(), static_cast<int>(items.size()));
}

QN_NATIVE(qv_flame_loading_status) {
  AGENT_FRAME("qv-flame-loading-status");
  loading_status l;
  radar* r = radar_of(f);
  if (get_rc_loading_status(r, &l) < 0)
    return resource_builtins::detail_error(form, kErrInvalidParameter, "qv-flame-loading-status", {});
  const std::int32_t* c = l.counters;
  qn_sexp* rc = List(n_get_symbol("rc"), item_of("status", {l.state}),
                     item_of("search-loading", {(l.busy & 0x80) != 0}),
                     item_of("layer-management", {(l.busy & 0x40) != 0}),
                     item_of("change-base-coord", {(l.busy & 0x20) != 0}), item_of("beam", {rc_beam_count(r)}),
                     item_of("loading-res", {c[0], c[1], c[2], c[3], c[4], c[5], c[6]}),
                     item_of("ready_res", {c[7], c[8], c[9], c[10], c[11], c[12], c[13]}),
                     item_of("load-to-beam", {c[14]}), item_of("beam-to-resource", {c[15]}),
                     item_of("retrieve1", {c[16]}), item_of("retrieve2", {c[17]}), kListEnd);
  frame_status s;
  wf_init_status(&s);
  wf_status(f, &s);
  qn_sexp* wf = List(n_get_symbol("wf"), item_of("draw", {(s.busy & 0x80) != 0}),
                     item_of("exit", {(s.busy & 0x40) != 0}), item_of("load-structure", {(s.busy & 0x20) != 0}),
                     item_of("dirty", {(s.busy & 0x10) != 0}), item_of("data-request", {s.data_requests}),
                     item_of("indicate-request", {s.info_requests}), item_of("indicate", {s.info_tasks}),
                     item_of("raw-image-request", {s.image_fetches}), kListEnd);
  wf_free_status(&s);
  return List(rc, wf, kListEnd);
}

}  // namespace

std::int32_t frame_id(daviri_flame* f) {
  for (const auto& [id, frame] : frames())
    if (frame == f) return id;
  return 0;
}

daviri_flame* agent_frame(std::int32_t id) {
  auto it = frames().find(id);
  return it != frames().end() ? it->second : nullptr;
}

std::uint32_t agent_frame_connection(std::int32_t id) {
  auto it = connections().find(id);
  return it != connections().end() ? it->second : 0;
}

void close_agent_frames() {
  for (auto& [id, f] : frames()) wf_close(f);
  frames().clear();
  connections().clear();
}

void log_agent_form(const char* name, qn_sexp* form) { note(name, form); }

void set_agent_event_hook(agent_event_fn fn) { event_hook = fn; }
std::int64_t agent_planes_given_back() { return g_planes_given_back; }
void set_agent_indicate_hook(agent_indicate_fn fn) { indicate_hook = fn; }
void set_agent_log_hook(agent_log_fn fn) { log_hook = fn; }
void set_agent_url_prefix(const l_char* prefix) {
  url_prefix.clear();
  for (const l_char* p = prefix; p != nullptr && *p != 0; ++p) url_prefix.push_back(*p);
  url_prefix.push_back(0);
}

qn_sexp* plane_to_list(const daviri_plane& plane) {
  const std::size_t bytes = plane.pixels.size() * 4;
  // Every byte of the block is copied over: it is not cleared first.
  lock_mem();
  void* block = mmalloc_uncleared(static_cast<std::int64_t>(bytes), &gc_text);
  if (bytes > 0) std::memcpy(block, plane.pixels.data(), bytes);
  qn_sexp* raw = get_raw_set_data(block, static_cast<std::int32_t>(bytes));
  unlock_mem();
  return List(integer(plane.sequence),
              List(integer(plane.x0), integer(plane.y0), integer(plane.x1), integer(plane.y1), kListEnd),
              n_get_string("raw"), raw, kListEnd);
}

void bind_agent_frame_builtins(qnisp_env* env) {
  struct entry {
    const char* name;
    qn_native_func fn;
    int min, max;
  };
  const entry table[] = {
      {"qv-flame-open", &qv_flame_open, 1, 1},
      {"qv-flame-close", &qv_flame_close, 1, 1},
      {"qv-flame-status", &qv_flame_status, 1, 1},
      {"qv-flame-set-status", &qv_flame_set_status, 2, 2},
      {"qv-flame-set-overlay", &qv_flame_set_overlay, 4, 4},
      {"qv-flame-click", &qv_flame_click, 3, 3},
      {"qv-flame-zoom", &qv_flame_zoom, 2, 2},
      {"qv-flame-move", &qv_flame_move, 5, 5},
      {"qv-flame-rotate", &qv_flame_rotate, 5, 5},
      {"qv-flame-redraw", &qv_flame_redraw, 5, 5},
      {"qv-flame-point-status", &qv_flame_point_status, 3, 3},
      {"qv-flame-mark-redraw", &qv_flame_mark_redraw, 1, 1},
      {"qv-flame-purge-select", &qv_flame_purge_select, 1, 1},
      {"qv-flame-radar-get-query", &qv_flame_radar_get_query, 1, 1},
      {"qv-flame-radar-set-query", &qv_flame_radar_set_query, 2, 2},
      {"qv-flame-radar-replace-query", &qv_flame_radar_replace_query, 2, 2},
      {"qv-flame-radar-insert-query", &qv_flame_radar_insert_query, 2, 2},
      {"qv-flame-radar-delete-query", &qv_flame_radar_delete_query, 2, 2},
      {"qv-flame-radar-warp", &qv_flame_radar_warp, 7, 7},
      {"qv-flame-loading-status", &qv_flame_loading_status, 1, 1},
  };
  for (const entry& e : table) {
    // The warp's rectangle and point travel as bare lists: its items are
    // taken as they stand, not evaluated.
    const int evaluated = e.fn == &qv_flame_radar_warp ? 0 : 1;
    register_native(env, e.name, e.fn, evaluated, nullptr, e.min, e.max);
  }
}
