// The status and utility builtins: GetStatus, SetStatus, vobjTarget,
// vobjWaitSync, GetObjectID, VDestroy, Layout and Quit, and the reader of
// modifier-key names.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "lang/heap/gc.h"
#include "runtime/queues/waitsync.h"
#include "toolkit/start/vobject_start.h"

#include <cstring>

namespace {

qn_sexp* named_error(qn_sexp* where, std::uint32_t code, const char* name, const char* text) {
  return error_at(where, code, name, str_value(text));
}

// The id a form names by "refer" (in __object_list) or "refer.id"; an
// error value, or null with *id set; *given false when neither is there.
qn_sexp* referred_id(qnisp_env* env, qn_sexp* form, const qn_sym_field* attributes, std::int64_t* id, bool* given) {
  *given = true;
  // "refer" is tried first, so a form that carries both attributes is resolved by name and its
  // "refer.id" is not read.
  if (const l_char* refer = vobj_attr(attributes, "refer")) {
    // The list comes from evaluating the symbol in the environment of the form, so an enclosing
    // vobjTarget decides which names can be found here. An error value from that evaluation is
    // handed back unchanged.
    qn_sexp* list = eval(env, n_get_symbol("__object_list"));
    if (is_error(list)) return list;
    qn_sexp* found = vobj_get_object_by_name(list, refer, form);
    if (is_error(found)) return found;
    *id = as_integer(found)->value;
    return nullptr;
  }
  if (const l_char* text = vobj_attr(attributes, "refer.id")) {
    *id = vobj_atoi(text);
    return nullptr;
  }
  *given = false;
  return nullptr;
}

}  // namespace

// Runs in a fixed order: parse the flags, settle the id, find the live object, read its status,
// turn that into a list. *out and *flags_out are written just before the successful return, so a
// caller must not rely on them after an error or a null result.
qn_sexp* _vobj_GetStatus(VObject** out, qnisp_env* env, qn_sexp* form, const qn_sym_field* attributes,
                         vobj_class_flag_parser* parsers, std::uint32_t* flags_out) {
  std::uint32_t flags = 0;
  int read = vobj_status_flag_from_fs(form, attributes, &flags, parsers);
  // Two codes end the call: -2 gives a null result with no error value, -1 becomes the "unknown
  // flag" error. Any other result goes on with the parsed flags.
  if (read == -2) return nullptr;
  if (read == -1) return named_error(form, kErrVobjToolkit, "GetStatus", "unknown flag");
  std::int64_t id = 0;
  bool given = false;
  // The id has three sources, tried in turn: "refer", "refer.id", then the first argument, which
  // must be an integer. With either attribute present the argument is not looked at.
  if (qn_sexp* e = referred_id(env, form, attributes, &id, &given)) return e;
  if (!given) {
    qn_sexp* arg = item(form, 1);
    if (get_type(arg) != SEXP_INTEGER) return vobj_type_error(form, "GetStatus");
    id = as_integer(arg)->value;
  }
  // An id is no proof that its object still exists, so it is looked up here and a dead one ends in
  // VERR_NOT_FOUND before anything is dereferenced.
  VObject* obj = vobj_live(id);
  if (obj == nullptr) return vobj_error_code(VERR_NOT_FOUND, form);
  VObjectStatus st;
  VExError result = obj->get_status(&st, flags);
  if (result.code != 0) {
    free_vobject_status(&st);
    return vobj_get_error(result, form);
  }
  // The list is built from the contents of st, so the status may be freed only after this call.
  // The failure path above frees it too.
  qn_sexp* list = vobj_get_status_list(&st, flags);
  free_vobject_status(&st);
  *out = obj;
  if (flags_out != nullptr) *flags_out = flags;
  return list;
}

// The script form of the function above. It insists on "flags" before any parsing, so that leaving
// them out has its own error code, and it drops the object pointer it gets back.
QN_NATIVE(vobj_GetStatus) {
  if (vobj_attr(attributes, "flags") == nullptr)
    return named_error(form, kErrVobjNoFlags, "GetStatus", "flags must be specified");
  VObject* obj = nullptr;
  return _vobj_GetStatus(&obj, env, form, attributes, nullptr, nullptr);
}

// Unlike GetStatus and VDestroy, this takes the id from its first argument alone; "refer" and
// "refer.id" are not consulted for it.
QN_NATIVE(vobj_SetStatus) {
  qn_sexp* arg = item(form, 1);
  if (get_type(arg) != SEXP_INTEGER) return vobj_type_error(form, "SetStatus");
  VObject* obj = vobj_live(as_integer(arg)->value);
  if (obj == nullptr) return vobj_error_code(VERR_NOT_FOUND, form);
  VObjectStatus st;
  VObject::FreeList* free_list = nullptr;
  // The attributes of the form fill st, and the returned flags tell set_status which of its fields
  // to take.
  std::uint32_t flags = get_sts_from_sf(env, &st, 0, attributes, &free_list);
  // The list is passed to the object before set_status runs, so this happens whether or not the
  // status is then accepted.
  obj->free_on_release_list(free_list);
  return vobj_get_error(obj->set_status(&st, flags), form);
}

