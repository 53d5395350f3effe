// The "vobj" environment and the steps every creator shares: reuse or
// create, child forms inside a container, and the object list through
// which forms name each other.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/style/registrars.h"
#include "builtins/registry/support.h"
#include "lang/heap/gc.h"
#include "toolkit/window/vwindow.h"

// Turns nested creator forms into a tree of objects. get_refered_object merges default status and
// attributes, then finds an existing object through refer or creates one under the id bound to
// __parent. For containers, vobj_eval_child evaluates the child forms in an inner environment that
// binds __parent and a growing __object_list, and collects the entries (name id flags) they
// return. Those entries are how later forms find objects by name, and vobj_live is the step from
// an id back to an object. init_vobj_function fills vobj_env once and binds it in Env0.
qnisp_env* vobj_env = nullptr;

namespace {

qn_sexp* class_error(qn_sexp* form, const char* class_name, VObject* object) {
  return error_at(form, kErrVobjClass, class_name,
                  List(str_value("invalid referenced object (refer) obj_type = "),
                       get_integer(object->get_type(), nullptr), kListEnd));
}

// The symbol's name is text: the "name" attribute, or `id`.
qn_sexp* entry_name(const qn_sym_field* attributes) {
  const l_char* name = vobj_attr(attributes, "name");
  // Objects without a "name" attribute share the symbol id, so a search for that name meets the
  // first of them.
  return name != nullptr ? get_symbol(name) : n_get_symbol("id");
}

// Bit 1 in an entry's flags marks an object that is asked for inner objects by name. Only whether
// it has one is reported: the callers go on with the id of the entry itself.
bool composite_knows(qn_sexp* entry, const l_char* name, bool want_integer) {
  qn_sexp* flags = get_el(entry, 2);
  qn_sexp* id = get_el(entry, 1);
  if (get_type(flags) != SEXP_INTEGER || (as_integer(flags)->value & 1) == 0 || get_type(id) != SEXP_INTEGER)
    return false;
  VObject* obj = vobj_live(as_integer(id)->value);
  if (obj == nullptr) return false;
  unsigned long* text = reinterpret_cast<unsigned long*>(const_cast<l_char*>(name));
  VObject* inner = obj->get_object_by_name(text);
  (void)want_integer;
  return inner != nullptr;
}

}  // namespace

VObject* vobj_live(std::int64_t id) {
  // Checked before the cast to 32 bits, which would otherwise turn 4294967297 into the
  // valid-looking id 1.
  if (id <= 0 || id > 0xffffffffLL) return nullptr;
  VObject* obj = VObject::get_object_by_id(static_cast<std::uint32_t>(id));
  // An object can still be found by id when it is no longer alive; callers get null for it, as for
  // an unknown id.
  return obj != nullptr && obj->alive() ? obj : nullptr;
}

// 0 stands for no object, and vobj_live refuses it in turn.
std::uint32_t vobj_id_of(VObject* object) {
  if (object == nullptr) return 0;
  VObjectStatus out;
  object->get_status(&out, VSF_ID);
  return out.id;
}

// *found separates an unbound name from one bound to null, such as an empty object list; the
// returned value is null for both.
qn_sexp* vobj_lookup(qnisp_env* env, const char* name, bool* found) {
  env_element* e = find_nearest_binding(env, vobj_lit(name));
  *found = e != nullptr;
  return e != nullptr ? e->value : nullptr;
}

qn_sexp* vobj_get_id_list(std::uint32_t id, qn_sexp* list, const qn_sym_field* attributes, int flags) {
  // The element order is relied on by the searches here, which read the id at 1 and the flags at
  // 2. For name "ok" and id 12 with flags 0 the entry is (ok 12 0).
  qn_sexp* entry = List(entry_name(attributes), get_integer(id, nullptr), get_integer(flags, nullptr), kListEnd);
  // The new entry goes in front, so a container comes before the entries of its children.
  return cons(entry, list);
}

