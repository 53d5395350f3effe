// VTabView with its VTabPage forms: one page per form, each page's widget
// forms evaluated inside that page.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "toolkit/controls/tab_view.h"

#include <vector>

// Builds a tab view from a list of VTabPage forms in two passes. The first checks every form and
// evaluates the labels, so a malformed page or a failing label returns before any object is asked
// for. The titles then go to get_refered_object in one argument, and the second pass evaluates
// each form's contents with the matching page as parent. The entries gathered from the pages
// become the answer for a new view.
QN_NATIVE(vobj_VTabView) {
  std::vector<qn_sexp*> pages;
  qn_sexp* l = rest_after(form, 0);
  for (; get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) {
    qn_sexp* page = as_pair(l)->car;
    if (get_type(page) != SEXP_PAIR) return vobj_type_error(page, "VTabView");
    const l_char* head = symbol_name(as_pair(page)->car);
    if (head == nullptr || vobj_bytes(head) != "VTabPage")
      return error_at(page, kErrVobjToolkit, "VTabView", str_value("VTabPage is expected"));
    pages.push_back(page);
  }
  if (get_type(l) != SEXP_NULL) return vobj_type_error(form, "VTabView");
  // Checked before the count is narrowed to 32 bits for the argument and before any label is
  // evaluated.
  if (pages.size() > static_cast<std::size_t>(kTabViewMaxPages)) return vobj_error_code(VERR_INVALID_PARAM, form);
  std::vector<std::vector<l_char>> titles;
  for (qn_sexp* page : pages) {
    const l_char* label = get_symbol_field(as_pair(page)->car, vobj_lit("label"));
    qn_sexp* error = nullptr;
    const l_char* text = label != nullptr ? eval_carret(&error, env, label, page) : nullptr;
    if (error != nullptr) return error;
    std::vector<l_char> codes;
    // A page without a label leaves text null and gets just the terminator, so its title is empty
    // and titles stays in step with pages.
    for (const l_char* c = text; c != nullptr && *c != 0; ++c) codes.push_back(*c);
    codes.push_back(0);
    titles.push_back(std::move(codes));
  }
  // The argument holds bare pointers into titles, so both vectors must outlive the call that
  // receives it.
  std::vector<l_char*> title_ptrs;
  for (auto& t : titles) title_ptrs.push_back(t.data());
  VTabViewArg arg{static_cast<std::int32_t>(pages.size()), title_ptrs.data()};
  // Only "refer" reuses a tab view.
  qn_sym_field* own = nullptr;
  for (const qn_sym_field* f = attributes; f != nullptr; f = f->next)
    if (vobj_bytes(f->name) != "refer.id") own = new_sym_field(f->name, f->value, own);
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, own, 0, "VTabView", &st, 0, &arg,
                                    vobj_class_of<VTabView>(VT_TAB_VIEW));
  if (is_error(got)) return got;
  auto* view = static_cast<VTabView*>(obj);
  KeptSlot collected;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Page i of the view belongs to the i-th form, since the titles were passed in form order.
    VObject* page = view->get_page(static_cast<int>(i));
    if (page == nullptr) return vobj_error_code(VERR_NOT_FOUND, pages[i]);
    qn_sexp* entries = vobj_eval_child(vobj_id_of(page), env, pages[i]);
    if (is_error(entries)) return entries;
    collected.set(append(collected.get(), entries));
  }
  // A view reached through refer has had its pages filled by now, but answers with the empty list
  // instead of ids.
  if (get_type(got) != SEXP_INTEGER) return nullptr;
  return vobj_get_id_list(st.id, collected.get(), attributes, 0);
}

void init_vobj_tab_view(qnisp_env* env) { register_native(env, "VTabView", &vobj_VTabView, 0, nullptr, 2, 255); }
