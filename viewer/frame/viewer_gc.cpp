/*
 * Binds two viewer builtins and ties the viewer into the collector and the tile loading. Both
 * builtins answer an argument of the wrong type with an error value before they act, so a bad call
 * moves no frame and sets no resolution; both read resolutions through one helper that yields dots
 * a metre. The go-to hands its results to a replaceable function pointer, while the setter writes
 * one field of a resource. The collector part must be installed only once, because it chains onto
 * the root function it replaces.
 */
#include "viewer/frame/viewer_gc.h"

#include "lang/builtin/support.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/units/units.h"
#include "runtime/system/report.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/gesture/gestures.h"
#include "viewer/frame/shown_resources.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/frame/tiles/dm_loader.h"
#include "viewer/frame/tiles/dm_pipes.h"
#include "viewer/frame/tiles/draw_matrix.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/entry/resource_ptr.h"
#include "viewer/resource/geometry/geometry_lists.h"

#include <cmath>
#include <cstdlib>
#include <string>

std::int32_t (*qv_goto_point_target)(daviri_flame*, const l_char*, float, float, float, float) = &wf_goto_point;

namespace {

qn_sexp* type_error(qn_sexp* where, const char* name, qn_sexp* detail) {
  return error_at(where, kErrTypeMismatch, name, detail);
}

// A number with its unit as a resolution in dots a metre; false for a
// value that is no number or whose unit does not convert.
bool resolution_of(qn_sexp* value, qnisp_env* env, double* out) {
  const l_char* unit = nullptr;
  if (get_type(value) == SEXP_INTEGER) {
    *out = static_cast<double>(as_integer(value)->value);
    unit = as_integer(value)->unit;
  } else if (get_type(value) == SEXP_FLOATING) {
    *out = as_floating(value)->value;
    unit = as_floating(value)->unit;
  } else {
    return false;
  }
  // A bare number counts as dots a metre already, so 4000 stays 4000; a unit is converted through
  // the environment's units, and a nonzero status rejects the value.
  if (unit != nullptr && unit[0] != 0) {
    int status = 0;
    *out = conv_unit(&status, get_uenv(env), *out, unit, LIT("dot/m"));
    if (status != 0) return false;
  }
  // Infinity and NaN are refused here; zero and negative numbers pass.
  return std::isfinite(*out);
}

// The frame of the form: the new or open one named by flame-id, else the
// first new or open frame.
daviri_flame* goto_frame(qn_sym_field* attributes) {
  const l_char* id = get_sf_attribute(attributes, LIT("flame-id"));
  if (id != nullptr) {
    std::string digits;
    // At most 12 characters are read, and all of them must form the number: "12" looks up frame
    // 12, while "12a" leaves the a unread and falls through to the first new or open frame.
    for (const l_char* p = id; *p != 0 && digits.size() < 12; ++p) digits += static_cast<char>(*p);
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (!digits.empty() && end != nullptr && *end == 0) {
      daviri_flame* frame = wf_get_qf_from_id(static_cast<std::int32_t>(value));
      if (frame != nullptr && (frame->status & (kFrameNew | kFrameOpen)) != 0) return frame;
    }
  }
  return wf_next_qf(nullptr, kFrameNew | kFrameOpen);
}

QN_NATIVE(qv_goto_point) {
  log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "** get_goto_point **\n");
  daviri_flame* frame = goto_frame(attributes);
  // Without a frame the form ends before any argument is evaluated.
  if (frame == nullptr) return nullptr;
  GcScope scope("qv_goto_point");
  qn_sexp* url = eval(env, item(form, 1));
  if (is_error(url)) return url;
  if (get_type(url) != SEXP_STRING) return type_error(form, "goto-point", list(n_get_string("type missmatch")));
  // The URL's text is used only after three more evaluations, which may collect, so the scope
  // holds it. The later arguments are copied into plain numbers before the next evaluation and
  // need no hold.
  gc_set(url, &gc_qz_sexp);
  qn_sexp* point = eval(env, item(form, 2));
  if (is_error(point)) return point;
  float xy[2];
  if (get_type(point) != SEXP_PAIR || list_length(point) != 2 || get_qzpoint(nullptr, xy, point) != 0)
    return type_error(form, "goto-point", list(n_get_string("type missmatch")));
  qn_sexp* angle = eval(env, item(form, 3));
  if (is_error(angle)) return angle;
  double a = 0;
  if (get_type(angle) == SEXP_INTEGER) a = static_cast<double>(as_integer(angle)->value);
  else if (get_type(angle) == SEXP_FLOATING) a = as_floating(angle)->value;
  else return type_error(form, "goto-point", list(n_get_string("type missmatch")));
  qn_sexp* resolution = eval(env, item(form, 4));
  if (is_error(resolution)) return resolution;
  double r = 0;
  if (!resolution_of(resolution, env, &r)) return type_error(form, "goto-point", list(n_get_string("type missmatch")));
  qv_goto_point_target(frame, as_string(url)->text, xy[0], xy[1], static_cast<float>(a), static_cast<float>(r));
  return nullptr;
}

QN_NATIVE(qv_set_visible_resolution) {
  qn_sexp* error = nullptr;
  resource_entry* resource = get_resource_ptr(&error, env, form);
  if (resource == nullptr) return error;
  double r = 0;
  // The unit is converted with Env0, not the calling environment; a refused value leaves the old
  // visible_low in place.
  if (!resolution_of(item(form, 1), Env0, &r))
    return type_error(form, "set-visible-resolution", list(n_get_string("resolution"), n_get_string("type missmatch")));
  resource->visible_low = static_cast<float>(r);
  return nullptr;
}

// The tile loading's replies: those in the pipes' queues are marked by
// the queues, the one each server is streaming in here.
gc_hook g_previous_viewer_root = nullptr;
void viewer_gc_root() {
  // The slot holds one function, so the one it held before is called from here; otherwise its
  // values would go unmarked.
  if (g_previous_viewer_root != nullptr) g_previous_viewer_root();
  gc_dm();
}

}  // namespace

void init_viewer_gc() {
  // A second run would fetch viewer_gc_root itself as the previous root, and marking would then
  // call itself without end.
  static bool installed = false;
  if (installed) return;
  installed = true;
  gc_set_view_lock(gc_view_lock_slot::drawing, &dm_lock);
  g_previous_viewer_root = gc_get_root(gc_root::viewer);
  gc_set_root(gc_root::viewer, &viewer_gc_root);
  // The tiles of a resource go when the last frame showing it closes;
  // wanted tiles stay fresh for the frames' whole redraw spiral.
  set_dm_shown_check(&frame_shows_resource);
  dm_spiral_source = &spiral_count;
}

void init_qv_goto_point(qnisp_env* env) { register_native(env, "qv-goto-point", &qv_goto_point, 0, nullptr, 5, 5); }

void init_set_visible_resolution(qnisp_env* env) {
  register_native(env, "set-visible-resolution", &qv_set_visible_resolution, 1, nullptr, 2, 2);
}