qn_sexp* vobj_get_object_by_name(qn_sexp* list, const l_char* name, qn_sexp* form) {
  for (qn_sexp* l = list; get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) {
    qn_sexp* entry = as_pair(l)->car;
    bool match = false;
    if (get_type(entry) == SEXP_PAIR) {
      const l_char* head = symbol_name(as_pair(entry)->car);
      match = (head != nullptr && l_strcmp(head, name) == 0) || composite_knows(entry, name, false);
    } else if (get_type(entry) == SEXP_INTEGER) {
      return entry;
    }
    if (!match) continue;
    qn_sexp* id = get_el(entry, 1);
    if (get_type(id) == SEXP_INTEGER) return id;
    // The first match decides: if it has no integer id, the search ends in VERR_NOT_FOUND and
    // later entries of the same name are not tried.
    break;
  }
  return vobj_error_code(VERR_NOT_FOUND, form);
}

VObject* get_object_from_name(qnisp_env* env, const l_char* name) {
  bool found = false;
  qn_sexp* list = vobj_lookup(env, "__object_list", &found);
  for (qn_sexp* l = list; found && get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) {
    qn_sexp* entry = as_pair(l)->car;
    // A malformed entry is the script's doing: it is passed over, never
    // taken for an object.
    if (get_type(entry) != SEXP_PAIR || raw_type(as_pair(entry)->car) != SEXP_SYMBOL) continue;
    if (l_strcmp(symbol_name(as_pair(entry)->car), name) == 0 || composite_knows(entry, name, true)) {
      qn_sexp* id = get_el(entry, 1);
      // A match without an integer id is passed over and the search goes on. Once there is an id
      // it is final, even if its object is no longer alive and null is returned.
      if (get_type(id) == SEXP_INTEGER) return vobj_live(as_integer(id)->value);
    }
  }
  return nullptr;
}

// Default status values are the fields of the symbol bound to VObjectStatus. Returns the bits of
// what was set, or 0 if the name is unbound or holds something else.
std::uint32_t get_default_sts_from_symbol(qnisp_env* env, VObjectStatus* status, VObject::FreeList** free_list) {
  bool found = false;
  qn_sexp* value = vobj_lookup(env, "VObjectStatus", &found);
  if (!found || raw_type(value) != SEXP_SYMBOL) return 0;
  return get_sts_from_sf(env, status, 0, as_symbol(value)->fields, free_list);
}

// Sets status->parent only on success. The VSF_PARENT bit is left to the callers, who add it
// before creating.
qn_sexp* vobj_parent_from_env(qnisp_env* env, qn_sexp* form, VObjectStatus* status) {
  qn_sexp* parent = eval(env, n_get_symbol("__parent"));
  if (is_error(parent)) return parent;
  if (get_type(parent) != SEXP_INTEGER) return vobj_error_code(VERR_INVALID_PARENT, form);
  VObject* obj = vobj_live(as_integer(parent)->value);
  if (obj == nullptr) return vobj_error_code(VERR_INVALID_PARENT, form);
  status->parent = obj;
  return nullptr;
}

// Takes over free_list whatever happens: it is released on failure and passed to the object on
// success, so callers do not touch it afterwards. *out is written only on success.
qn_sexp* vobj_create(VObject** out, qn_sexp* form, const vobj_class& cls, const VObjectStatus* status,
                     std::uint32_t flags, void* extra, VObject::FreeList* free_list) {
  VExError error;
  VObject* obj = VObject::create_tmp(cls.factory, cls.type, status, flags, &error, extra);
  // Creation can report an error and still return an object, which is then destroyed.
  if (obj == nullptr || error.code != 0) {
    if (obj != nullptr) obj->destroy();
    vobj_free_list_release(free_list);
    // No object and no code would otherwise be turned into an error value from code 0.
    if (error.code == 0) error.code = VERR_CANT_SET;
    return vobj_get_error(error, form);
  }
  obj->free_on_release_list(free_list);
  *out = obj;
  return nullptr;
}

