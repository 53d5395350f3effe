// VTreeView with its Column forms, and the row builtins AddRow, RemoveRow,
// GetRow, SetRow and GetSelectedRows. The row builtins live only in the
// creator's private environment, so they are reached from the creator's
// other forms (and functions made there); they act on the view whose id
// the creator binds to __target in that environment. Names are looked up
// where a function is called, so the view's select and row-edit handlers
// are evaluated in a frame under that environment too: there the row
// builtins are bound and __target names the view the event came from.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "runtime/lstring.h"
#include "runtime/memory/d_alloc.h"
#include "toolkit/tree/tree_rows_api.h"
#include "toolkit/tree/tree_view.h"

#include <optional>
#include <string>
#include <vector>

namespace {

// The private environment of the creator: the row builtins and __target.
qnisp_env* tree_env = nullptr;

std::u32string u32_of(const l_char* text) {
  std::u32string out;
  for (const l_char* p = text; *p != 0; ++p) out.push_back(static_cast<char32_t>(*p));
  return out;
}

qn_sexp* string_of(const std::u32string& text) {
  std::vector<l_char> codes(text.begin(), text.end());
  codes.push_back(0);
  return get_string(codes.data());
}

qn_sexp* result_value(const VTreeResult& r, qn_sexp* form) {
  switch (r.kind) {
    case VTreeResult::Kind::ok: return nullptr;
    case VTreeResult::Kind::type_mismatch: return vobj_type_error(form, r.name);
    case VTreeResult::Kind::toolkit_error: return vobj_get_error(r.error, form);
  }
  return nullptr;
}

// The list of values as VTreeValues; false when it is not a proper list
// of integers, strings and empty lists.
bool values_of(qn_sexp* list, std::vector<VTreeValue>* out) {
  for (; get_type(list) == SEXP_PAIR; list = as_pair(list)->cdr) {
    qn_sexp* v = as_pair(list)->car;
    switch (get_type(v)) {
      case SEXP_NULL: out->push_back(VTreeValue::nil()); break;
      case SEXP_INTEGER: out->push_back(VTreeValue::integer(static_cast<std::int32_t>(as_integer(v)->value))); break;
      case SEXP_STRING: out->push_back(VTreeValue::string(u32_of(as_string(v)->text))); break;
      // Any other kind reaches the row maker as a value it refuses.
      default: out->push_back(VTreeValue{VTreeValue::Kind::nil, 0, {}}); return false;
    }
  }
  return get_type(list) == SEXP_NULL;
}

// An integer or the empty list; false for anything else.
bool optional_id(qn_sexp* v, std::optional<std::int32_t>* out) {
  if (get_type(v) == SEXP_NULL) return true;
  if (get_type(v) != SEXP_INTEGER) return false;
  *out = static_cast<std::int32_t>(as_integer(v)->value);
  return true;
}

// The view __target names; null with *error set otherwise.
VTreeView* target_view(qnisp_env* env, qn_sexp* form, const char* builtin, qn_sexp** error) {
  qn_sexp* target = eval(env, n_get_symbol("__target"));
  if (get_type(target) != SEXP_INTEGER) {
    *error = vobj_type_error(form, builtin);
    return nullptr;
  }
  auto* view = dynamic_cast<VTreeView*>(vobj_live(as_integer(target)->value));
  if (view == nullptr) *error = vobj_error_code(VERR_NOT_FOUND, form);
  return view;
}

bool editable_arg(qn_sexp* form, int n) {
  qn_sexp* v = item(form, n);
  return get_type(v) == SEXP_INTEGER && as_integer(v)->value != 0;
}

qn_sexp* row_values_list(const std::vector<VTreeValue>& values) {
  KeptSlot kept;
  qn_pair* tail = nullptr;
  for (const VTreeValue& v : values) {
    qn_sexp* value = v.kind == VTreeValue::Kind::text ? string_of(v.text)
                     : v.kind == VTreeValue::Kind::integer ? get_integer(v.number, nullptr)
                                                             : nullptr;
    qn_sexp* cell = cons(value, nullptr);
    if (tail == nullptr) kept.set(cell);
    else tail->cdr = cell;
    tail = as_pair(cell);
  }
  return kept.get();
}

// The row-edit event as (row-id column values), the values read back as
// GetRow gives them (the empty list when the row is gone by now). The
// glue evaluates the event form, so the list comes quoted.
qn_sexp* row_edit_translator(VObject* object, void* argument) {
  auto* view = dynamic_cast<VTreeView*>(object);
  if (view == nullptr || argument == nullptr) return nullptr;
  const auto* edit = static_cast<const VTreeRowEdit*>(argument);
  std::vector<VTreeValue> values;
  KeptSlot values_list;
  if (v_tree_get_row(view, edit->row_id, &values).ok()) values_list.set(row_values_list(values));
  KeptSlot event;
  event.set(List(get_integer(edit->row_id, nullptr), get_integer(edit->column, nullptr), values_list.get(), kListEnd));
  return List(n_get_symbol("quote"), event.get(), kListEnd);
}

// The event glue for this view's handlers: the form is evaluated in a
// fresh frame under the private environment (whose parent is vobj), with
// __target bound to the view that raised the event, so that a handler
// reading (GetRow id) reads this view even after other views were made.
void tree_handler_glue(VObject* object, void* data, void* argument) {
  GcScope scope("tree_handler_glue");
  qnisp_env* frame = new_env(tree_env);
  KeptSlot kept;
  kept.set(get_env(frame));
  set_env(frame, vobj_lit("__target"), get_integer(vobj_id_of(object), nullptr));
  vobj_callback_glue_in(frame, object, data, argument);
}

l_char* copy_name(const l_char* text) { return ll_copy_str(text); }
void free_name(int, void* data) { d_f_ree(data); }
void free_record(int mode, void* data) { free_VSysArgTranslator(mode, data); }

qn_sexp* column_error(qn_sexp* where, const std::string& text) {
  return error_at(where, kErrVobjToolkit, "VTreeView::Column", str_value(text.c_str()));
}

bool attr_on(const qn_sym_field* attributes, const char* name) {
  const l_char* t = vobj_attr(attributes, name);
  return t != nullptr && vobj_atoi(t) != 0;
}

}  // namespace

