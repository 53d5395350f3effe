// The container creators: boxes, windows, group boxes and scroll views,
// and ReorderChild and SetInternalSize.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "toolkit/controls/group_box.h"
#include "toolkit/controls/scroll_view.h"
#include "toolkit/views/align_view.h"
#include "toolkit/window/vwindow.h"

#include <cstdio>
#include <vector>

namespace {

// The entry of a new container followed by those of its child forms.
qn_sexp* with_children(std::uint32_t id, qnisp_env* env, qn_sexp* form, const qn_sym_field* attributes) {
  qn_sexp* children = vobj_eval_child(id, env, form);
  if (is_error(children)) return children;
  return vobj_get_id_list(id, children, attributes, 0);
}

// Reads form elements 1 to count, past the head at 0, into out. It stops with false at the first
// that is not an integer, and out is then filled only in part, so callers read it only after true.
bool integer_args(qn_sexp* form, int count, std::int64_t* out) {
  for (int i = 0; i < count; ++i) {
    qn_sexp* a = item(form, i + 1);
    if (get_type(a) != SEXP_INTEGER) return false;
    out[i] = as_integer(a)->value;
  }
  return true;
}

}  // namespace

QN_NATIVE(vobj_VAlignView) {
  // One native serves two registered names, so the head symbol picks the class; a head other than
  // VHAlignView gives the vertical one.
  bool horizontal = vobj_bytes(symbol_name(item(form, 0))) == "VHAlignView";
  vobj_class cls = horizontal ? vobj_class_of<VHAlignView>(VT_HALIGN_VIEW) : vobj_class_of<VVAlignView>(VT_VALIGN_VIEW);
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, horizontal ? "VHAlignView" : "VVAlignView", &st,
                                    0, nullptr, cls);
  // An integer comes back only for a newly created view. A referred view gives a string and a
  // failure an error value; both are returned as they are, and the child forms are not evaluated.
  if (get_type(got) != SEXP_INTEGER) return got;
  return with_children(st.id, env, form, attributes);
}

QN_NATIVE(vobj_VWindow) {
  VObjectStatus st;
  std::uint32_t extra = 0;
  if (const l_char* a = vobj_attr(attributes, "attr")) {
    std::string t = vobj_bytes(a);
    // A text other than "floating" or "modal" gives 0, but VSF_ATTR is still set so that the 0 is
    // passed on too.
    st.attr = t == "floating" ? std::uint32_t{VWIN_FLOATING} : t == "modal" ? std::uint32_t{VWIN_MODAL} : 0u;
    extra |= VSF_ATTR;
  }
  if (const l_char* r = vobj_attr(attributes, "resizable")) {
    // Or-ed in, so it joins the choice above: attr "modal" with resizable "1" gives VWIN_MODAL |
    // VWIN_RESIZABLE.
    if (vobj_atoi(r) != 0) st.attr |= VWIN_RESIZABLE;
    extra |= VSF_ATTR;
  }
  std::int32_t category = vobj_atoi(vobj_attr(attributes, "category"));
  VObject* obj = nullptr;
  // Kind 1 makes the main display the parent, so a window needs no __parent binding.
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 1, "VWindow", &st, extra, &category,
                                    vobj_class_of<VWindow>(VT_WINDOW));
  // Only errors stop here. A referred window goes on to take a new handler and more children,
  // which is why the id below is asked of obj: st.id is filled only on creation.
  if (is_error(got)) return got;
  if (const l_char* text = vobj_attr(attributes, "close_event_handler")) {
    VObject::FreeList* free_list = nullptr;
    VHandler handler;
    vobj_set_handler(env, &handler, text, "close_event_handler", &free_list);
    static_cast<VWindow*>(obj)->set_window_close_handler(handler.function, handler.data);
    obj->free_on_release_list(free_list);
  }
  return with_children(vobj_id_of(obj), env, form, attributes);
}

QN_NATIVE(vobj_VGroupBox) {
  VObjectStatus st;
  VObject::FreeList* free_list = nullptr;
  std::uint32_t flags = get_sts_from_sf(env, &st, 0, attributes, &free_list);
  // This creator bypasses get_refered_object, so there is no refer and no default status. The
  // attributes are already read at this point, so a missing parent has to release the free list
  // itself.
  if (qn_sexp* e = vobj_parent_from_env(env, form, &st)) {
    vobj_free_list_release(free_list);
    return e;
  }
  if (const l_char* a = vobj_attr(attributes, "attr")) {
    st.attr = vobj_bytes(a) == "secondary" ? 1 : 0;
    flags |= VSF_ATTR;
  }
  VObject* obj = nullptr;
  // From this call on the free list belongs to vobj_create, which releases it on failure and hands
  // it to the object on success; releasing it here as well would do so twice.
  if (qn_sexp* e = vobj_create(&obj, form, vobj_class_of<VGroupBox>(VT_GROUP_BOX), &st, flags | VSF_PARENT, nullptr,
                               free_list))
    return e;
  return with_children(vobj_id_of(obj), env, form, attributes);
}