// The type of the result tells the callers what happened: an integer is the id of a new object, a
// string means an existing one was changed, and an error value means *out was not set.
qn_sexp* get_refered_object(VObject** out, qnisp_env* env, qn_sexp* form, const qn_sym_field* attributes,
                            int kind, const char* class_name, VObjectStatus* status, std::uint32_t extra_flags,
                            void* extra, const vobj_class& cls) {
  VObject::FreeList* free_list = nullptr;
  std::uint32_t defaults = get_default_sts_from_symbol(env, status, &free_list);
  // The defaults are read first and the form's own attributes after them into the same status,
  // with the default bits as the starting set.
  std::uint32_t flags = extra_flags | get_sts_from_sf(env, status, defaults, attributes, &free_list);
  const l_char* refer = vobj_attr(attributes, "refer");
  const l_char* refer_id = vobj_attr(attributes, "refer.id");
  if (refer != nullptr || refer_id != nullptr) {
    std::int64_t id = 0;
    // With both attributes given, refer wins and refer.id is not read.
    if (refer != nullptr) {
      qn_sexp* list = eval(env, n_get_symbol("__object_list"));
      qn_sexp* found = is_error(list) ? list : vobj_get_object_by_name(list, refer, form);
      if (!is_error(found) && get_type(found) != SEXP_INTEGER)
        found = error_at(form, kErrVobjToolkit, class_name, str_value("get_refered_object"));
      if (is_error(found)) {
        vobj_free_list_release(free_list);
        return found;
      }
      id = as_integer(found)->value;
    } else {
      id = vobj_atoi(refer_id);
    }
    VObject* obj = vobj_live(id);
    // Existence and class are checked before set_status, so an object of the wrong class is
    // refused unchanged.
    qn_sexp* refusal = nullptr;
    if (obj == nullptr) refusal = vobj_error_code(VERR_NOT_FOUND, form);
    else if (!cls.is_class(obj)) refusal = class_error(form, class_name, obj);
    if (refusal != nullptr) {
      vobj_free_list_release(free_list);
      return refusal;
    }
    VExError result = obj->set_status(status, flags);
    if (result.code != 0) {
      vobj_free_list_release(free_list);
      obj->destroy();
      return vobj_get_error(result, form);
    }
    obj->free_on_release_list(free_list);
    *out = obj;
    return refer != nullptr ? get_string(refer) : n_get_string("");
  }
  VObjectStatus window_status;
  const VObjectStatus* used = status;
  if (kind == 1) {
    // The display is put into a copy, so the caller's status does not get it as parent.
    window_status = *status;
    window_status.parent = VDisplay::main_display;
    used = &window_status;
  } else {
    // Every kind other than 1 takes its parent from the enclosing container.
    qn_sexp* parent_error = vobj_parent_from_env(env, form, status);
    if (parent_error != nullptr) {
      vobj_free_list_release(free_list);
      return parent_error;
    }
  }
  flags |= VSF_PARENT;
  VObject* obj = nullptr;
  if (qn_sexp* failed = vobj_create(&obj, form, cls, used, flags, extra, free_list)) return failed;
  // Creators read the new id from their own status, so it is stored there as well as returned.
  status->id = vobj_id_of(obj);
  *out = obj;
  return get_integer(status->id, nullptr);
}

