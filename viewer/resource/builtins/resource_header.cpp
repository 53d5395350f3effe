/*
 * Moves a resource's meta form into its entry and builds the lists that scripts read back from
 * that entry. Accepting a meta sets up the unit, walks the elements for rectangle, stamp and
 * resolution, and then replaces the stored meta and bibliography before both statuses return to
 * idle. The unit has to come first because the rectangle and resolution are read against it. On
 * the reading side, bibliography items are looked up in the list built at acceptance, and the
 * status header combines the entry's URLs, statuses, indicate flags and meta.
 */
#include "viewer/resource/builtins/resource_header.h"

#include "lang/units/units.h"
#include "runtime/charcode/code_manager.h"
#include "viewer/resource/builtins/builtin_support.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/entry/resource_ptr.h"
#include "viewer/resource/geometry/geometry_lists.h"
#include "runtime/system/panic.h"
#include "viewer/resource/registry/registry.h"

#include <vector>

using namespace resource_builtins;

// An optional hook, skipped while null. It runs ahead of the element walk, so the unit it leaves
// in the entry is the one used there.
meta_unit_setup_fn meta_unit_setup = nullptr;

namespace {

// The checks go from pair to symbol to name, since the head may be read as a symbol only after
// both types are known.
bool headed_by(qn_sexp* element, const char* name) {
  return get_type(element) == SEXP_PAIR && get_type(car(element)) == SEXP_SYMBOL &&
         text_equals(as_symbol(car(element))->name, name);
}

// A resolution end: a number with unit converted into the reciprocal of
// the entry's unit; no item gives 0.
qn_sexp* get_value(float* out, resource_entry* entry, qn_sexp* value, qn_sexp* where) {
  *out = 0;
  int type = get_type(value);
  // A missing end is no error: (resolution 10) sets the low end to 10 and leaves the high end at
  // 0.
  if (value == nullptr) return nullptr;
  if (type != SEXP_INTEGER && type != SEXP_FLOATING)
    return detail_error(where, kErrResInvalidParameter, "qv-new-resource",
                        {text("invalid parameter in the meta info"), text("resolution data-type error"),
                         text("argument"), get_integer(type, nullptr)});
  double number = type == SEXP_INTEGER ? static_cast<double>(as_integer(value)->value) : as_floating(value)->value;
  const l_char* from = type == SEXP_INTEGER ? as_integer(value)->unit : as_floating(value)->unit;
  const l_char* to = reso_c_unit(&entry->unit);
  // The number is converted when it carries a unit and the entry's unit has a reciprocal. Without
  // either, or when conv_unit reports a failure, it is used as written.
  if (from != nullptr && from[0] != 0 && to != nullptr) {
    int status = 0;
    double converted = conv_unit(&status, entry->unit.unit_env, number, from, to);
    if (status == 0) number = converted;
  }
  *out = static_cast<float>(number);
  return nullptr;
}

// Namespace of a qualified name: the declaration xmlns:PREFIX of the bib
// element's head, "err" when undeclared, empty without a prefix.
std::vector<l_char> namespace_of(qn_sym_field* declarations, const l_char* name, const l_char** local) {
  // For "dc:title" the local name is "title" and the declaration looked for is "xmlns:dc".
  const l_char* colon = name;
  while (*colon != 0 && *colon != ':') ++colon;
  if (*colon == 0) {
    *local = name;
    // One terminator, so the caller's data() is a valid empty l-string. The other results carry
    // their terminator too, hence the + 1 in the copy below.
    return {0};
  }
  *local = colon + 1;
  std::vector<l_char> wanted;
  for (const char* p = "xmlns:"; *p != 0; ++p) wanted.push_back(static_cast<unsigned char>(*p));
  wanted.insert(wanted.end(), name, colon);
  wanted.push_back(0);
  for (qn_sym_field* f = declarations; f != nullptr; f = f->next) {
    if (f->name != nullptr && l_strcmp(f->name, wanted.data()) == 0 && f->value != nullptr)
      return std::vector<l_char>(f->value, f->value + l_strlen(f->value) + 1);
  }
  return {'e', 'r', 'r', 0};
}

// Records the children of one element at the given level. The declarations stay those of the bib
// head through the recursion, so prefixes inside a nested element are resolved against them too.
void record_bib_elements(resource_entry* entry, qn_sym_field* declarations, qn_sexp* element, int level) {
  for (qn_sexp* cell = cdr(element); get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    qn_sexp* child = car(cell);
    if (get_type(child) != SEXP_PAIR || get_type(car(child)) != SEXP_SYMBOL) continue;
    qn_symbol* head = as_symbol(car(child));
    if (text_equals(head->name, "inheritance")) {
      bool ok = false;
      // The children take the level written in "no" itself, not one added to the current level:
      // no="2" gives 2 at any depth. Without a readable number they are not walked.
      std::int64_t inherited = read_i(attribute(head->fields, "no"), &ok);
      if (ok) record_bib_elements(entry, declarations, child, static_cast<int>(inherited));
    }
    const l_char* local = nullptr;
    std::vector<l_char> name_space = namespace_of(declarations, head->name, &local);
    bib_entry* made = new_bib_entry(level, name_space.data(), local, attribute(head->fields, "type"),
                                    attribute(head->fields, "data"));
    entry->bib_list = insert_bib_list(entry->bib_list, made);
  }
}

}  // namespace

