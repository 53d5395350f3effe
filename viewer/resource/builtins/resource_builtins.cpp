// The resource builtins and the special and type environments.
#include "viewer/resource/builtins/resource_builtins.h"

#include "lang/eval/eval.h"
#include "lang/eval/eval_budget.h"
#include "runtime/scheduler/sleep_wake.h"
#include "viewer/resource/builtins/builtin_support.h"
#include "viewer/resource/builtins/resource_header.h"
#include "viewer/resource/entry/resource_ptr.h"
#include "viewer/resource/meta/reply_url.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/sandbox/data_env.h"

#include <optional>

using namespace resource_builtins;

// Indexed by special id. env_of_id reads all eight slots, while qv-resource itself accepts just 2
// to 7. The collector's root walk marks both env tables, so an env stored here stays alive without
// another reference.
qnisp_env* qv_env[kSpecialEnvCount] = {};
// Indexed directly by type, hence five slots for four types; slot 0 stays null because
// set_qv_resource refuses it.
qnisp_env* qv_resource_env[5] = {};

void set_qv_sp_resource(int id, qnisp_env* env) {
  if (id >= 0 && id < kSpecialEnvCount) qv_env[id] = env;
}

void set_qv_resource(int type, qnisp_env* env) {
  if (type >= kResourceCoordinate && type <= kResourceLuster) qv_resource_env[type] = env;
}

namespace {

// The env events and code of an id run in: the special env of 0 to 7,
// the type env of a rid; null when not set.
qnisp_env* env_of_id(std::int32_t id) {
  if (id >= 0 && id < kSpecialEnvCount) return qv_env[id];
  // The upper half of a rid is its type: 0x20005 >> 16 is 2, which selects qv_resource_env[2]. Ids
  // from 8 to 0xFFFF and negative ids fit neither range and give null.
  if (id > 0xFFFF) {
    int type = id >> 16;
    if (type >= kResourceCoordinate && type <= kResourceLuster) return qv_resource_env[type];
  }
  return nullptr;
}

const char* const kOrdinals[] = {"1st", "2nd", "3nd", "4th"};

// The ordinal counts from 0, so 0 names the "1st" argument; it indexes kOrdinals and must stay
// within 0 to 3.
qn_sexp* type_mismatch_of(qn_sexp* form, int ordinal) {
  return detail_error(form, kErrResTypeMismatch, "qv-new-resource",
                      {text("type missmatch of the"), text(kOrdinals[ordinal]), text("argument")});
}

qn_sexp* invalid_argument(qn_sexp* form, const char* what) {
  return detail_error(form, kErrResInvalidParameter, "qv-new-resource",
                      {text("invalid parameter of the"), text(what), text("argument")});
}

// Evaluates the body forms: an element that is an error value, or the
// first error result, ends the walk; else the last result.
qn_sexp* eval_body(qnisp_env* env, qn_sexp* forms) {
  // Stays null for an empty body, so a qv-resource without forms answers null.
  qn_sexp* result = nullptr;
  for (qn_sexp* cell = forms; get_type(cell) == SEXP_PAIR; cell = cdr(cell)) {
    qn_sexp* element = car(cell);
    if (get_type(element) == SEXP_ERROR) return element;
    result = eval(env, element);
    if (get_type(result) == SEXP_ERROR) return result;
  }
  return result;
}

qn_sexp* undefined_resource(qn_sexp* form) {
  return detail_error(form, kErrResUndefined, "qv-resource", {text("undefined resource")});
}

}  // namespace

void call_qv_event(std::int32_t id, const char* event) {
  qnisp_env* env = env_of_id(id);
  // An unset env and an id outside both ranges are treated alike here. While Env0 itself is still
  // null, the event is dropped.
  if (env == nullptr) env = Env0;
  if (env == nullptr) return;
  GcScope scope("call_qv_event");
  // The event is an ordinary form, so its handler is found by name from the chosen env: id 3 with
  // "insert-coord" evaluates (qv-event 3 "insert-coord").
  qn_sexp* call = list(n_get_symbol("qv-event"), get_integer(id, nullptr), n_get_string(event));
  eval(env, call);
}

