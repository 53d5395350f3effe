// The coordinate environment: qv-c-link, the coordinate's qv-status and
// qv-set-status, and the root tag "coordinate" with its tags "initial",
// "button-action" and "relation".
#include "viewer/resource/coordinate/qv_coordinate.h"

#include "lang/builtin/support.h"
#include "runtime/memory/d_alloc.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/entry/resource_ptr.h"
#include "viewer/resource/entry/root_tag.h"
#include "viewer/resource/registry/registry.h"

#include <utility>

// Both stay null until init_coordinate runs, which takes a set coordinate_env as the sign that its
// work is done.
qnisp_env* coordinate_env = nullptr;
qnisp_env* coordinate_tag_env = nullptr;

namespace {

constexpr std::uint32_t kErrInvalid = 0x80040503;
constexpr std::uint32_t kErrMismatch = 0x80030806;

// Builds an error located at the given form, with one or two strings as its items; a null second
// string is left out of the list.
qn_sexp* detail(const qn_sexp* where, std::uint32_t code, const char* function, const char* first,
                const char* second = nullptr) {
  qn_sexp* items = second != nullptr ? list(n_get_string(first), n_get_string(second)) : list(n_get_string(first));
  return error_at(where, code, function, items);
}

// A missing attribute arrives as null and equals no literal, so callers may compare without
// testing first.
bool text_is(const l_char* text, const char* literal) { return text != nullptr && l_strcmp(text, LIT(literal)) == 0; }

// The value of the last attribute of that name (a later one overrides).
const l_char* last_attribute(qn_sym_field* attributes, const char* name) {
  const l_char* found = nullptr;
  for (qn_sym_field* f = attributes; f != nullptr; f = f->next)
    if (text_is(f->name, name)) found = f->value;
  return found;
}

resource_entry* current(qn_sexp** error, qnisp_env* env, qn_sexp* form) {
  return get_resource_ptr(error, env, form);
}

// Fills one ring of the current coordinate from the index list in the form's first argument.
// Without a type attribute, or with "children", the list is read as a children index; "parents"
// selects the other loader. The attribute is judged before the resource type, so a bad word is
// reported even on a resource of another kind. Success returns null, whatever number of records
// was accepted.
QN_NATIVE(qv_c_link) {
  qn_sexp* error = nullptr;
  resource_entry* entry = current(&error, env, form);
  if (entry == nullptr) return error;
  const l_char* type = last_attribute(attributes, "type");
  bool parents = false;
  if (type != nullptr && !text_is(type, "children")) {
    if (!text_is(type, "parents")) return detail(form, kErrInvalid, "qv:c:link", "invalid parameter", "attribute(type)");
    parents = true;
  }
  if (entry->type != kResourceCoordinate) return detail(form, kErrInvalid, "qv:c:link", "invalid resource type");
  qn_sexp* index = item(form, 1);
  if (parents)
    load_parents(entry, index);
  else
    load_children(entry, index);
  return nullptr;
}

// The end of a link as loaded: the link's own pointer, else the entry the
// registry holds for its URL (the frames fill the pointers in only as
// they load the ends; a script that loaded one shows it too).
resource_entry* loaded_end(resource_entry* end, const url_t* url, int type) {
  if (end != nullptr) return end;
  resource_entry* found = search_resource_by_entry(url);
  // An entry registered under the URL but of another type counts as not loaded.
  return found != nullptr && found->type == type ? found : nullptr;
}

// (element (map . M) (src . S) (dest . D)) of every link whose map is
// loaded, the ring's last link first; an end not loaded is left out.
qn_sexp* get_map_list(const c_link* head) {
  qn_sexp* result = nullptr;
  for (const c_link* link = head->next; link != head; link = link->next) {
    resource_entry* map = loaded_end(link->map, &link->map_url, kResourceMap);
    if (map == nullptr) continue;
    resource_entry* source = loaded_end(link->source, &link->source_url, kResourceCoordinate);
    resource_entry* destination = loaded_end(link->destination, &link->destination_url, kResourceCoordinate);
    qn_sexp* parts = nullptr;
    // Each cons puts its pair in front, so the parts are added in reverse to come out as map, src,
    // dest.
    if (destination != nullptr) parts = cons(cons(n_get_symbol("dest"), get_resource_element(destination)), parts);
    if (source != nullptr) parts = cons(cons(n_get_symbol("src"), get_resource_element(source)), parts);
    parts = cons(cons(n_get_symbol("map"), get_resource_element(map)), parts);
    result = cons(cons(n_get_symbol("element"), parts), result);
  }
  return result;
}

// Appends a parents list and a children list to the common status header and puts the symbol
// coordinate at the front. A ring without loaded maps still gives its symbol, with nothing after
// it.
QN_NATIVE(qv_coord_status) {
  resource_entry* entry = nullptr;
  qn_sexp* header = get_resource_status_header(&entry, env, form, attributes);
  // The entry starts as null and is read only after the header has proved not to be an error.
  if (get_type(header) == SEXP_ERROR) return header;
  if (entry->type != kResourceCoordinate) return detail(form, kErrInvalid, "qv-status", "invalid resource type");
  qn_sexp* parents = cons(n_get_symbol("parents"), get_map_list(&entry->coordinate.parents));
  qn_sexp* children = cons(n_get_symbol("children"), get_map_list(&entry->coordinate.children));
  return cons(n_get_symbol("coordinate"), append(header, list(parents, children)));
}

// Clears both indicate bits before setting the new one, so on and auto are not left set together;
// off passes 0. A null entry is accepted because a link's source pointer stays null until that end
// is filled in.
void apply_indicate(resource_entry* entry, std::uint32_t bits) {
  if (entry == nullptr) return;
  entry->flags = (entry->flags & ~(kEntryIndicateOn | kEntryIndicateAuto)) | bits;
}

// A null mode keeps the present name. Otherwise the entry gets its own copy and the old one is
// freed, so the attribute's text need not outlive the call.
void set_mode(resource_entry* entry, const l_char* mode) {
  if (mode == nullptr) return;
  if (entry->coordinate.mode != nullptr) d_f_ree(entry->coordinate.mode);
  entry->coordinate.mode = ll_copy_str(mode);
}

void raise_set_status(resource_entry* entry) { call_qv_event(entry->rid, "set-status"); }

}  // namespace