// (vobjTarget (ObjectList EXPR) (Parent EXPR) CHILD ...).
QN_NATIVE(vobj_vobjTarget) {
  // Stays null until an ObjectList directive succeeds. Without one the children are evaluated in
  // the calling environment itself, and no new environment is made.
  qnisp_env* inner = nullptr;
  std::uint32_t container = 0;
  qn_sexp* rest = rest_after(form, 0);
  // Consumes the leading directives, which may come in either order. The scan ends at the first
  // element that is something else, with rest still pointing at it, so that element becomes the
  // first child and directives after it are not treated as such.
  for (; get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) {
    qn_sexp* directive = as_pair(rest)->car;
    if (get_type(directive) != SEXP_PAIR || raw_type(as_pair(directive)->car) != SEXP_SYMBOL) break;
    std::string head = vobj_bytes(symbol_name(as_pair(directive)->car));
    if (head == "ObjectList") {
      // Extending the present list is the default; append "off" makes the new value replace it for
      // the children.
      const l_char* append_text = get_symbol_field(as_pair(directive)->car, vobj_lit("append"));
      bool keep = append_text == nullptr || vobj_bytes(append_text) != "off";
      bool found = false;
      qn_sexp* current = keep ? vobj_lookup(env, "__object_list", &found) : nullptr;
      qn_sexp* value = eval_kept(env, item(directive, 1));
      if (is_error(value)) return value;
      if (inner == nullptr) inner = new_env(env);
      // The new entries go in front of the present ones: a value with entry b and a present list
      // with entry a bind b, a. When the present list is empty, unbound or not wanted, the value
      // is bound alone.
      qn_sexp* bound_list = get_type(current) == SEXP_PAIR ? append(value, current) : value;
      set_env(inner, vobj_lit("__object_list"), bound_list);
    } else if (head == "Parent") {
      qn_sexp* value = eval_kept(env, item(directive, 1));
      if (is_error(value)) return value;
      if (get_type(value) != SEXP_INTEGER) break;
      container = static_cast<std::uint32_t>(as_integer(value)->value);
    } else {
      break;
    }
  }
  // The remaining elements as the child forms of a form with this head.
  qn_sexp* children = cons(item(form, 0), rest);
  // The new binding lives in inner, so the children see it while the caller's `__object_list`
  // stays as it was. With no Parent the container id passed on is 0.
  return vobj_eval_child(container, inner != nullptr ? inner : env, children);
}

namespace {

// Asks every object the wait names to link the client to what it still has
// to do: the objects of the calling environment's `__object_list`, or the
// one object named by TARGET (a name or an id). Objects not found are
// skipped. Null, or the error value of a bad list or target.
qn_sexp* ask_waitsync(qnisp_env* env, qn_sexp* form, qn_sexp* target, waitsync_client* client, int mode) {
  // No target means the whole list. An unbound or empty list skips the loop and returns null, so
  // there is then nothing to wait for.
  if (get_type(target) == SEXP_NULL) {
    bool found = false;
    qn_sexp* list = vobj_lookup(env, "__object_list", &found);
    for (qn_sexp* l = list; get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) {
      qn_sexp* entry = as_pair(l)->car;
      // The numbers in the two messages tell the checks apart: (1) is an entry that is not a list,
      // (2) an entry whose second element is not an integer id. Objects before the bad entry have
      // been asked by then.
      if (get_type(entry) != SEXP_PAIR) return named_error(form, kErrVobjToolkit, "vobjStable", "__object_list(1)");
      qn_sexp* id = get_el(entry, 1);
      if (get_type(id) != SEXP_INTEGER) return named_error(form, kErrVobjToolkit, "vobjStable", "__object_list(2)");
      if (VObject* obj = vobj_live(as_integer(id)->value)) obj->waitsync(client, mode);
    }
    return nullptr;
  }
  VObject* obj = nullptr;
  // A string is looked up by name in the calling environment, an integer is taken as an id. Either
  // may yield null, which is skipped below, while any other type is an error.
  if (get_type(target) == SEXP_STRING) obj = get_object_from_name(env, as_string(target)->text);
  else if (get_type(target) == SEXP_INTEGER) obj = vobj_live(as_integer(target)->value);
  else return named_error(form, kErrVobjToolkit, "vobjStable", "id");
  if (obj != nullptr) obj->waitsync(client, mode);
  return nullptr;
}

}  // namespace