QN_NATIVE(vobj_AddRow) {
  qn_sexp* error = nullptr;
  qn_sexp* target = eval(env, n_get_symbol("__target"));
  std::vector<VTreeValue> values;
  std::optional<std::int32_t> parent;
  std::optional<std::int32_t> before;
  if (get_type(target) != SEXP_INTEGER || get_type(item(form, 1)) != SEXP_INTEGER ||
      (get_type(item(form, 2)) != SEXP_PAIR && get_type(item(form, 2)) != SEXP_NULL) ||
      !optional_id(item(form, 3), &parent) || !optional_id(item(form, 4), &before) ||
      !values_of(item(form, 2), &values))
    return vobj_type_error(form, "AddRow");
  VTreeView* view = target_view(env, form, "AddRow", &error);
  if (view == nullptr) return error;
  return result_value(v_tree_add_row(view, static_cast<std::int32_t>(as_integer(item(form, 1))->value), values,
                                     parent, before, editable_arg(form, 5)),
                      form);
}

QN_NATIVE(vobj_SetRow) {
  qn_sexp* error = nullptr;
  qn_sexp* target = eval(env, n_get_symbol("__target"));
  std::vector<VTreeValue> values;
  if (get_type(target) != SEXP_INTEGER || get_type(item(form, 1)) != SEXP_INTEGER ||
      (get_type(item(form, 2)) != SEXP_PAIR && get_type(item(form, 2)) != SEXP_NULL) ||
      !values_of(item(form, 2), &values))
    return vobj_type_error(form, "SetRow");
  VTreeView* view = target_view(env, form, "SetRow", &error);
  if (view == nullptr) return error;
  return result_value(
      v_tree_set_row(view, static_cast<std::int32_t>(as_integer(item(form, 1))->value), values, editable_arg(form, 3)),
      form);
}

QN_NATIVE(vobj_RemoveRow) {
  qn_sexp* error = nullptr;
  if (get_type(item(form, 1)) != SEXP_INTEGER) return vobj_type_error(form, "RemoveRow");
  VTreeView* view = target_view(env, form, "RemoveRow", &error);
  if (view == nullptr) return error;
  return result_value(v_tree_remove_row(view, static_cast<std::int32_t>(as_integer(item(form, 1))->value)), form);
}

QN_NATIVE(vobj_GetRow) {
  qn_sexp* error = nullptr;
  if (get_type(item(form, 1)) != SEXP_INTEGER) return vobj_type_error(form, "GetRow");
  VTreeView* view = target_view(env, form, "GetRow", &error);
  if (view == nullptr) return error;
  std::vector<VTreeValue> values;
  VTreeResult r = v_tree_get_row(view, static_cast<std::int32_t>(as_integer(item(form, 1))->value), &values);
  if (!r.ok()) return result_value(r, form);
  return row_values_list(values);
}

QN_NATIVE(vobj_GetSelectedRows) {
  if (get_type(item(form, 1)) != SEXP_INTEGER) return vobj_type_error(form, "GetSelectedRows");
  VObject* object = vobj_live(as_integer(item(form, 1))->value);
  auto* view = dynamic_cast<VTreeView*>(object);
  if (view == nullptr) return vobj_error_code(VERR_NOT_FOUND, form);
  std::vector<std::int32_t> ids;
  VTreeResult r = v_tree_selected_rows(view, &ids);
  if (!r.ok()) return result_value(r, form);
  KeptSlot kept;
  qn_pair* tail = nullptr;
  for (std::int32_t id : ids) {
    qn_sexp* cell = cons(get_integer(id, nullptr), nullptr);
    if (tail == nullptr) kept.set(cell);
    else tail->cdr = cell;
    tail = as_pair(cell);
  }
  return kept.get();
}

