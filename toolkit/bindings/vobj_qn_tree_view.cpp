// VqnTreeView: the tree of lines from QN. A plain child form makes a line,
// a "Tree" form gives the last line its child (the first object its forms
// make); the attributes give the direction, the arc image and its three
// element rectangles, the focus view and the scroll view.
#include "toolkit/bindings/vobj_blocks.h"

#include "builtins/registry/support.h"
#include "lang/reader/read_context.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/bindings/vobj_image.h"
#include "toolkit/blocks/qn_tree_view.h"
#include "toolkit/controls/table_view.h"

#include <string>

namespace {

qn_sexp* attribute_error(qn_sexp* form, const char* attribute) {
  return error_at(form, kErrVobjToolkit, "VqnTreeView",
                  List(str_value("invalid param of attribute ::"), str_value(attribute), kListEnd));
}

std::string script_file_of(qn_sexp* form) {
  if (form == nullptr || form->source == nullptr || form->source->file_name == nullptr) return {};
  return n_string(&utf8_cm, form->source->file_name);
}

bool direction_of(const std::string& text, std::uint32_t* out) {
  if (text == "VirticalRightToLeft") *out = VTREE_VERTICAL_RL;
  else if (text == "VirticalLeftToRight") *out = VTREE_VERTICAL_LR;
  else if (text == "HorizontalLeftToRight") *out = VTREE_HORIZONTAL_LR;
  else if (text == "HorizontalRightToLeft") *out = VTREE_HORIZONTAL_RL;
  else return false;
  return true;
}

// The attributes into the record and its flags; an error value for a bad
// one. The image comes first: the rectangles are resolved against it.
qn_sexp* get_treeview_flags(qnisp_env* env, qn_sexp* form, const qn_sym_field* attributes, VqnTreeViewStatus* status,
                            std::uint32_t* flags) {
  if (const l_char* t = vobj_attr(attributes, "qntreeview.Dir")) {
    if (!direction_of(vobj_bytes(t), &status->direction)) return attribute_error(form, "qntreeview.Dir");
    *flags |= VTREE_DIR;
  }
  if (const l_char* t = vobj_attr(attributes, "qntreeview.LineNos")) {
    status->lines = vobj_atoi(t);
    *flags |= VTREE_LINES;
  }
  if (const l_char* t = vobj_attr(attributes, "qntreeview.Img.raw")) {
    qn_sexp* error = nullptr;
    status->image = get_image_from_lchar(&error, env, script_file_of(form), t);
    if (status->image == nullptr) return attribute_error(form, "qntreeview.Img.raw");
    *flags |= VTREE_IMAGE;
  }
  if (const l_char* t = vobj_attr(attributes, "qntreeview.Img.elr")) {
    if (status->image == nullptr || !get_elr_ary(status->elr, 3, vobj_bytes(t), status->image))
      return attribute_error(form, "qntreeview.Img.elr");
  }
  const char* one[3] = {"qntreeview.Img.elr0", "qntreeview.Img.elr1", "qntreeview.Img.elr2"};
  for (int i = 0; i < 3; ++i) {
    if (const l_char* t = vobj_attr(attributes, one[i])) {
      if (status->image == nullptr || !get_elr(&status->elr[i], vobj_bytes(t), status->image))
        return attribute_error(form, one[i]);
    }
  }
  // No QN form sets a focus callback: the focus view comes without one.
  if (vobj_attr(attributes, "qntreeview.focus") != nullptr) *flags |= VTREE_FOCUS;
  if (vobj_attr(attributes, "qntreeview.scroll") != nullptr) *flags |= VTREE_SCROLL;
  return nullptr;
}

// The id of the first entry of an id list, or null.
VObject* first_object(qn_sexp* entries) {
  if (get_type(entries) != SEXP_PAIR) return nullptr;
  qn_sexp* id = get_el(as_pair(entries)->car, 1);
  return get_type(id) == SEXP_INTEGER ? vobj_live(as_integer(id)->value) : nullptr;
}

// Appends the entries to the list kept in *all.
void append(KeptSlot* all, qn_pair** tail, qn_sexp* entries) {
  for (; get_type(entries) == SEXP_PAIR; entries = as_pair(entries)->cdr) {
    qn_sexp* cell = cons(as_pair(entries)->car, nullptr);
    if (*tail == nullptr) all->set(cell);
    else (*tail)->cdr = cell;
    *tail = as_pair(cell);
  }
}

// Each list headed by a symbol becomes a line, or with "Tree" the last
// line's child; other elements are ignored. The id lists made are
// collected in *all.
qn_sexp* make_lines(VqnTreeView* tree, qnisp_env* env, qn_sexp* form, KeptSlot* all) {
  std::uint32_t table = vobj_id_of(tree->table());
  qn_pair* tail = nullptr;
  for (qn_sexp* rest = rest_after(form, 0); get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) {
    qn_sexp* x = as_pair(rest)->car;
    if (get_type(x) != SEXP_PAIR || get_type(as_pair(x)->car) != SEXP_SYMBOL) continue;
    bool is_tree = vobj_bytes(symbol_name(as_pair(x)->car)) == "Tree";
    KeptSlot one;
    // A plain form is evaluated as the one child of a form of its own.
    one.set(is_tree ? x : List(n_get_symbol("Line"), x, kListEnd));
    qn_sexp* entries = vobj_eval_child(table, env, one.get());
    if (is_error(entries)) return entries;
    one.set(entries);
    if (VObject* made = first_object(entries)) {
      VExError r = is_tree ? tree->attach_child(made, -1) : tree->attach_line(made, -1);
      if (r.code != 0) return vobj_get_error(r, form);
    }
    append(all, &tail, entries);
  }
  return nullptr;
}

}  // namespace

QN_NATIVE(vobj_VqnTreeView) {
  VqnTreeViewStatus status;
  std::uint32_t flags = 0;
  qn_sexp* bad = get_treeview_flags(env, form, attributes, &status, &flags);
  if (bad != nullptr) {
    if (status.image != nullptr) v_image_unref(status.image);
    return bad;
  }
  VqnTreeViewCreate record{&status, flags};
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, "VqnTreeView", &st, 0, &record,
                                    vobj_class_of<VqnTreeView>(VT_QN_TREE_VIEW));
  if (is_error(got)) {
    if (status.image != nullptr) v_image_unref(status.image);
    return got;
  }
  auto* tree = static_cast<VqnTreeView*>(obj);
  bool made = get_type(got) == SEXP_INTEGER;
  KeptSlot children;
  qn_sexp* failed = make_lines(tree, env, form, &children);
  VExError set{};
  // Direction and image are fixed once made; a referring form changes
  // the line count only.
  if (failed == nullptr && !made) set = tree->set_qntreeview_status(&status, flags & VTREE_LINES);
  if (status.image != nullptr) v_image_unref(status.image);
  if (failed != nullptr) return failed;
  if (!made) return set.code != 0 ? vobj_get_error(set, form) : nullptr;
  return vobj_get_id_list(vobj_id_of(tree), children.get(), attributes, 0);
}

void init_vobj_qn_tree_view(qnisp_env* env) {
  register_native(env, "VqnTreeView", &vobj_VqnTreeView, 0, nullptr, 1, 255);
}
