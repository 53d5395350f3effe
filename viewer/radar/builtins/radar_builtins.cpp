// The radar builtins: qv-insert-query, qv-set-query, qv-get-query,
// qv-delete-query, qv-zoom and qv-status.
#include "viewer/radar/builtins/radar_builtins.h"

#include "builtins/session/session_switch.h"
#include "lang/builtin/builtins.h"
#include "lang/builtin/support.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/report.h"
#include "runtime/url/url.h"
#include "viewer/frame/frame.h"
#include "viewer/radar/lump/lump.h"
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar_internal.h"
#include "viewer/radar/zoom/zoom.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/geometry/geometry_lists.h"
#include "viewer/resource/loader/loader.h"

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kErrTypeMismatch = 0x80030806;
constexpr std::uint32_t kErrNoObject = 0x80040501;
constexpr std::uint32_t kErrCannotJump = 0x80040503;

// Null until init_radar_builtins has run, which also uses it to run only once.
qnisp_env* the_env = nullptr;

// With with_form set, the offending form is added to the detail. Of the builtins here only
// qv-insert-query asks for that.
qn_sexp* type_missmatch(qn_sexp* form, const char* name, bool with_form) {
  qn_sexp* detail = with_form ? List(n_get_string("type missmatch"), form, kListEnd) : list(n_get_string("type missmatch"));
  return error_at(form, kErrTypeMismatch, name, detail);
}

bool headed_by_symbol(qn_sexp* value) {
  return get_type(value) == SEXP_PAIR && get_type(as_pair(value)->car) == SEXP_SYMBOL;
}

// Insert and set share the quoting and the reading of the form.
qn_sexp* put_query(qnisp_env* env, qn_sexp* form, qn_sym_field* attributes, const char* name, bool set) {
  radar* r = get_sf_rc_ptr(attributes);
  const l_char* type = get_sf_attribute(attributes, radar_ltext("type").c_str());
  // The argument is quoted here according to the type attribute. An error from the quoting goes
  // back to the caller unchanged.
  qn_sexp* quoted = qz_quote_trace(env, item(form, 1), type);
  if (get_type(quoted) == SEXP_ERROR) return quoted;
  // The form is checked before the radar, so a malformed query is reported even when there is no
  // frame. A good one without a frame gives 0.
  if (!headed_by_symbol(quoted)) return type_missmatch(form, name, !set);
  if (r == nullptr) return get_integer(0, nullptr);
  // The chain stays this function's to free, whichever of the two calls received it.
  query_thread* chain = sexp_to_q_thread(quoted);
  const int n = set ? rc_set_q_thread(r, chain) : rc_insert_q_thread(r, chain);
  free_query_thread(chain);
  return get_integer(n, nullptr);
}

QN_NATIVE(qv_is_insert_query) { return put_query(env, form, attributes, "qv-insert-query", false); }
QN_NATIVE(qv_is_set_query) { return put_query(env, form, attributes, "qv-set-query", true); }

QN_NATIVE(qv_is_get_query) {
  radar* r = get_sf_rc_ptr(attributes);
  if (r == nullptr) return nullptr;
  // The chain is freed before returning, so what goes into the result must be built from it in the
  // loop.
  query_thread* chain = rc_get_q_thread(r);
  std::vector<qn_sexp*> items;
  for (query_thread* t = chain; t != nullptr; t = t->next) {
    const std::string id = std::to_string(t->id);
    // The head is the symbol query carrying the thread's id as an attribute. That id is the number
    // qv-delete-query takes.
    qn_sexp* head = replace_attribute(n_get_symbol("query"), radar_ltext("id").c_str(), radar_ltext(id.c_str()).c_str());
    items.push_back(List(head, q_thread_to_sexp_1(t, 2), kListEnd));
  }
  free_query_thread(chain);
  return items.empty() ? nullptr : list_of(items.data(), static_cast<int>(items.size()));
}

QN_NATIVE(qv_is_delete_query) {
  qn_sexp* id = item(form, 1);
  if (get_type(id) != SEXP_INTEGER) return type_missmatch(form, "qv-delete-query", false);
  // Going through the unsigned type keeps the low 32 bits, so a negative id comes through as
  // itself.
  const auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(as_integer(id)->value));
  radar* r = get_sf_rc_ptr(attributes);
  if (r == nullptr) return nullptr;
  // Only an id the radar does not know is an error. A missing radar returned quietly above.
  if (rc_delete_q_thread(r, value) == -1)
    return error_at(form, kErrNoObject, "qv-delete-query",
                    List(n_get_string("no object id = "), n_get_integer(value, nullptr), kListEnd));
  return nullptr;
}

// Takes integers and floating values, ignoring any unit. On false, out is not written.
bool number_of(qn_sexp* value, float* out) {
  if (get_type(value) == SEXP_INTEGER) *out = static_cast<float>(as_integer(value)->value);
  else if (get_type(value) == SEXP_FLOATING) *out = static_cast<float>(as_floating(value)->value);
  else return false;
  return true;
}

