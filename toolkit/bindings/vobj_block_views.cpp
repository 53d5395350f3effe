// VBackColorView (a one-child container with an optional fill) and
// VFocusView (a focusable container that hands the edit commands to QN
// handlers).
#include "toolkit/bindings/vobj_blocks.h"

#include "builtins/registry/support.h"
#include "runtime/lstring.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/blocks/back_color_view.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/macro/vmacro.h"

#include <cstdlib>

namespace {

qn_sexp* with_children(std::uint32_t id, qnisp_env* env, qn_sexp* form, const qn_sym_field* attributes) {
  qn_sexp* children = vobj_eval_child(id, env, form);
  if (is_error(children)) return children;
  return vobj_get_id_list(id, children, attributes, 0);
}

// The obey-command handler's argument: the 4-byte edit item type.
qn_sexp* command_argument(VObject*, void* argument) {
  return argument != nullptr ? get_integer(*static_cast<const std::int32_t*>(argument), nullptr) : nullptr;
}

// A handler whose form is (NAME ID COMMAND): plain names and the e/ and c/
// texts alike carry the command as their argument.
void set_command_handler(qnisp_env* env, VFocusView* view, const l_char* text, VObject::FreeList** free_list) {
  if (text[0] == 0) return;
  VSysArgTranslator* record = get_vsat(env, text, "obey_command_handler");
  if (record == nullptr) {
    record = new VSysArgTranslator;  // env null: evaluated in vobj_env, as plain handler names are
    record->name = ll_copy_str(text);
  }
  record->translator = &command_argument;
  insert_vsat_list(record);
  *free_list = new VObject::FreeList{record, &free_VSysArgTranslator, *free_list};
  view->set_obey_command_handler(&vobj_callback_glue, record);
}

// The composite whose parts are made under `parent` (its base parent), or
// null when parent is no composite's.
VMacro* composite_of(VObject* parent) {
  for (VObject* o = parent; o != nullptr; o = o->parent)
    if (auto* macro = dynamic_cast<VMacro*>(o); macro != nullptr && macro->macro_base_parent() == parent) return macro;
  return nullptr;
}

// A colour view made inside a composite that hands out its own (the tree
// of lines with a focus view gives selectable wrappers): the composite
// makes it from the form's status attributes. Null when the parent is no
// such composite's; the error value of bad attributes.
qn_sexp* composite_wrapper(VObject** out, qnisp_env* env, qn_sexp* /*form*/, const qn_sym_field* attributes) {
  if (vobj_attr(attributes, "refer") != nullptr || vobj_attr(attributes, "refer.id") != nullptr) return nullptr;
  bool found = false;
  qn_sexp* parent_id = vobj_lookup(env, "__parent", &found);
  if (!found || get_type(parent_id) != SEXP_INTEGER) return nullptr;
  VObject* parent = vobj_live(as_integer(parent_id)->value);
  VMacro* composite = composite_of(parent);
  if (composite == nullptr) return nullptr;
  VObjectStatus st;
  VObject::FreeList* free_list = nullptr;
  std::uint32_t flags = get_sts_from_sf(env, &st, 0, attributes, &free_list);
  // The composite's own handlers stand: the form's handler texts go.
  vobj_free_list_release(free_list);
  flags &= ~(VSF_VALUE_EH | VSF_DESTROY_H | VSF_DESC_EH);
  st.parent = parent;
  *out = composite->get_backcolorview(&st, static_cast<int>(flags | VSF_PARENT));
  return nullptr;
}

}  // namespace

QN_NATIVE(vobj_VBackColorView) {
  VObject* wrapper = nullptr;
  if (qn_sexp* e = composite_wrapper(&wrapper, env, form, attributes)) return e;
  if (wrapper != nullptr) return with_children(vobj_id_of(wrapper), env, form, attributes);
  VObjectStatus st;
  std::uint32_t extra = 0;
  if (const l_char* text = vobj_attr(attributes, "color")) {
    if (!v_parse_back_color(vobj_bytes(text).c_str(), &st.attr))
      return error_at(form, kErrVobjToolkit, "VBackColorView", str_value("invalid color format"));
    extra |= VSF_ATTR;
  }
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, "VBackColorView", &st, extra, nullptr,
                                    vobj_class_of<VBackColorView>(VT_BACK_COLOR_VIEW));
  if (is_error(got)) return got;
  return with_children(vobj_id_of(obj), env, form, attributes);
}

// "editable" is the mask of the edit commands on offer (0x2c: cut, copy
// and clear); "command_status_handler" is asked when the view becomes the
// target; "obey_command_handler" gets each command's item type.
QN_NATIVE(vobj_VFocusView) {
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, "VFocusView", &st, 0, nullptr,
                                    vobj_class_of<VFocusView>(VT_FOCUS_VIEW));
  if (is_error(got)) return got;
  auto* view = static_cast<VFocusView*>(obj);
  if (const l_char* flags = vobj_attr(attributes, "editable"))
    view->set_editable_flags(static_cast<std::uint32_t>(std::strtoul(vobj_bytes(flags).c_str(), nullptr, 0)));
  VObject::FreeList* free_list = nullptr;
  if (const l_char* text = vobj_attr(attributes, "command_status_handler")) {
    VHandler handler;
    vobj_set_handler(env, &handler, text, "command_status_handler", &free_list);
    view->set_command_status_handler(handler.function, handler.data);
  }
  if (const l_char* text = vobj_attr(attributes, "obey_command_handler")) set_command_handler(env, view, text, &free_list);
  if (free_list != nullptr) obj->free_on_release_list(free_list);
  return with_children(vobj_id_of(obj), env, form, attributes);
}

// (SetEditableFlags ID FLAGS): what a command-status handler answers with.
QN_NATIVE(vobj_SetEditableFlags) {
  if (get_type(item(form, 1)) != SEXP_INTEGER || get_type(item(form, 2)) != SEXP_INTEGER)
    return vobj_type_error(form, "SetEditableFlags");
  auto* view = dynamic_cast<VFocusView*>(vobj_live(as_integer(item(form, 1))->value));
  if (view == nullptr) return vobj_error_code(VERR_NOT_FOUND, form);
  view->set_editable_flags(static_cast<std::uint32_t>(as_integer(item(form, 2))->value));
  return nullptr;
}

void init_vobj_block_views(qnisp_env* env) {
  register_native(env, "VBackColorView", &vobj_VBackColorView, 0, nullptr, 1, 2);
  register_native(env, "VFocusView", &vobj_VFocusView, 0, nullptr, 1, 255);
  register_native(env, "SetEditableFlags", &vobj_SetEditableFlags, 1, nullptr, 3, 3);
}