QN_NATIVE(vobj_vobjWaitSync) {
  // Mode 1 (a "type" other than "wait") lets objects cancel the work whose
  // result they are still waiting for instead of waiting for it.
  const l_char* type = vobj_attr(attributes, "type");
  // A missing "type" counts as "wait", that is mode 0.
  const int mode = type != nullptr && vobj_bytes(type) != "wait" ? 1 : 0;
  qn_sexp* target = item(form, 1);
  waitsync_client client{};
  // A round that made links sleeps until they are released and asks again:
  // the work done may have started more.
  do {
    // Links of the previous round are dropped before asking again, so the count tested at the end
    // belongs to one round. If one object has work, round one links and sleeps; if round two then
    // finds none, the count is 0 and the loop ends.
    waitsync_clear(&client);
    if (qn_sexp* error = ask_waitsync(env, form, target, &client, mode)) {
      // Entries ahead of the bad one may already have linked this client, which is a local
      // variable, so the links must go before the function returns.
      waitsync_clear(&client);
      return error;
    }
    waitsync_sleep(&client);
  } while (client.count != 0);
  waitsync_clear(&client);
  return nullptr;
}

QN_NATIVE(vobj_GetObjectID) {
  qn_sexp* list = item(form, 1);
  qn_sexp* name = item(form, 2);
  // The name has to be a symbol, not a string. An empty list passes this test and is left to the
  // lookup to answer.
  if ((get_type(list) != SEXP_NULL && get_type(list) != SEXP_PAIR) || raw_type(name) != SEXP_SYMBOL)
    return vobj_type_error(form, "GetObjectID");
  return vobj_get_object_by_name(list, symbol_name(name), form);
}

QN_NATIVE(vobj_VDestroy) {
  std::int64_t id = 0;
  // The length counts the head of the form, hence the minus one. When an id argument is given, the
  // "refer" attributes are ignored.
  if ((list_length(form) - 1) >= 1) {
    qn_sexp* arg = item(form, 1);
    if (get_type(arg) != SEXP_INTEGER) return named_error(form, kErrTypeMismatch, "VDestroy", "id type missmatch");
    id = as_integer(arg)->value;
  } else {
    bool given = false;
    if (qn_sexp* e = referred_id(env, form, attributes, &id, &given)) return e;
    if (!given)
      return named_error(form, kErrVobjToolkit, "VDestroy", "attribute refer or refer.id is required");
  }
  VObject* obj = vobj_live(id);
  // Destroying an object that is already gone is reported as an error, not passed over in silence.
  if (obj == nullptr) return named_error(form, kErrVobjClass, "VDestroy", "id object is not existed");
  obj->destroy();
  return nullptr;
}

QN_NATIVE(vobj_Layout) {
  vobject_layout();
  return nullptr;
}

QN_NATIVE(vobj_Quit) {
  vobject_quit(nullptr, nullptr);
  return nullptr;
}

// Searches for each word anywhere in the text, so separators and order don't matter: "CTRL+SHIFT"
// gives 0x8 | 0x1 = 0x9. The match is case-sensitive, unknown words are ignored, and an empty text
// gives 0.
std::uint32_t v_modkey_by_name(const l_char* text) {
  std::string t = vobj_bytes(text);
  std::uint32_t bits = 0;
  if (t.find("SHIFT") != std::string::npos) bits |= 0x1;
  if (t.find("CAPS") != std::string::npos) bits |= 0x2;
  if (t.find("ALT") != std::string::npos) bits |= 0x4;
  if (t.find("CTRL") != std::string::npos) bits |= 0x8;
  if (t.find("META") != std::string::npos) bits |= 0x10;
  return bits;
}

// The last two numbers are the least and greatest form length, head included: GetObjectID with its
// list and name is 3, 3. VDestroy may be as short as 1 because its id can come from an attribute.
void init_vobj_utils(qnisp_env* env) {
  register_native(env, "GetObjectID", &vobj_GetObjectID, 1, nullptr, 3, 3);
  register_native(env, "Quit", &vobj_Quit, 1, nullptr, 1, 1);
  register_native(env, "Layout", &vobj_Layout, 1, nullptr, 1, 1);
  register_native(env, "VDestroy", &vobj_VDestroy, 1, nullptr, 1, 2);
}

// vobjTarget is registered with 0 where the others have 1: it gets its elements unevaluated and
// evaluates the directives itself, while the others test their arguments as finished values.
void init_vobj_status_builtins(qnisp_env* env) {
  register_native(env, "SetStatus", &vobj_SetStatus, 1, nullptr, 2, 2);
  register_native(env, "GetStatus", &vobj_GetStatus, 1, nullptr, 1, 2);
  register_native(env, "vobjTarget", &vobj_vobjTarget, 0, nullptr, 1, 255);
  register_native(env, "vobjWaitSync", &vobj_vobjWaitSync, 1, nullptr, 1, 2);
}
