/*
 * Defines three natives that list the resources a frame shows, list the coordinate resources no
 * frame shows, and fetch an image's raw bytes, each bound in an environment of its own. What
 * frames show is asked through the frame look-ups, and the bytes come through search_ri_org.
 * init_qv_resource_option has to run before the language can reach the natives through these
 * environments.
 */
#include "viewer/resource/status/status_envs.h"

#include "lang/builtin/support.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/status/frame_list.h"

#include <vector>

raw_image_fn search_ri_org = nullptr;

namespace {

constexpr std::uint32_t kFrameShown = 0x1 | 0x2;

// A decimal frame id of up to nine digits; -1 for any other text.
std::int32_t frame_id_of(const l_char* text) {
  if (text == nullptr || text[0] == 0) return -1;
  std::int32_t id = 0;
  for (int i = 0; text[i] != 0; ++i) {
    // Nine digits stay within the int32 range, as 999999999 is below 2147483647, so the sum cannot
    // overflow. A text such as 12a gives -1.
    if (text[i] < '0' || text[i] > '9' || i >= 9) return -1;
    id = id * 10 + (text[i] - '0');
  }
  return id;
}

// (HEAD (element . E) ...) of the entries in the given order.
qn_sexp* element_list(const char* head, const std::vector<resource_entry*>& entries) {
  qn_sexp* list = nullptr;
  // Walks backwards because cons puts each element in front.
  for (auto at = entries.rbegin(); at != entries.rend(); ++at)
    list = cons(cons(n_get_symbol("element"), get_resource_element(*at)), list);
  return cons(n_get_symbol(head), list);
}

qnisp_env* special_env(int id, const char* name, const char* builtin, qn_native_func native, int min, int max) {
  qnisp_env* env = new_env(Env0);
  register_native(env, builtin, native, 1, nullptr, min, max);
  set_qv_sp_resource(id, env);
  set_env(Env0, to_l_string(std_cm, name), get_env(env));
  return env;
}

}  // namespace

QN_NATIVE(qn_qv_indicated_status) {
  qv_frame* frame = nullptr;
  const std::int32_t id = frame_id_of(get_sf_attribute(attributes, LIT("flame-id")));
  if (id >= 0) frame = frame_by_id(id);
  // Also taken when the id names no frame, not just when no usable id was given.
  if (frame == nullptr) frame = frame_next(nullptr, kFrameShown);
  std::vector<resource_entry*> shown;
  for (int i = 0; frame != nullptr; ++i) {
    const std::int32_t layer = frame_layer(frame, i);
    // Id 0 ends the walk, whereas a layer without a resource is merely skipped.
    if (layer == 0) break;
    if (resource_entry* entry = frame_layer_resource(frame, layer)) shown.push_back(entry);
  }
  // Last layer first.
  return element_list("indicated", std::vector<resource_entry*>(shown.rbegin(), shown.rend()));
}

QN_NATIVE(qn_qv_hide_status) {
  std::vector<resource_entry*> hidden;
  _for_each_resource([&hidden](resource_entry* entry) {
    // The null frame asks about every frame. With no answers installed the look-up gives null, so
    // all coordinate resources are listed.
    if (entry->type == kResourceCoordinate && frame_showing(nullptr, entry) == nullptr) hidden.push_back(entry);
  });
  return element_list("hide", hidden);
}

QN_NATIVE(qn_qv_get_raw_image) {
  qn_sexp* url = item(form, 1);
  if (get_type(url) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "qv-get-raw-image", n_get_string("type missmatch"));
  std::int32_t length = -1;
  const void* bytes = search_ri_org != nullptr ? search_ri_org(&length, as_string(url)->text) : nullptr;
  // Null is the empty list to the caller. A length of 0 with non-null bytes still makes a raw
  // value.
  if (bytes == nullptr || length < 0) return nullptr;
  return get_raw(bytes, length);
}

void init_qv_resource_option() {
  static bool made = false;
  if (made) return;
  made = true;
  // The argument counts include the operator itself: (qv-status) is 1 and (qv-get-raw-image URL)
  // is 2.
  special_env(2, "indicated-coord", "qv-status", &qn_qv_indicated_status, 1, 1);
  special_env(3, "hide-coord", "qv-status", &qn_qv_hide_status, 1, 1);
  special_env(7, "raw-image", "qv-get-raw-image", &qn_qv_get_raw_image, 2, 2);
}

void qv_set_status_option(resource_entry* entry) { call_qv_event(entry->rid, "set-status"); }