// The first resolution child counts, and later ones are ignored. Its items 1 and 2 become the low
// and high ends; an error in the low end leaves the high end untouched.
qn_sexp* set_visible_resolution(resource_entry* entry, qn_sexp* v_element) {
  qn_sexp* resolution = nullptr;
  for (qn_sexp* cell = cdr(v_element); get_type(cell) == SEXP_PAIR; cell = cdr(cell))
    if (headed_by(car(cell), "resolution")) {
      resolution = car(cell);
      break;
    }
  if (resolution == nullptr)
    return detail_error(v_element, kErrResInvalidParameter, "qv-new-resource",
                        {text("invalid v element data"), v_element});
  qn_sexp* error = get_value(&entry->visible_low, entry, item(resolution, 1), v_element);
  if (error == nullptr) error = get_value(&entry->visible_high, entry, item(resolution, 2), v_element);
  return error;
}

// Reads the first bib element and stops. Items are inserted into whatever list the entry holds, so
// the caller must have emptied it.
void set_bib(resource_entry* entry, qn_sexp* meta) {
  for (qn_sexp* cell = meta; get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    qn_sexp* element = car(cell);
    if (!headed_by(element, "bib")) continue;
    record_bib_elements(entry, as_symbol(car(element))->fields, element, 0);
    return;
  }
}

qn_sexp* set_resource_header(resource_entry* entry, qn_sexp* meta) {
  if (meta_unit_setup != nullptr) meta_unit_setup(entry, meta);
  bool seen_mr = false;
  for (qn_sexp* cell = meta; get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    qn_sexp* element = car(cell);
    // Anything without a symbol at its head is passed over, as are elements whose names are not
    // handled below.
    if (get_type(element) != SEXP_PAIR || get_type(car(element)) != SEXP_SYMBOL) continue;
    if (headed_by(element, "mr")) {
      if (list_length(element) != 2)
        return detail_error(meta, kErrResInvalidParameter, "qv-new-resource",
                            {text("invalid mr element data"), element});
      float rect[4];
      if (get_minrect(&entry->unit, rect, item(element, 1)) == 0) entry->minrect = {rect[0], rect[1], rect[2], rect[3]};
      seen_mr = true;
    } else if (headed_by(element, "modify")) {
      qn_sexp* stamp = item(element, 1);
      // A stamp that is not an integer is ignored, and the entry keeps its former one.
      if (get_type(stamp) == SEXP_INTEGER) entry->modify = static_cast<std::int32_t>(as_integer(stamp)->value);
    } else if (headed_by(element, "v")) {
      qn_sexp* error = set_visible_resolution(entry, element);
      if (error != nullptr) return error;
    }
  }
  // Checked after the walk because mr may stand anywhere in the form. Up to here the old meta,
  // bibliography and statuses are still in place, so a refused form does not replace them.
  if (!seen_mr) return detail_error(meta, kErrResMrRequired, "qv-new-resource", {text("mr tag element is required")});
  entry->meta = meta;
  // The old items must go before set_bib runs, or those of two metas would be mixed. The pointer
  // is cleared because set_bib inserts into it.
  free_bib_list(entry->bib_list);
  entry->bib_list = nullptr;
  delete_meta_cache(&entry->entry_url);
  set_bib(entry, meta);
  set_inc_status(entry, kStatusIdle);
  set_init_status(entry, kStatusIdle);
  return nullptr;
}

