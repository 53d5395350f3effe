// Sending beams: one worker per host takes that host's beams in turn,
// converts the request into each lump's coordinate system, keeps the lumps
// that meet it and sends their pmd-query forms as one remote request.
#include "viewer/radar/beam/beam.h"

#include "builtins/session/session_switch.h"
#include "host/interp/interp.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/report.h"
#include "runtime/url/url.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/routing/routing.h"

#include <algorithm>

namespace {

// When set, this function answers the beams in place of the remote session.
beam_remote_fn beam_remote = nullptr;

constexpr const char* kStatusFile = "db.pmd";
// How deep a reply's lists are walked: elements per reply.
constexpr int kReplyElementsMax = 1024;

// The request borrows the URL and the texts of the local strings, so they have to outlive the
// remote call. The body goes out both as the only form and as the place the request refers to.
qn_sexp* send_beam(int session, const url_t* url, qn_sexp* body) {
  if (beam_remote != nullptr) return beam_remote(session, url, body);
  radar_text agent = radar_ltext("qzpmd.get"), user = radar_ltext("user"), method = radar_ltext("Get");
  qnp_request request;
  request.env = Env0;
  request.url = url;
  request.agent = agent.c_str();
  request.user = user.c_str();
  request.method = method.c_str();
  request.forms = list(body);
  request.where = body;
  return realize_sexp(remote_session(session, request));
}

qn_sexp* sym(const char* name) { return n_get_symbol(name); }

// Builds (quote value), so that the evaluating side takes the value as data.
qn_sexp* quoted(qn_sexp* value) { return List(sym("quote"), value, kListEnd); }

// Rectangles are x0, y0, x1, y1 with the low corner first. Shared edges count: 0 0 1 1 and 1 0 2 1
// meet.
bool rects_meet(const float* a, const float* b) { return a[0] <= b[2] && a[2] >= b[0] && a[1] <= b[3] && a[3] >= b[1]; }

}  // namespace

void set_beam_remote(beam_remote_fn remote) { beam_remote = remote; }

// Cuts a trailing db.pmd from the lump's path: a/b/db.pmd becomes a/b/, and a bare db.pmd becomes
// empty, which serve_beam refuses as a path.
radar_text beam_db_path(const lump* l) {
  const radar_text suffix = radar_ltext(kStatusFile);
  radar_text path = l->path;
  if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
    path.resize(path.size() - suffix.size());
  return path;
}

// Rewrites rect, lo and hi in place from base coordinates to the lump's. Without a base, or when
// the lump is in the base system already, they stay as they are and the result is 0. An
// unavailable chain gives -1 and also leaves them untouched.
int beam_convert(int session, const l_char* base_url, const lump* l, float* rect, float* lo, float* hi) {
  const radar_text& target = l->crd_url.empty() ? l->name : l->crd_url;
  if (base_url == nullptr || target == base_url) return 0;
  mh* chain = resolve_mappath(session, base_url, target.c_str(), 5);
  if (chain == mh_unavailable()) return -1;
  const float x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
  const float mx = (x0 + x1) * 0.5f, my = (y0 + y1) * 0.5f;
  // The points run round the border, corners at even places and edge midpoints at odd ones. The
  // midpoints matter when a mapping bends an edge beyond its corners.
  qz_point points[8] = {{x0, y0}, {x0, my}, {x0, y1}, {mx, y1}, {x1, y1}, {x1, my}, {x1, y0}, {mx, y0}};
  float weights[8];
  // Both ends of the resolution range travel through one conversion: lo rides on the four corners,
  // hi on the four midpoints.
  for (int k = 0; k < 8; ++k) weights[k] = (k % 2 == 0) ? *lo : *hi;
  if (chain != nullptr) {
    map_from_flame(chain, points, weights, 8);
    free_mh(chain);
  }
  // Low above high (0 > -1) marks the box as empty, so the first point sets it and the origin does
  // not leak into the result.
  float out[4] = {0, 0, -1, -1};
  float out_lo = weights[0], out_hi = weights[0];
  for (int k = 0; k < 8; ++k) {
    if (out[0] > out[2]) {
      out[0] = out[2] = points[k].x;
      out[1] = out[3] = points[k].y;
    } else {
      out[0] = std::min(out[0], points[k].x);
      out[1] = std::min(out[1], points[k].y);
      out[2] = std::max(out[2], points[k].x);
      out[3] = std::max(out[3], points[k].y);
    }
    // The scale may differ from point to point, so the new range spans the eight converted values
    // instead of relying on one for each end.
    out_lo = std::min(out_lo, weights[k]);
    out_hi = std::max(out_hi, weights[k]);
  }
  for (int k = 0; k < 4; ++k) rect[k] = out[k];
  *lo = out_lo;
  *hi = out_hi;
  return 0;
}