// Takes a URL, then optionally a rectangle and an angle. The resource must load before the
// rectangle can be read, because its coordinates are interpreted in the resource's units.
QN_NATIVE(qv_zoom) {
  qn_sexp* url_value = item(form, 1);
  qn_sexp* rect_value = item(form, 2);
  qn_sexp* angle_value = item(form, 3);
  if (get_type(angle_value) == SEXP_ERROR) return angle_value;
  if (get_type(url_value) != SEXP_STRING) return type_missmatch(form, "qv-zoom", false);
  float angle = 0;
  // The length includes the head, so 4 means an angle was given. Without one the angle stays 0.
  if (list_length(form) >= 4 && !number_of(angle_value, &angle)) return type_missmatch(form, "qv-zoom", false);
  // The argument checks that need no resource come first, so their returns have no session to
  // close. From here on every return must close it.
  int session = open_session(1);
  url_t url{};
  resource_entry* resource = nullptr;
  if (get_url2(&url, as_string(url_value)->text) == 0) resource = load_resource(session, &url, 6);
  free_url(&url);
  if (resource == nullptr) {
    close_session(session);
    return error_msg_at(form, kErrCannotJump, "qv-zoom", "cannot jmp");
  }
  // The resource's own extent is the default view, used as it stands when the call names only a
  // URL.
  float rect[4] = {resource->minrect.x0, resource->minrect.y0, resource->minrect.x1, resource->minrect.y1};
  if (list_length(form) >= 3 && get_minrect(&resource->unit, rect, rect_value) != 0) {
    close_session(session);
    return type_missmatch(form, "qv-zoom", false);
  }
  log_printf(LOG_MESSAGE, LOG_QZ, nullptr, "QV_ZOOM (%f %f)-(%f %f)\n", static_cast<double>(rect[0]),
             static_cast<double>(rect[1]), static_cast<double>(rect[2]), static_cast<double>(rect[3]));
  rc_zoom(session, get_sf_rc_ptr(attributes), resource, rect[0], rect[1], rect[2], rect[3], angle);
  close_session(session);
  return nullptr;
}

// An empty unit is passed as null, which makes a plain number.
qn_sexp* with_unit(float v, const radar_text& unit) {
  return get_floating(static_cast<double>(v), unit.empty() ? nullptr : unit.c_str());
}

// Builds (status (lump "name" (pmd "path" ((x0 y0) (x1 y1)) lo hi)) ...), with the lump's own
// units on the numbers.
QN_NATIVE(qv_radar_status) {
  std::vector<qn_sexp*> items;
  // The lock is held for the whole walk, so that lump_list and the texts read from it stay put.
  i_lock_task(radar_lock);
  for (lump* l = lump_list; l != nullptr; l = l->next) {
    qn_sexp* corners = List(List(with_unit(l->min_rect[0], l->rect_unit), with_unit(l->min_rect[1], l->rect_unit), kListEnd),
                            List(with_unit(l->min_rect[2], l->rect_unit), with_unit(l->min_rect[3], l->rect_unit), kListEnd),
                            kListEnd);
    qn_sexp* pmd = List(n_get_symbol("pmd"), get_string(l->path.c_str()), corners, with_unit(l->reso_lo, l->reso_unit),
                        with_unit(l->reso_hi, l->reso_unit), kListEnd);
    items.push_back(List(n_get_symbol("lump"), get_string(l->name.c_str()), pmd, kListEnd));
  }
  i_unlock_task(radar_lock, "qv-status");
  // The list is newest first; the report gives the oldest first.
  qn_sexp* out = nullptr;
  for (qn_sexp* i : items) out = cons(i, out);
  return cons(n_get_symbol("status"), out);
}

}  // namespace

radar* get_sf_rc_ptr(qn_sym_field* attributes) {
  daviri_flame* frame = nullptr;
  if (const l_char* id = get_sf_attribute(attributes, radar_ltext("flame-id").c_str())) {
    const std::string text = radar_bytes(radar_text(id));
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a number: 12 is looked up, 12x is not. A bad or unknown id leaves
    // frame null and falls through to the default frame below.
    if (end != text.c_str() && *end == 0) frame = wf_get_qf_from_id(static_cast<std::int32_t>(value));
  }
  if (frame == nullptr) frame = wf_next_qf(nullptr, 3);
  return frame != nullptr ? static_cast<radar*>(frame->radar) : nullptr;
}

qnisp_env* radar_env() { return the_env; }

void init_radar_builtins() {
  if (the_env != nullptr) return;
  the_env = new_env(Env0);
  // The last two numbers bound the form's length, head included: 2 and 4 for qv-zoom allow one to
  // three arguments. Insert and set differ from the others in the first number, and they quote
  // their own argument in put_query.
  register_native(the_env, "qv-insert-query", &qv_is_insert_query, 0, nullptr, 2, 2);
  register_native(the_env, "qv-set-query", &qv_is_set_query, 0, nullptr, 2, 2);
  register_native(the_env, "qv-get-query", &qv_is_get_query, 1, nullptr, 1, 1);
  register_native(the_env, "qv-delete-query", &qv_is_delete_query, 1, nullptr, 2, 2);
  register_native(the_env, "qv-zoom", &qv_zoom, 1, nullptr, 2, 4);
  register_native(the_env, "qv-status", &qv_radar_status, 1, nullptr, 1, 1);
  set_env(Env0, radar_ltext("radar").c_str(), get_env(the_env));
  set_qv_sp_resource(6, the_env);
}