// The rid attribute picks a base env and, for a resource, its entry; the type attribute then picks
// how the body's env is built from them. The forms run there in order, and the last value or the
// first error is the answer.
QN_NATIVE(qn_qv_resource) {
  bool ok = false;
  std::int64_t id = read_i(attribute(attributes, "rid"), &ok);
  if (!ok) return undefined_resource(form);
  const l_char* kind = attribute(attributes, "type");
  bool raw = text_equals(kind, "raw");
  bool data = text_equals(kind, "data");
  qnisp_env* base = nullptr;
  resource_entry* entry = nullptr;
  // A special id has no entry, and an unset special env leaves base null, which is reported as
  // undefined. A resource whose type env is unset falls back to Env0 instead.
  if (id >= 2 && id < kSpecialEnvCount) {
    base = qv_env[id];
  } else if (id > 0xFFFF && id <= 0x7FFFFFFF) {
    entry = search_resource_by_no(static_cast<std::int32_t>(id));
    if (entry != nullptr) {
      base = qv_resource_env[entry->type];
      if (base == nullptr) base = Env0;
    }
  }
  if (base == nullptr) return undefined_resource(form);
  qnisp_env* body_env;
  if (data && entry != nullptr) {
    // Forms that came from a server: the resource's data environment.
    body_env = data_env_for(entry);
  } else if (raw) {
    // Definitions land in the type env itself; the current resource is
    // bound in a table of this call alone, so two raw bodies of different
    // resources of one type never see each other's resource.
    if (entry != nullptr) {
      qnisp_env* own = new_env(nullptr);
      bind_current_resource(own, entry);
      body_env = new_env_pair(own, base);
    } else {
      // A special id has no resource to bind, so the raw body runs directly in the special env.
      body_env = base;
    }
  } else {
    // A table of this call stands over the pair of base and the caller's env, so the body can use
    // names from both, and the current resource is bound here rather than in the shared type env.
    // type="data" on a special id also comes this way, since it has no entry.
    body_env = new_env(new_env_pair(base, env));
    if (entry != nullptr) bind_current_resource(body_env, entry);
  }
  // A served document may loop: its evaluation has a bounded budget.
  std::optional<EvalBudget> budget;
  // The optional is filled for served forms alone and must outlive eval_body; it is destroyed when
  // the function returns.
  if (data && entry != nullptr) budget.emplace();
  qn_sexp* result = eval_body(body_env, cdr(form));
  // A served document that fails as a whole is the resource's initial
  // error, as an error standing in it is (the root tags record those).
  if (data && entry != nullptr && get_type(result) == SEXP_ERROR) set_init_status_error(entry, result);
  return result;
}