qn_sexp* vobj_eval_child(std::uint32_t container, qnisp_env* env, qn_sexp* form) {
  std::string head = vobj_bytes(symbol_name(item(form, 0)));
  // Containers nested deeper than any window shows are refused before
  // their children are made: every level costs the layout a pass.
  int depth = 0;
  // Counts the container itself and its ancestors, so one with three ancestors gives 4. The walk
  // stops one step past the limit, which is enough for the test below.
  for (VObject* o = vobj_live(container); o != nullptr && depth <= kVobjMaxNesting; o = o->parent) ++depth;
  if (depth > kVobjMaxNesting)
    return error_at(form, kErrVobjToolkit, head.c_str(),
                    List(str_value("nesting too deep"), get_integer(kVobjMaxNesting, nullptr), kListEnd));
  qnisp_env* inner = new_env(env);
  // With container 0 nothing is bound, and the children see the __parent of an outer environment,
  // if there is one.
  if (container != 0) set_env(inner, vobj_lit("__parent"), get_integer(container, nullptr));
  bool found = false;
  qn_sexp* outer = vobj_lookup(env, "__object_list", &found);
  if (!found || get_type(outer) != SEXP_PAIR) outer = nullptr;
  // The visible list is a copy of the outer list whose end runs on into
  // the children's entries, so each child sees the ones before it without
  // the list being copied once per child.
  KeptSlot visible;
  // Shares its cells with the end of visible. With outer entries a and b and children that yield c
  // and d, visible reads (a b c d) and result (c d).
  KeptSlot result;
  qn_pair* outer_tail = nullptr;
  {
    qn_sexp* copy = nullptr;
    // The cells are copied because the last one is linked to the children's entries later, and the
    // outer list must not grow with them.
    for (qn_sexp* l = outer; get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) {
      qn_sexp* cell = cons(as_pair(l)->car, nullptr);
      if (outer_tail == nullptr) copy = cell;
      else outer_tail->cdr = cell;
      outer_tail = as_pair(cell);
      visible.set(copy);
    }
  }
  qn_pair* tail = nullptr;
  for (qn_sexp* rest = rest_after(form, 0); get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) {
    GcScope scope("vobj_eval_child");
    qn_sexp* child = as_pair(rest)->car;
    // Bound anew for each child: with no outer entries visible starts as null and gets its first
    // cell only after a child has returned one.
    set_env(inner, vobj_lit("__object_list"), visible.get());
    if (get_type(child) != SEXP_PAIR)
      return error_at(child, kErrTypeMismatch, head.c_str(), List(str_value("type missmatch"), child, kListEnd));
    qn_sexp* value = eval(inner, child);
    // The error was made inside this child's scope, so it is handed to keep before the scope ends.
    if (is_error(value)) return scope.keep(value);
    // A child that returns no list, such as a control changed through refer, adds no entry.
    if (get_type(value) != SEXP_PAIR) continue;
    for (qn_sexp* l = value; get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) {
      // New cells are made so that linking does not alter the child's own list. That list can hold
      // a nested container's entry and those of its children, so all of them become visible to
      // later siblings.
      qn_sexp* cell = cons(as_pair(l)->car, nullptr);
      if (tail == nullptr) {
        // The first entry starts result and is also hung onto the end of visible; from then on
        // extending tail extends both.
        result.set(cell);
        if (outer_tail != nullptr) outer_tail->cdr = cell;
        else visible.set(cell);
      } else {
        tail->cdr = cell;
      }
      tail = as_pair(cell);
    }
  }
  return result.get();
}

void init_vobj_function() {
  // A second call does nothing, so the start functions below can be called in any order and more
  // than once.
  if (vobj_env != nullptr) return;
  init_WritingStyle(Env0);
  vobj_env = new_env(Env0);
  env_note_escape(vobj_env);
  init_vobj_utils(vobj_env);
  init_vobj_containers(vobj_env);
  init_vobj_table_view(vobj_env);
  init_vobj_tab_view(vobj_env);
  init_vobj_controls(vobj_env);
  init_vobj_edit_text(vobj_env);
  init_vobj_draw(vobj_env);
  init_vobj_progress_bar(vobj_env);
  init_vobj_menu(vobj_env);
  init_vobj_choose_file(vobj_env);
  init_vobj_tree_view(vobj_env);
  init_vobj_blocks(vobj_env);
  init_vobj_VerIvod(vobj_env);
  init_vobj_status_builtins(vobj_env);
  // Bound last, when the registrations above have filled the environment.
  set_env(Env0, vobj_lit("vobj"), get_env(vobj_env));
}

// Both names lead to the same guarded setup, so whichever runs first does the work.
void init_vobj_function_qn() { init_vobj_function(); }
void init_vobj_function_qz() { init_vobj_function_qn(); }
