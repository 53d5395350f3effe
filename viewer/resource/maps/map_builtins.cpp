#include "viewer/resource/maps/map_builtins.h"

#include "viewer/resource/builtins/resource_builtins.h"

#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/builtin/support.h"
#include "lang/ops/ops_numeric.h"
#include "runtime/system/panic.h"
#include "viewer/resource/entry/resource_ptr.h"
#include "viewer/resource/entry/root_tag.h"
#include "viewer/resource/geometry/geometry_lists.h"
#include "viewer/resource/maps/map.h"

#include <cmath>
#include <string>
#include <vector>

qnisp_env* map_tag_env = nullptr;
qnisp_env* map_resource_env = nullptr;

namespace {

constexpr std::uint32_t kErrUndefinedTag = 0x8004070C;
constexpr std::uint32_t kErrInvalidTriangle = 0x80040501;

std::vector<l_char> ltext(const char* text) {
  std::vector<l_char> out(text, text + std::char_traits<char>::length(text));
  out.push_back(0);
  return out;
}

qn_sexp* mismatch(const qn_sexp* form, const char* name) {
  return error_msg_at(form, kErrTypeMismatch, name, "type missmatch");
}

bool is_number(qn_sexp* v) {
  int type = get_type(v);
  return type == SEXP_INTEGER || type == SEXP_FLOATING;
}

// The current resource as a map entry, or the error to return.
resource_entry* current_map(qn_sexp** error, qnisp_env* env, qn_sexp* form, const char* name) {
  resource_entry* entry = get_resource_ptr(error, env, form);
  if (entry != nullptr && entry->type != kResourceMap) {
    *error = mismatch(form, name);
    return nullptr;
  }
  return entry;
}

// Evaluates an argument that must give an id string; the text is copied
// before anything else is evaluated.
qn_sexp* eval_id(std::vector<l_char>* id, qnisp_env* env, qn_sexp* form, int n, const char* name) {
  qn_sexp* value = eval(env, get_el(form, n));
  if (get_type(value) == SEXP_ERROR) return value;
  if (get_type(value) != SEXP_STRING) return mismatch(form, name);
  const l_char* text = as_string(value)->text;
  id->assign(text, text + l_strlen(text) + 1);
  return nullptr;
}

}  // namespace

qn_sexp* point_map(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  GcScope scope("point-map");
  qn_sexp* error = nullptr;
  resource_entry* map = current_map(&error, env, form, "point-map");
  if (map == nullptr) return error;
  std::vector<l_char> id;
  if (qn_sexp* failed = eval_id(&id, env, form, 1, "point-map")) return failed;
  qz_point ends[2];
  const c_unit* units[2] = {&map->map.source_unit, &map->map.destination_unit};
  for (int i = 0; i < 2; ++i) {
    qn_sexp* value = eval(env, get_el(form, 2 + i));
    if (get_type(value) == SEXP_ERROR) return value;
    // A unit of another dimension or a value that is not finite is as
    // wrong as an item of another type.
    if (list2qzpoint(&ends[i], units[i], value) != 0) return mismatch(form, "point-map");
  }
  if (map_add_point(map, id.data(), ends[0], ends[1]) != 0) return mismatch(form, "point-map");
  return nullptr;
}

qn_sexp* triangle_map(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  GcScope scope("triangle-map");
  qn_sexp* error = nullptr;
  resource_entry* map = current_map(&error, env, form, "triangle-map");
  if (map == nullptr) return error;
  std::vector<l_char> ids[3];
  for (int i = 0; i < 3; ++i)
    if (qn_sexp* failed = eval_id(&ids[i], env, form, 1 + i, "triangle-map")) return failed;
  switch (map_add_triangle(map, ids[0].data(), ids[1].data(), ids[2].data())) {
    case kMapBuilt:
      return nullptr;
    case kMapUndefinedPoint:
      return error_msg_at(form, kErrUndefinedTag, "triangle-map", "undefined tag");
    default:
      return error_msg_at(form, kErrInvalidTriangle, "triangle-map", "invalid triangle");
  }
}

qn_sexp* horizontal_affen(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  qn_sexp* error = nullptr;
  resource_entry* map = current_map(&error, env, form, "horizontal-affen");
  if (map == nullptr) return error;
  float m[4], offset[2];
  if (list2matrix(&error, m, get_el(form, 1), form, "horizontal-affen") != 0) return error;
  if (list2vector(&error, offset, get_el(form, 2), form, "horizontal-affen") != 0) return error;
  affen2d t{{offset[0], offset[1]}, m[0], m[1], m[2], m[3]};
  if (!point_is_finite(t.offset.x, t.offset.y) || !point_is_finite(t.m00, t.m01) || !point_is_finite(t.m10, t.m11))
    return mismatch(form, "horizontal-affen");
  // An outside transform without an inverse cannot serve the reverse way.
  if (map_set_horizontal_affen(map, t) != kMapBuilt)
    return error_msg_at(form, kErrInvalidParameter, "horizontal-affen", "invalid matrix");
  return nullptr;
}

qn_sexp* angle(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  GcScope scope("angle");
  qn_sexp* error = nullptr;
  resource_entry* map = current_map(&error, env, form, "angle");
  if (map == nullptr) return error;
  qn_sexp* value = eval(env, get_el(form, 1));
  if (get_type(value) == SEXP_ERROR) return value;
  if (!is_number(value)) return mismatch(form, "angle");
  float degrees = static_cast<float>(number_value(value));
  if (!std::isfinite(degrees)) return mismatch(form, "angle");
  // Without a control point there is nothing to turn about: the map stays
  // as it was.
  map_set_angle(map, degrees);
  return nullptr;
}

void add_map_tags(qnisp_env* env) {
  set_env(env, ltext("point-map").data(), get_func_prim(&point_map, 0, nullptr, 4, 4));
  set_env(env, ltext("triangle-map").data(), get_func_prim(&triangle_map, 0, nullptr, 4, 4));
  set_env(env, ltext("horizontal-affen").data(), get_func_prim(&horizontal_affen, 1, nullptr, 3, 3));
  set_env(env, ltext("angle").data(), get_func_prim(&angle, 0, nullptr, 2, 2));
}

// (qv-status) in the map type's env: (map . HEADER) for the current
// resource, or (map ERROR) when its header cannot be made.
qn_sexp* qv_map_status(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field* attributes, std::intptr_t) {
  GcScope scope("qv_map_status");
  resource_entry* entry = nullptr;
  qn_sexp* header = get_resource_status_header(&entry, env, form, attributes);
  qn_sexp* head = n_get_symbol("map");
  if (get_type(header) == SEXP_ERROR) return scope.keep(list(head, header, nullptr));
  return scope.keep(cons(head, header));
}

int draw_map(frame_context*, resource_entry*, draw_request*, const resource_ops*) {
  // A map only converts coordinates for the layers drawn over it.
  er_panic("draw_map(1)");
}

void init_map() {
  init_map_locks();
  if (map_resource_env != nullptr) return;
  GcScope scope("init_map");
  map_tag_env = new_env(nullptr);
  map_resource_env = new_env(Env0);
  add_map_tags(map_tag_env);
  register_native(map_resource_env, "qv-status", &qv_map_status, 1, nullptr, 1, 1);
  root_tag(map_resource_env, "map", map_tag_env);
  // Env0 keeps both alive: the map env by name, the tag env as the root
  // tag's bound environment.
  set_env(Env0, ltext("map").data(), get_env(map_resource_env));
  // The loader evaluates a map's data document in the map type's env.
  set_qv_resource(kResourceMap, map_resource_env);
}