// Sets the indicate bits on the coordinate, on the sources of its children links, or on both, as
// the target attribute selects. Words and types are checked before anything changes. Only the
// branches that touch the coordinate itself also store the mode; "listed" and "object" ignore it.
QN_NATIVE(qv_set_status_coordinate) {
  qn_sexp* error = nullptr;
  resource_entry* entry = current(&error, env, form);
  if (entry == nullptr) return error;
  const l_char* indicate = get_sf_attribute(attributes, LIT("indicate"));
  // Without an indicate attribute the call does nothing, even when a mode is given, and the
  // resource type is not checked.
  if (indicate == nullptr) return nullptr;
  std::uint32_t bits;
  if (text_is(indicate, "on"))
    bits = kEntryIndicateOn;
  else if (text_is(indicate, "auto"))
    bits = kEntryIndicateAuto;
  else if (text_is(indicate, "off"))
    bits = 0;
  else
    return detail(form, kErrInvalid, "qv-set-status", "invalid parameter", "indicate");
  if (entry->type != kResourceCoordinate) return detail(form, kErrInvalid, "qv-set-status", "invalid resource type");
  const l_char* mode = get_sf_attribute(attributes, LIT("mode"));
  const l_char* target = get_sf_attribute(attributes, LIT("target"));
  bool has_urls = get_type(cdr(form)) == SEXP_PAIR;
  // No target and no URLs means the coordinate alone. URLs without a target are handled like
  // "listed" below.
  if (target == nullptr && !has_urls) {
    apply_indicate(entry, bits);
    set_mode(entry, mode);
    raise_set_status(entry);
    return nullptr;
  }
  c_link* children = &entry->coordinate.children;
  if (target == nullptr || text_is(target, "listed")) {
    // Every argument is checked before any bit changes.
    for (qn_sexp* cell = cdr(form); get_type(cell) == SEXP_PAIR; cell = cdr(cell))
      if (get_type(car(cell)) != SEXP_STRING) return error_msg_at(car(cell), kErrMismatch, "qv-set-status", "type missmatch");
    // The listed URLs may be relative; each is composed against the coordinate's own URL before
    // the look-up.
    const l_char* base = get_url_str2(&entry->entry_url);
    for (qn_sexp* cell = cdr(form); get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
      l_char* composed = compose_url(base, as_string(car(cell))->text);
      if (composed == nullptr) continue;
      // Starts zeroed because free_url below runs whether or not the text parsed.
      url_t url{};
      if (get_url2(&url, composed) == 0)
        if (c_link* link = get_mapping(entry, &url)) apply_indicate(link->source, bits);
      free_url(&url);
      d_f_ree(composed);
    }
    raise_set_status(entry);
  } else if (text_is(target, "all")) {
    // Here the coordinate and the source of each children link change, with one event for the
    // whole set.
    apply_indicate(entry, bits);
    set_mode(entry, mode);
    for (c_link* at = children->next; at != children; at = at->next) apply_indicate(at->source, bits);
    raise_set_status(entry);
  } else if (text_is(target, "object")) {
    for (c_link* at = children->next; at != children; at = at->next) apply_indicate(at->source, bits);
    raise_set_status(entry);
  } else if (text_is(target, "self")) {
    // Same change as the form without target and URLs, but this branch raises no event.
    apply_indicate(entry, bits);
    set_mode(entry, mode);
  } else {
    return detail(form, kErrInvalid, "qv-set-status", "invalid parameter", "target");
  }
  return nullptr;
}