// Arguments are checked first, then the entry is found or made, and the target, header and type
// creator are applied to it in that order. The answer is the rid, which later calls use to name
// the resource.
QN_NATIVE(qn_qv_new_resource) {
  const l_char* state = attribute(attributes, "state");
  // The creator's mode: 0 for a new entry, 1 to clear and 2 to keep. It is settled below, once it
  // is known whether the entry existed.
  int mode = 0;
  if (state != nullptr) {
    if (text_equals(state, "clear")) mode = 1;
    else if (text_equals(state, "keep")) mode = 2;
    else return detail_error(form, kErrResInvalidParameter, "qv-new-resource",
                             {text("invalid parameter of the"), text("attribute state"), text("argument")});
  }
  qn_sexp* type_value = item(form, 1);
  qn_sexp* entry_text = item(form, 2);
  qn_sexp* target_text = item(form, 3);
  qn_sexp* meta = item(form, 4);
  if (get_type(type_value) != SEXP_INTEGER) return type_mismatch_of(form, 0);
  if (get_type(entry_text) != SEXP_STRING) return type_mismatch_of(form, 1);
  if (get_type(target_text) != SEXP_STRING) return type_mismatch_of(form, 2);
  if (get_type(meta) != SEXP_PAIR) return type_mismatch_of(form, 3);
  // The value is held in 64 bits until the range check has passed, so a huge number cannot be cut
  // down to a valid type by the casts to int further on.
  std::int64_t type = as_integer(type_value)->value;
  // No type outside 1 to 4 has a creator or a record.
  if (type < kResourceCoordinate || type > kResourceLuster) return invalid_argument(form, "type (1st)");

  url_t entry_url{};
  if (get_url2(&entry_url, as_string(entry_text)->text) != 0 || entry_url.scheme == nullptr) {
    free_url(&entry_url);
    return invalid_argument(form, "entry URL(2nd)");
  }
  // Search and creation share one hold of res_lock. Released in between, two tasks could both miss
  // the same URL and both create an entry for it.
  i_lock_task(res_lock);
  resource_entry* entry = _search_resource_by_entry(&entry_url);
  bool created = entry == nullptr;
  if (created) entry = _new_resource_entry(static_cast<int>(type), &entry_url);
  i_unlock_task(res_lock, "qv-new-resource");
  free_url(&entry_url);
  if (entry == nullptr)
    return detail_error(form, kErrResInvalidParameter, "qv-new-resource",
                        {text("no free resource id of the type"), get_integer(type, nullptr)});
  // One entry keeps one type: another type's creator would write its data
  // over this record.
  if (entry->type != type) return invalid_argument(form, "type (1st)");
  // A new entry has nothing to clear or keep, so its state attribute is overridden with 0. For an
  // existing entry a missing state means keep: mode 0 becomes 2, while "clear" stays 1.
  if (created) mode = 0;
  else if (mode == 0) mode = 2;

  // From here on a failure is both returned to the caller and recorded as the entry's initial
  // error.
  url_t target_url{};
  if (get_url2(&target_url, as_string(target_text)->text) != 0 || target_url.scheme == nullptr) {
    free_url(&target_url);
    qn_sexp* error = invalid_argument(form, "target URL (3rd)");
    set_init_status_error(entry, error);
    return error;
  }
  // The target comes from the resource's meta, which its server wrote: a
  // remote server must not steer the client to a local service.
  if (is_loopback_url(&target_url) && !is_loopback_url(&entry->entry_url)) {
    free_url(&target_url);
    qn_sexp* error = detail_error(form, kErrResInvalidParameter, "qv-new-resource",
                                  {text("invalid parameter of the"), text("target URL (3rd)"), text("argument"),
                                   text("a loopback target of a remote resource")});
    set_init_status_error(entry, error);
    return error;
  }
  set_resource_target(entry, &target_url);
  free_url(&target_url);

  // The header goes first: it sets both statuses to idle, which would undo an error recorded
  // earlier. The creator runs when the header was accepted, and the range check above keeps its
  // table index within 1 to 4.
  qn_sexp* error = set_resource_header(entry, meta);
  if (error == nullptr) error = qv_new_table[type](entry, meta, mode);
  if (get_type(error) == SEXP_ERROR) {
    set_init_status_error(entry, error);
    return error;
  }
  // Created outside the loader: its initial load has ended here, and so
  // has the extension of a type that needs none; whoever waits on the
  // entry is woken.
  const res_type_entry* row = get_resource_type_by_no(nullptr, static_cast<int>(type));
  // Other tasks change bits of the same flags word, as qv-set-status does, so this read and write
  // back needs res_lock or one of the updates could be lost.
  i_lock_task(res_lock);
  entry->flags |= kEntryLoadEnded;
  if (row == nullptr || row->prepare == nullptr) entry->flags |= kEntryExtensionDone;
  i_unlock_task(res_lock, "qv-new-resource");
  // Woken after the flags are set and the lock is released, so a waiter that looks at the entry
  // finds the load ended.
  wakeup_task(entry);
  new_resource_option();
  // The event goes to the special env 3 and is raised for an existing coordinate registered again
  // as well as for a new one.
  if (type == kResourceCoordinate) call_qv_event(3, "insert-coord");
  return get_integer(entry->rid, nullptr);
}

// Puts the symbol status in front of the shared header list, giving (status (rid N) ...). The
// entry output is not needed here.
QN_NATIVE(qn_qv_resource_status) {
  resource_entry* entry = nullptr;
  // A failure gives the pair of status and the error value.
  return cons(n_get_symbol("status"), get_resource_status_header(&entry, env, form, attributes));
}