QN_NATIVE(vobj_VScrollView) {
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, "VScrollView", &st, 0, nullptr,
                                    vobj_class_of<VScrollView>(VT_SCROLL_VIEW));
  if (is_error(got)) return got;
  auto* view = static_cast<VScrollView*>(obj);
  if (const l_char* size = vobj_attr(attributes, "internal_size")) {
    short w = 0;
    short h = 0;
    // "300,200" gives n = 2 and both sizes, "300" gives n = 1 and a square of 300, and "abc" gives
    // 0 and the error.
    int n = std::sscanf(vobj_bytes(size).c_str(), "%hd,%hd", &w, &h);
    if (n != 1 && n != 2) return error_at(form, kErrVobjToolkit, "VScrollView", str_value("invalid internal_size"));
    if (n == 1) h = w;
    view->set_internal_size({w, h});
  }
  if (const l_char* children = vobj_attr(attributes, "children"); children != nullptr && vobj_bytes(children) == "clear") {
    std::vector<std::uint32_t> gone;
    VObjectStatus cs;
    obj->get_status(&cs, VSF_CHILDREN);
    std::vector<VObject*> kids;
    // The child pointers are copied out first, so the status list can be freed before the first
    // destroy and the loop below does not walk it.
    for (VObjectList* c = cs.children; c != nullptr; c = c->next) kids.push_back(c->object);
    free_vobject_status(&cs);
    for (VObject* kid : kids) {
      // The id has to be asked before destroy, since it comes from a status query on the object.
      gone.push_back(vobj_id_of(kid));
      kid->destroy();
    }
    // Entries that carry a destroyed child's id leave the nearest object list, so names no longer
    // lead to them. This comes before with_children, whose new child forms search the same list.
    if (env_element* e = find_nearest_binding(env, vobj_lit("__object_list"))) {
      qn_sexp* kept = nullptr;
      for (qn_sexp* l = e->value; get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) {
        qn_sexp* id = get_el(as_pair(l)->car, 1);
        if (get_type(id) != SEXP_INTEGER) continue;
        bool dropped = false;
        for (std::uint32_t g : gone) dropped = dropped || as_integer(id)->value == g;
        if (!dropped) kept = cons(as_pair(l)->car, kept);
      }
      e->value = kept;
    }
  }
  return with_children(vobj_id_of(obj), env, form, attributes);
}

QN_NATIVE(vobj_ReorderChild) {
  std::int64_t a[3];
  if (!integer_args(form, 3, a)) return vobj_type_error(form, "ReorderChild");
  // A dynamic_cast of null stays null, so a dead id, a box of another class and a dead child all
  // end in VERR_NOT_FOUND.
  auto* box = dynamic_cast<VAlignView*>(vobj_live(a[0]));
  VObject* child = vobj_live(a[1]);
  if (box == nullptr || child == nullptr) return vobj_error_code(VERR_NOT_FOUND, form);
  return vobj_error_code(box->reorder_child(child, static_cast<int>(a[2])), form);
}

QN_NATIVE(vobj_SetInternalSize) {
  std::int64_t a[3];
  if (!integer_args(form, 3, a)) return vobj_type_error(form, "SetInternalSize");
  VObject* obj = vobj_live(a[0]);
  if (obj == nullptr) return vobj_error_code(VERR_NOT_FOUND, form);
  auto* view = dynamic_cast<VScrollView*>(obj);
  if (view == nullptr) return error_at(form, kErrVobjToolkit, "SetInternalSize", str_value("object type missmatch"));
  // Each size keeps its low 16 bits, read as signed: 300 stays 300, while 65535 becomes -1.
  view->set_internal_size({static_cast<std::int16_t>(a[1] & 0xffff), static_cast<std::int16_t>(a[2] & 0xffff)});
  return nullptr;
}

void init_vobj_containers(qnisp_env* env) {
  register_native(env, "VHAlignView", &vobj_VAlignView, 0, nullptr, 1, 255);
  register_native(env, "VVAlignView", &vobj_VAlignView, 0, nullptr, 1, 255);
  // The limits count the head: ReorderChild plus the three integers that integer_args reads makes
  // 4.
  register_native(env, "ReorderChild", &vobj_ReorderChild, 1, nullptr, 4, 4);
  register_native(env, "VGroupBox", &vobj_VGroupBox, 0, nullptr, 1, 2);
  register_native(env, "VScrollView", &vobj_VScrollView, 0, nullptr, 2, 2);
  register_native(env, "SetInternalSize", &vobj_SetInternalSize, 1, nullptr, 4, 4);
  register_native(env, "VWindow", &vobj_VWindow, 0, nullptr, 1, 2);
}