QN_NATIVE(vobj_VTreeView) {
  // 1. Column forms and the other forms, each checked to be a proper list.
  std::vector<VTreeColumnSpec> specs;
  std::vector<qn_sexp*> column_forms;
  KeptSlot others;
  qn_pair* tail = nullptr;
  qn_sexp* items = rest_after(form, 0);
  for (; get_type(items) == SEXP_PAIR; items = as_pair(items)->cdr) {
    qn_sexp* x = as_pair(items)->car;
    if (get_type(x) == SEXP_PAIR) {
      qn_sexp* end = x;
      while (get_type(end) == SEXP_PAIR) end = as_pair(end)->cdr;
      if (get_type(end) != SEXP_NULL) return vobj_type_error(x, "VTreeView");
      qn_sexp* head = as_pair(x)->car;
      const l_char* name = symbol_name(head);
      if (name != nullptr && vobj_bytes(name) == "Column") {
        VTreeColumnSpec spec;
        if (const l_char* w = get_symbol_field(head, vobj_lit("width")))
          spec.width = static_cast<std::int16_t>(vobj_atoi(w));
        if (const l_char* t = get_symbol_field(head, vobj_lit("type"))) spec.type = vobj_bytes(t);
        if (const l_char* e = get_symbol_field(head, vobj_lit("editable"))) spec.editable = vobj_atoi(e) != 0;
        if (const l_char* t = get_symbol_field(head, vobj_lit("title"))) spec.title = u32_of(t);
        specs.push_back(std::move(spec));
        column_forms.push_back(x);
        continue;
      }
    }
    qn_sexp* cell = cons(x, nullptr);
    if (tail == nullptr) others.set(cell);
    else tail->cdr = cell;
    tail = as_pair(cell);
  }
  if (get_type(items) != SEXP_NULL) return vobj_type_error(form, "VTreeView");
  // 2. The columns, checked before anything is made.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    VTreeColumns one;
    std::string text;
    if (!v_tree_columns_from_specs({specs[i]}, &one, &text)) return column_error(column_forms[i], text);
  }
  VTreeColumns columns;
  std::string text;
  if (!v_tree_columns_from_specs(specs, &columns, &text)) return column_error(form, text);
  VTreeViewArg arg = columns.arg();
  // 3. The attribute word, then the object.
  const l_char* selection = vobj_attr(attributes, "selection");
  VObjectStatus st;
  st.attr = vobj_tree_view_attr(selection != nullptr ? vobj_bytes(selection).c_str() : "", attr_on(attributes, "scrollbar_h"),
                                attr_on(attributes, "scrollbar_v"), attr_on(attributes, "size_box_area"));
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, "VTreeView", &st, VSF_ATTR, &arg,
                                    vobj_class_of<VTreeView>(VT_TREE_VIEW));
  if (is_error(got)) return got;
  bool made = get_type(got) == SEXP_INTEGER;
  auto* view = static_cast<VTreeView*>(obj);
  // 4. The handlers, their names released with the view.
  if (const l_char* h = vobj_attr(attributes, "select_event_handler"); h != nullptr && h[0] != 0) {
    l_char* name = copy_name(h);
    view->free_on_release(name, &free_name);
    view->set_select_event_handler(&tree_handler_glue, name);
  }
  if (const l_char* h = vobj_attr(attributes, "row_edit_event_handler"); h != nullptr && h[0] != 0) {
    auto* record = new VSysArgTranslator;
    record->name = copy_name(h);
    record->translator = &row_edit_translator;
    insert_vsat_list(record);
    view->free_on_release(record, &free_record);
    view->set_row_edit_event_handler(&tree_handler_glue, record);
  }
  // 5. The other forms, with __target naming this view.
  std::uint32_t id = vobj_id_of(view);
  set_env(bound, vobj_lit("__target"), get_integer(id, nullptr));
  qnisp_env* both = new_env_pair(env, bound);
  for (qn_sexp* o = others.get(); get_type(o) == SEXP_PAIR; o = as_pair(o)->cdr) {
    qn_sexp* r = eval(both, as_pair(o)->car);
    if (is_error(r)) return r;
  }
  if (!made) return nullptr;
  return vobj_get_id_list(id, nullptr, attributes, 0);
}

void init_vobj_tree_view(qnisp_env* env) {
  tree_env = new_env(env);
  register_native(tree_env, "AddRow", &vobj_AddRow, 1, nullptr, 5, 6);
  register_native(tree_env, "RemoveRow", &vobj_RemoveRow, 1, nullptr, 2, 2);
  register_native(tree_env, "GetRow", &vobj_GetRow, 1, nullptr, 2, 2);
  register_native(tree_env, "SetRow", &vobj_SetRow, 1, nullptr, 3, 4);
  register_native(tree_env, "GetSelectedRows", &vobj_GetSelectedRows, 1, nullptr, 2, 2);
  register_native(env, "VTreeView", &vobj_VTreeView, 0, tree_env, 2, -1);
  init_vobj_edit_line(env);
}