// Builds (pmd-query "path" (quote ((x0 y0) (x1 y1))) lo hi qr). The symbol qr is bound by
// beam_request_body, so an element means nothing outside that body.
qn_sexp* pmd_query_element(const lump* l, const float* rect, float lo, float hi) {
  const l_char* ru = l->rect_unit.empty() ? nullptr : l->rect_unit.c_str();
  const l_char* vu = l->reso_unit.empty() ? nullptr : l->reso_unit.c_str();
  auto num = [](float v, const l_char* unit) { return get_floating(static_cast<double>(v), unit); };
  qn_sexp* corners = List(List(num(rect[0], ru), num(rect[1], ru), kListEnd),
                          List(num(rect[2], ru), num(rect[3], ru), kListEnd), kListEnd);
  const radar_text path = beam_db_path(l);
  return List(sym("pmd-query"), get_string(path.c_str()), quoted(corners), num(lo, vu), num(hi, vu), sym("qr"),
              kListEnd);
}

// Gives (Sequence () (Define qr (quote form)) (List element ...)). The form is sent once, however
// many lumps refer to it.
qn_sexp* beam_request_body(qn_sexp* form, qn_sexp* elements) {
  return List(sym("Sequence"), nullptr, List(sym("Define"), sym("qr"), quoted(form), kListEnd),
              cons(sym("List"), elements), kListEnd);
}

// Flattens the reply into one list of at most kBeamPairsMax pairs. Elements are taken from the
// last to the first, which undoes the reversal in serve_beam, while the pairs inside an element
// keep their order: ((p1 p2) (p3)) gives (p3 p1 p2).
qn_sexp* beam_reply_list(qn_sexp* reply) {
  // The reply's elements, last first, each a list of pairs.
  qn_sexp* elements[kReplyElementsMax];
  int count = 0;
  for (qn_sexp* cell = reply; get_type(cell) == SEXP_PAIR && count < kReplyElementsMax; cell = as_pair(cell)->cdr)
    elements[count++] = as_pair(cell)->car;
  qn_sexp* items[kBeamPairsMax];
  int taken = 0;
  for (int e = count - 1; e >= 0 && taken < kBeamPairsMax; --e) {
    qn_sexp* element = elements[e];
    if (get_type(element) != SEXP_PAIR || list_length(element) < 0) continue;
    for (qn_sexp* cell = element; get_type(cell) == SEXP_PAIR && taken < kBeamPairsMax; cell = as_pair(cell)->cdr)
      items[taken++] = as_pair(cell)->car;
  }
  return taken == 0 ? nullptr : list_of(items, taken);
}