QN_NATIVE(qn_qv_get_resource) {
  const l_char* by = attribute(attributes, "by");
  bool by_target = false;
  if (by != nullptr) {
    if (text_equals(by, "target")) by_target = true;
    else if (!text_equals(by, "entry"))
      return detail_error(form, kErrResInvalidParameter, "qv-get-resource",
                          {text("invalid parameter"), text("attribute by")});
  }
  qn_sexp* url_text = item(form, 1);
  if (get_type(url_text) != SEXP_STRING)
    return detail_error(form, kErrResTypeMismatch, "qv-get-resource",
                        {text("type missmatch of the"), text("1st"), text("argument")});
  url_t url{};
  resource_entry* entry = nullptr;
  // A URL that cannot be parsed leaves entry null and so gets the same undefined error as an
  // unknown one.
  if (get_url2(&url, as_string(url_text)->text) == 0)
    entry = by_target ? search_resource_by_target(&url) : search_resource_by_entry(&url);
  free_url(&url);
  if (entry == nullptr)
    return detail_error(form, kErrResUndefined, "qv-get-resource",
                        {text("undefined the resource"), url_text, text("argument")});
  return get_integer(entry->rid, nullptr);
}

QN_NATIVE(qn_qv_set_status) {
  const l_char* indicate = attribute(attributes, "indicate");
  if (indicate == nullptr) return nullptr;
  std::uint32_t bits;
  if (text_equals(indicate, "on")) bits = kEntryIndicateOn;
  else if (text_equals(indicate, "off")) bits = 0;
  else if (text_equals(indicate, "auto")) bits = kEntryIndicateAuto;
  else return detail_error(form, kErrResInvalidParameter, "qv-set-status", {text("invalid parameter"), text("indicate")});
  const l_char* target = attribute(attributes, "target");
  // Without a target the bits are set and the event is raised. "listed" and "all" raise the event
  // without touching this entry's bits, and "self" sets the bits without an event.
  bool set_bits = true;
  bool raise = true;
  if (target != nullptr) {
    if (text_equals(target, "listed") || text_equals(target, "all")) set_bits = false;
    else if (text_equals(target, "self")) raise = false;
    else return detail_error(form, kErrResInvalidParameter, "qv-set-status", {text("invalid parameter"), text("target")});
  }
  qn_sexp* error = nullptr;
  resource_entry* entry = get_resource_ptr(&error, env, form);
  if (entry == nullptr) return error;
  if (set_bits) {
    i_lock_task(res_lock);
    // Both indicate bits are cleared before one is set, because indicate_text panics when it finds
    // on and auto together.
    entry->flags = (entry->flags & ~(kEntryIndicateOn | kEntryIndicateAuto)) | bits;
    i_unlock_task(res_lock, "qv-set-status");
  }
  // Raised after res_lock is released, so the script handler does not run under it.
  if (raise) call_qv_event(entry->rid, "set-status");
  return nullptr;
}

QN_NATIVE(qn_qv_get_bib) {
  qn_sexp* name_space = item(form, 1);
  qn_sexp* level = item(form, 2);
  qn_sexp* name = item(form, 3);
  if (get_type(name_space) != SEXP_STRING || get_type(level) != SEXP_INTEGER || get_type(name) != SEXP_STRING)
    return detail_error(form, kErrResTypeMismatch, "qv-get-bib", {text("type missmatch")});
  qn_sexp* error = nullptr;
  resource_entry* entry = get_resource_ptr(&error, env, form);
  if (entry == nullptr) return error;
  // A negative level matches items of any level.
  return get_bib_data(entry, as_string(name_space)->text, static_cast<int>(as_integer(level)->value),
                      as_string(name)->text);
}

QN_NATIVE(qn_note) {
  const l_char* data = attribute(attributes, "data");
  const l_char* image = attribute(attributes, "img");
  const l_char* fill = attribute(attributes, "fill");
  const l_char* line = attribute(attributes, "line");
  const l_char* url = attribute(attributes, "url");
  // A note needs data and at least one of img, fill and line; otherwise nothing is recorded and
  // the answer is null, not an error.
  if (data == nullptr || (image == nullptr && fill == nullptr && line == nullptr)) return nullptr;
  qn_sexp* error = nullptr;
  resource_entry* entry = get_resource_ptr(&error, env, form);
  if (entry == nullptr) return error;
  // An image takes precedence: fill and line are ignored when img is given.
  if (image != nullptr) {
    set_note(entry, kNoteImage, image, 0, 0, data, url);
    return nullptr;
  }
  bool ok = false;
  // A colour that was not given is stored as kNoteNoColour: fill "ff8000" without a line gives
  // 0xff8000 and kNoteNoColour.
  std::uint32_t fill_colour = fill != nullptr ? read_x(fill, &ok) : kNoteNoColour;
  std::uint32_t line_colour = line != nullptr ? read_x(line, &ok) : kNoteNoColour;
  set_note(entry, kNoteColour, nullptr, fill_colour, line_colour, data, url);
  return nullptr;
}

