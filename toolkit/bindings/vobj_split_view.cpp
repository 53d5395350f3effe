// VHSplitView and VVSplitView (two child forms around the bar), and the
// pane builtins ShowChild and HideChild.
#include "toolkit/bindings/vobj_blocks.h"

#include "builtins/registry/support.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/blocks/split_view.h"

#include <cstdio>
#include <string>

// Creates the two kinds of split view and shows or hides their panes. One native serves both
// creator names and another both pane names, each telling them apart by the head symbol of the
// form. Creation gathers the size and the attribute bits first, then obtains the view, and
// evaluates the child forms last because they are given the view's id.
QN_NATIVE(vobj_VSplitView) {
  bool side_by_side = vobj_bytes(symbol_name(item(form, 0))) == "VHSplitView";
  vobj_class cls =
      side_by_side ? vobj_class_of<VHSplitView>(VT_HSPLIT_VIEW) : vobj_class_of<VVSplitView>(VT_VSPLIT_VIEW);
  VObjectStatus st;
  VSize def_size{-1, -1};
  if (const l_char* text = vobj_attr(attributes, "def_size")) {
    // A component missing from the text stays -1, so "120" gives {120, -1}.
    short a = -1;
    short b = -1;
    std::sscanf(vobj_bytes(text).c_str(), "%hd,%hd", &a, &b);
    def_size = {a, b};
  }
  if (const l_char* a = vobj_attr(attributes, "shrinkable0"); a != nullptr && vobj_atoi(a) != 0) st.attr |= VSPLIT_SHRINK0;
  if (const l_char* a = vobj_attr(attributes, "shrinkable1"); a != nullptr && vobj_atoi(a) != 0) st.attr |= VSPLIT_SHRINK1;
  if (const l_char* a = vobj_attr(attributes, "on_resize")) {
    // Any other policy text sets neither bit and is not reported.
    std::string policy = vobj_bytes(a);
    if (policy == "expand0") st.attr |= VSPLIT_EXPAND0;
    else if (policy == "expand1") st.attr |= VSPLIT_EXPAND1;
  }
  VObject* obj = nullptr;
  // VSF_ATTR announces st.attr as filled, so the shrink and expand bits must be collected before
  // this call.
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, side_by_side ? "VHSplitView" : "VVSplitView", &st,
                                    VSF_ATTR, &def_size, cls);
  if (is_error(got)) return got;
  std::uint32_t id = vobj_id_of(obj);
  qn_sexp* children = vobj_eval_child(id, env, form);
  if (is_error(children)) return children;
  return vobj_get_id_list(id, children, attributes, 0);
}

// (ShowChild ID INDEX SIZE) and (HideChild ID INDEX SIZE): SIZE -1 is the
// pane's saved size (show) or its current size (hide).
QN_NATIVE(vobj_ShowHideChild) {
  for (int k = 1; k <= 3; ++k)
    if (get_type(item(form, k)) != SEXP_INTEGER) return vobj_type_error(form, "ShowChild");
  // A dead id and a live object that is not a split view both end as null here, and so give the
  // same error.
  auto* view = dynamic_cast<VSplitView*>(vobj_live(as_integer(item(form, 1))->value));
  if (view == nullptr) return vobj_error_code(VERR_NOT_FOUND, form);
  int index = static_cast<int>(as_integer(item(form, 2))->value);
  int size = static_cast<int>(as_integer(item(form, 3))->value);
  // Only ShowChild and HideChild are registered for this native, so any other head means
  // HideChild.
  if (vobj_bytes(symbol_name(item(form, 0))) == "ShowChild") view->show_pane(index, size);
  else view->hide_pane(index, size);
  return nullptr;
}

void init_vobj_split_view(qnisp_env* env) {
  register_native(env, "VHSplitView", &vobj_VSplitView, 0, nullptr, 1, 3);
  register_native(env, "VVSplitView", &vobj_VSplitView, 0, nullptr, 1, 3);
  register_native(env, "ShowChild", &vobj_ShowHideChild, 1, nullptr, 4, 4);
  register_native(env, "HideChild", &vobj_ShowHideChild, 1, nullptr, 4, 4);
}