namespace {

// Keeps the tag's body list itself, without copying or evaluating it. A later tag replaces the
// earlier one, and on a resource that is not a coordinate the tag is ignored without an error.
QN_NATIVE(qv_initial) {
  qn_sexp* error = nullptr;
  resource_entry* entry = current(&error, env, form);
  if (entry == nullptr) return error;
  if (entry->type == kResourceCoordinate) entry->coordinate.initial_forms = cdr(form);
  return nullptr;
}

// Works like qv_initial with a field of its own, so the two bodies do not displace each other.
QN_NATIVE(qv_button_action) {
  qn_sexp* error = nullptr;
  resource_entry* entry = current(&error, env, form);
  if (entry == nullptr) return error;
  if (entry->type == kResourceCoordinate) entry->coordinate.button_action_forms = cdr(form);
  return nullptr;
}

QN_NATIVE(qv_relation) {
  qn_sexp* error = nullptr;
  resource_entry* entry = current(&error, env, form);
  if (entry == nullptr) return error;
  if (entry->type != kResourceCoordinate) return nullptr;
  coordinate_data& data = entry->coordinate;
  // Each attribute is handled separately: one that is given replaces its old text, which is freed
  // first, and one that is absent leaves the stored text alone. A tag with only "master" therefore
  // keeps an earlier slave.
  for (auto [name, text] : {std::pair{"master", &data.master}, std::pair{"slave", &data.slave}}) {
    const l_char* given = get_sf_attribute(attributes, LIT(name));
    if (given == nullptr) continue;
    if (*text != nullptr) d_f_ree(*text);
    *text = ll_copy_str(given);
  }
  return nullptr;
}

}  // namespace

// Creates the environments, fills them and then ties them to the coordinate resource type. Later
// calls return at once, so the natives are registered a single time.
void init_coordinate() {
  if (coordinate_env != nullptr) return;
  GcScope scope("init_coordinate");
  coordinate_tag_env = new_env(nullptr);
  coordinate_env = new_env(Env0);
  register_native(coordinate_env, "qv-c-link", &qv_c_link, 1, nullptr, 2, 2);
  register_native(coordinate_env, "qv-status", &qv_coord_status, 1, nullptr, 1, 1);
  register_native(coordinate_env, "qv-set-status", &qv_set_status_coordinate, 1, nullptr, 1, 255);
  set_default_env(coordinate_env, get_func_prim(&qz_null_func, 0, nullptr, 1, 255));
  register_native(coordinate_tag_env, "initial", &qv_initial, 0, nullptr, 1, 255);
  register_native(coordinate_tag_env, "button-action", &qv_button_action, 0, nullptr, 1, 255);
  register_native(coordinate_tag_env, "relation", &qv_relation, 1, nullptr, 1, 1);
  // The tag environment has to exist before this line, which binds it to the root tag.
  root_tag(coordinate_env, "coordinate", coordinate_tag_env);
  set_qv_resource(kResourceCoordinate, coordinate_env);
  // Env0 keeps both alive: the coordinate env by name, the tag env as the
  // root tag's bound environment.
  set_env(Env0, LIT("coordinate"), get_env(coordinate_env));
  gc_qv_type_values[kResourceCoordinate] = &gc_qv_coordinate;
}