// Namespace and name must match exactly. Matches are put in front of the result, which reverses
// the list order: entries A, B come out as (B A).
qn_sexp* get_bib_data(resource_entry* entry, const l_char* name_space, int level, const l_char* name) {
  qn_sexp* result = nullptr;
  for (const bib_entry* b = entry->bib_list; b != nullptr; b = b->next) {
    if (l_strcmp(b->name_space, name_space) != 0 || l_strcmp(b->name, name) != 0) continue;
    if (level >= 0 && b->level != level) continue;
    result = cons(List(get_string(b->name_space), get_integer(b->level, nullptr), get_string(b->name),
                       get_string(b->type), get_string(b->data), kListEnd),
                  result);
  }
  return result;
}

namespace {

// A URL without a text gives an empty string, so its pair in the list still has a value.
qn_sexp* url_text_value(const url_t* url) {
  l_char* t = get_url_str2(url);
  return get_string(t != nullptr ? t : to_l_string(std_cm, ""));
}

// Null when the status carries no error value; otherwise the error's fields in a fixed order, with
// missing texts as empty strings.
qn_sexp* error_list(qn_sexp* error) {
  if (get_type(error) != SEXP_ERROR) return nullptr;
  qn_error* e = as_error(error);
  auto text_of = [](const l_char* t) { return get_string(t != nullptr ? t : to_l_string(std_cm, "")); };
  return List(n_get_symbol("Error"), get_integer(e->error_line, nullptr), text_of(e->site), text_of(e->file),
              text_of(e->function_name), get_integer(e->code, nullptr), e->detail, kListEnd);
}

qn_sexp* status_element(const char* name, int status, qn_sexp* error) {
  // A status outside the known range is shown as an error, which also keeps the index within
  // status_msg_table: -1 becomes kStatusError. That form has a third item, the error list.
  int index = status >= 0 && status <= kStatusError ? status : kStatusError;
  if (index == kStatusError)
    return List(n_get_symbol(name), n_get_string(status_msg_table[index]), error_list(error), kListEnd);
  return list(n_get_symbol(name), n_get_string(status_msg_table[index]));
}

const char* indicate_text(std::uint32_t flags) {
  bool on = (flags & kEntryIndicateOn) != 0;
  bool automatic = (flags & kEntryIndicateAuto) != 0;
  // The two bits exclude each other, which qv-set-status keeps true by clearing both before it
  // sets one.
  if (on && automatic) er_panic("get_indicate_status");
  return on ? "on" : automatic ? "auto" : "off";
}

}  // namespace

qn_sexp* get_resource_element(resource_entry* entry) {
  return List(list(n_get_symbol("rid"), get_integer(entry->rid, nullptr)),
              list(n_get_symbol("entry-URI"), url_text_value(&entry->entry_url)),
              list(n_get_symbol("target-URI"), url_text_value(&entry->target_url)), kListEnd);
}

qn_sexp* get_resource_status_header(resource_entry** entry_out, qnisp_env* env, qn_sexp* form,
                                    qn_sym_field* attributes) {
  *entry_out = nullptr;
  // The output stays null until an entry has been found, so a caller can tell failure from it as
  // well as from the error value.
  resource_entry* entry = nullptr;
  const l_char* rid_text = attribute(attributes, "rid");
  if (rid_text != nullptr) {
    bool ok = false;
    std::int64_t rid = read_i(rid_text, &ok);
    // 0 is refused as a bad attribute, before the registry is searched; an unknown id gets its own
    // error.
    if (rid == 0)
      return detail_error(form, kErrResInvalidParameter, "qv-status",
                          {text("invalid parameter"), text("attribute\"rid\"")});
    entry = search_resource_by_no(static_cast<std::int32_t>(rid));
    if (entry == nullptr)
      return detail_error(form, kErrResInvalidParameter, "qv-status", {text("invalid resource id")});
  } else {
    qn_sexp* error = nullptr;
    entry = get_resource_ptr(&error, env, form);
    if (entry == nullptr) return error;
  }
  *entry_out = entry;
  // Items are found by position: the two statuses follow the three identifying pairs, and the meta
  // form comes last.
  return List(list(n_get_symbol("rid"), get_integer(entry->rid, nullptr)),
              list(n_get_symbol("entry-URI"), url_text_value(&entry->entry_url)),
              list(n_get_symbol("target-URI"), url_text_value(&entry->target_url)),
              status_element("initial-status", entry->initial_status, entry->initial_error),
              status_element("incremental-status", entry->incremental_status, entry->incremental_error),
              list(n_get_symbol("indicate"), n_get_string(indicate_text(entry->flags))), entry->meta, kListEnd);
}