void serve_beam(int session, beam_data* b) {
  radar* r = b->owner;
  i_lock_task(radar_lock);
  // A beam made for another base has its rectangle in the wrong coordinates, so it is dropped
  // before anything is sent.
  const bool stale = (r->state & kRadarDetaching) != 0 || r->base_url != b->base_url;
  i_unlock_task(radar_lock, "beam_task");
  if (stale || b->lumps == nullptr) return;
  GcScope scope("beam_task");
  url_t url{};
  const bool parsed = get_url2(&url, b->lumps->name.c_str()) == 0 && url.host != nullptr;
  if (parsed) {
    // The request goes to the first lump's URL with its directory replaced by the database path
    // and no file. The old parts are freed first, since free_url will only see the new ones.
    if (url.directory != nullptr) d_f_ree(url.directory);
    if (url.file != nullptr) d_f_ree(url.file);
    url.directory = ll_copy_str(beam_db_path(b->lumps).c_str());
    url.file = nullptr;
  }
  const l_char* base = b->base_url ? b->base_url->c_str() : nullptr;
  qn_sexp* elements = nullptr;
  for (lump* l = b->lumps; l != nullptr; l = l->next) {
    // Fresh copies for this lump, because beam_convert overwrites them and the next lump must
    // start from the beam's own values.
    float rect[4] = {b->rect[0], b->rect[1], b->rect[2], b->rect[3]};
    float lo = b->reso_lo, hi = b->reso_hi;
    if (beam_convert(session, base, l, rect, &lo, &hi) != 0) {
      log_printf(LOG_DEBUG, LOG_QZ, nullptr, "BEAM CONVERT ERR\n");
      continue;
    }
    if (!rects_meet(l->min_rect, rect)) {
      log_printf(LOG_DEBUG, LOG_QZ, nullptr, "CROSS_RECT_RECT ERR\n");
      continue;
    }
    // The ranges must overlap, and touching ends count: a lump of 1 to 4 meets a beam of 4 to 8.
    if (!(l->reso_lo <= hi && l->reso_hi >= lo)) {
      log_printf(LOG_DEBUG, LOG_QZ, nullptr, "RESO BORDER ERR %s %f %f - %f %f - %f %f\n", radar_bytes(l->name).c_str(),
                 static_cast<double>(l->reso_lo), static_cast<double>(l->reso_hi), static_cast<double>(hi),
                 static_cast<double>(lo), static_cast<double>(b->reso_hi), static_cast<double>(b->reso_lo));
      continue;
    }
    if (beam_db_path(l).empty()) {
      log_printf(LOG_DEBUG, LOG_QZ, nullptr, "DB PATH ERR\n");
      continue;
    }
    // In front: the elements go in the reverse order of the lumps.
    elements = cons(pmd_query_element(l, rect, lo, hi), elements);
  }
  if (elements == nullptr || !parsed) {
    free_url(&url);
    return;
  }
  qn_sexp* reply = send_beam(session, &url, beam_request_body(b->form, elements));
  free_url(&url);
  if (get_type(reply) == SEXP_ERROR) {
    // A failed beam yields no resource; the next loading pass asks again.
    log_printf(LOG_WARNING, LOG_QZ, nullptr, "access to lump: the beam to %s failed\n", radar_bytes(b->key).c_str());
    return;
  }
  qn_sexp* pairs = beam_reply_list(reply);
  if (pairs == nullptr) return;
  // The remote call ran without the lock, so the radar may have started detaching meanwhile.
  // insert_beam_to_resource checks that again under the lock.
  i_lock_task(radar_lock);
  insert_beam_to_resource(r, pairs, b->qt_id);
  i_unlock_task(radar_lock, "beam_task");
}

void beam_task(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  open_self_interpreter(Env0);
  // One session serves the beams this worker takes and is closed only after the queue key has been
  // released.
  int session = open_session(1);
  for (;;) {
    GcScope scope("beam_task");
    auto* item = reinterpret_cast<beam*>(delete_queue(queue, sq_key_cond, key, 0));
    if (item == nullptr) break;
    radar* r = item->data->owner;
    i_lock_task(radar_lock);
    // The counts fall when the beam is taken, not when it is answered, so they describe waiting
    // beams only.
    --r->loading_counts.count[kCounterQueued];
    --r->loading_counts.count[kCounterBeams];
    _call_indicate_event(r, 1);
    i_unlock_task(radar_lock, "beam_task");
    serve_beam(session, item->data);
    free_load_to_beam(item);
  }
  release_qkey(queue, key);
  d_f_ree(key);
  close_session(session);
  close_self_interpreter();
}