namespace {

qn_sexp* text_or_empty(const l_char* t) { return t != nullptr ? get_string(t) : nullptr; }

// Hexadecimal without padding, so 0xff00 becomes "#ff00". The longest text is "#" with eight
// digits and the terminator, 10 of the 16 bytes.
qn_sexp* colour_text(std::uint32_t colour) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "#%x", colour);
  return n_get_string(buffer);
}

// Appends the notes of one resource, oldest first, to the two groups.
void collect_notes(const resource_entry* entry, std::vector<qn_sexp*>* images, std::vector<qn_sexp*>* colours) {
  // The chain starts at the newest note, so it is gathered first and then walked backwards: a
  // chain C, B, A is appended as A, B, C.
  std::vector<const resource_note*> notes;
  for (const resource_note* n = entry->notes; n != nullptr; n = n->next) notes.push_back(n);
  for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
    const resource_note* n = *it;
    if (n->kind == kNoteImage)
      images->push_back(List(n_get_symbol("image"), text_or_empty(n->data), text_or_empty(n->url),
                             text_or_empty(n->image), kListEnd));
    else
      colours->push_back(List(n_get_symbol("color"), text_or_empty(n->data), text_or_empty(n->url),
                              colour_text(n->fill), colour_text(n->line), kListEnd));
  }
}

}  // namespace

QN_NATIVE(qn_qv_get_notes) {
  qn_sexp* error = nullptr;
  resource_entry* entry = get_resource_ptr(&error, env, form);
  if (entry == nullptr) return error;
  std::vector<qn_sexp*> images;
  std::vector<qn_sexp*> colours;
  // The presence of obj is what counts; its value is not read.
  if (attribute(attributes, "obj") != nullptr && entry->type == kResourceCoordinate) {
    // The notes of the linked child coordinates (the sources of the
    // children links) come first, the last link's first.
    const c_link* head = &entry->coordinate.children;
    // The links form a ring closed by the head inside the entry. Reaching the head again ends the
    // walk, and an empty ring ends it at once.
    for (const c_link* link = head->previous; link != head; link = link->previous)
      if (link->source != nullptr) collect_notes(link->source, &images, &colours);
  }
  collect_notes(entry, &images, &colours);
  if (images.empty() && colours.empty()) return nullptr;
  // Images precede colours across all the resources walked: a child's colour c and the entry's own
  // image i give (notes i c).
  std::vector<qn_sexp*> items{n_get_symbol("notes")};
  items.insert(items.end(), images.begin(), images.end());
  items.insert(items.end(), colours.begin(), colours.end());
  return list_of(items.data(), static_cast<int>(items.size()));
}

void init_qv_resource(qnisp_env* env) {
  install_resource_gc_hooks();
  // qv-resource evaluates its body itself in the env it chose, while the others read their items
  // as finished values. The last two numbers match the form's length with its head: qv-get-bib
  // reads items 1 to 3 and has 4 and 4.
  register_native(env, "qv-resource", &qn_qv_resource, 0, nullptr, 1, 255);
  register_native(env, "qv-new-resource", &qn_qv_new_resource, 1, nullptr, 5, 5);
  register_native(env, "qv-status", &qn_qv_resource_status, 1, nullptr, 1, 1);
  register_native(env, "qv-get-resource", &qn_qv_get_resource, 1, nullptr, 2, 2);
  register_native(env, "qv-set-status", &qn_qv_set_status, 1, nullptr, 1, 1);
  register_native(env, "qv-get-bib", &qn_qv_get_bib, 1, nullptr, 4, 4);
  register_native(env, "note", &qn_note, 1, nullptr, 1, 1);
  register_native(env, "qv-get-notes", &qn_qv_get_notes, 1, nullptr, 1, 1);
}
