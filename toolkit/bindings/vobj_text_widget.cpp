// VerIvod: the text widget from a creator form (or a change of one named
// by refer), filled with the form's elements as laid-out content; or the
// answer to a status query with the "qntext." group names.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/print/print_flags.h"
#include "builtins/registry/support.h"
#include "runtime/font/font_engine.h"
#include "text/html/tr_html.h"
#include "text/lang/tr_lang.h"
#include "text/rules/ex_language.h"
#include "text/widget/ver_ivod.h"

namespace {

qn_sexp* attribute_error(qn_sexp* where, const char* what) {
  return error_at(where, kErrVobjToolkit, "VerIvod",
                  List(str_value("invalid param of attribute ::"), str_value(what), kListEnd));
}

std::uint32_t qntext_flag_parser(const std::string& name) {
  if (name == "qntext.Algorism") return VERIVOD_ALGORITHM;
  if (name == "qntext.Editable") return VERIVOD_EDITABLE;
  if (name == "qntext.battr") return VERIVOD_BOX;
  return 0;
}

qn_sexp* pair_of(const char* name, qn_sexp* value) { return List(str_value(name), value, kListEnd); }

// The status list of the asked groups, in group order.
qn_sexp* get_VerIvodStatus_sexp(const _VerIvodStatus& st, std::uint32_t groups) {
  KeptSlot kept;
  qn_pair* tail = nullptr;
  auto add = [&](qn_sexp* entry) {
    qn_sexp* cell = cons(entry, nullptr);
    if (tail == nullptr) kept.set(cell);
    else tail->cdr = cell;
    tail = as_pair(cell);
  };
  if (groups & VERIVOD_ALGORITHM)
    add(pair_of("qntext.Algorism", n_get_string(st.algorithm == VERIVOD_VDRAW ? "VDraw" : "VText")));
  if (groups & VERIVOD_EDITABLE) add(pair_of("qntext.Editable", get_integer(st.editable, nullptr)));
  if (groups & VERIVOD_BOX) {
    KeptSlot line;
    qn_pair* line_tail = nullptr;
    auto add_line = [&](qn_sexp* entry) {
      qn_sexp* cell = cons(entry, nullptr);
      if (line_tail == nullptr) line.set(cell);
      else line_tail->cdr = cell;
      line_tail = as_pair(cell);
    };
    if (st.lattr.flags & TR_LA_ALIGN)
      add_line(pair_of("qntext.battr.LineAttr.Align", n_get_string(verivod_align_name(st.lattr.alignment))));
    if (st.lattr.flags & TR_LA_DIR)
      add_line(pair_of("qntext.battr.LineAttr.DefaultDir", n_get_string(verivod_direction_name(st.lattr.direction))));
    if (st.lattr.flags & TR_LA_PITCH) add_line(pair_of("qntext.battr.LineAttr.Pitch", get_integer(st.lattr.pitch, nullptr)));
    KeptSlot box;
    box.set(List(line.get(), pair_of("qntext.battr.MaxLinePixels", get_integer(st.max_line, nullptr)),
                 pair_of("qntext.battr.MaxDocDirPixels", get_integer(st.max_doc, nullptr)), kListEnd));
    add(box.get());
  }
  return kept.get();
}

qn_sexp* vobj_get_VerIvod(qnisp_env* env, qn_sexp* form, const qn_sym_field* attributes) {
  vobj_class_flag_parser parsers[] = {{0, &qntext_flag_parser}, {0, nullptr}};
  VObject* queried = nullptr;
  KeptSlot list;
  list.set(_vobj_GetStatus(&queried, env, form, attributes, parsers, nullptr));
  if (is_error(list.get()) || parsers[0].found == 0) return list.get();
  auto* widget = dynamic_cast<VerIvod*>(queried);
  if (widget == nullptr) {
    // Class groups of another object are not read as a text widget's.
    const long type = queried != nullptr ? queried->get_type() : 0;
    return error_at(form, kErrVobjClass, "VerIvod",
                    List(str_value("invalid referenced object (refer) obj_type = "),
                         get_integer(static_cast<std::int32_t>(type), nullptr), kListEnd));
  }
  _VerIvodStatus st;
  VerIvodResult got = widget->get_qntext_status(&st, parsers[0].found);
  if (got.code != 0) return vobj_get_error({static_cast<VError>(got.code), 0, 0}, form);
  return append(list.get(), get_VerIvodStatus_sexp(st, parsers[0].found));
}

}  // namespace

QN_NATIVE(vobj_VerIvod) {
  if (vobj_attr(attributes, "flags") != nullptr) {
    qn_sexp* answer = vobj_get_VerIvod(env, form, attributes);
    if (answer != nullptr) return answer;
  }
  _VerIvodStatus record = default_VerIvodStatus;
  std::uint32_t groups = 0;
  const char* bad = nullptr;
  if (VerIvod_get_qntext_from_sf(attributes, &record, &groups, &bad) != 0) return attribute_error(form, bad);
  VerIvodArg arg{&record, groups};
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 0, "VerIvod", &st, 0, &arg,
                                    vobj_class_of<VerIvod>(VT_ER_IVOD));
  if (is_error(got)) return got;
  const std::int32_t print_flags = get_ps_flags(vobj_attr(attributes, "ps-flags"));
  if (print_flags < 0) return attribute_error(form, "ps-flags");
  auto* widget = static_cast<VerIvod*>(obj);
  if (get_type(got) != SEXP_INTEGER) {
    VerIvodResult r = widget->set_qntext_status(&record, groups);
    if (r.code != 0) {
      widget->destroy();
      // The flags of the widget's own groups are not toolkit status flags.
      return vobj_get_error({static_cast<VError>(r.code), 0, 0}, form);
    }
  }
  KeptSlot content;
  content.set(qz_quote_trace(env, rest_after(form, 0), vobj_attr(attributes, "type")));
  if (is_error(content.get())) return content.get();
  if (content.get() != nullptr) widget->set_qn_sexp_loop(env, content.get(), print_flags);
  if (get_type(got) != SEXP_INTEGER) return nullptr;
  // Flag 1: the widget's inner objects are found by name through it.
  return vobj_get_id_list(st.id, nullptr, attributes, 1);
}

void init_vobj_VerIvod(qnisp_env* env) {
  // The widget lays its text out with the text engine, its tags and its
  // language rules: they are brought up here if nothing did before (each
  // step does nothing the second time).
  init_platform_font_engine();
  init_text_render();
  init_tr_html();
  init_ex_language(Env1);
  // The rule builtins live in Env1; window scripts evaluated under the
  // creators reach them here as well, to set the rules of their text.
  for (const char* name : {"language", "ja", "en"}) {
    bool found = false;
    qn_sexp* rule = vobj_lookup(Env1, name, &found);
    if (found) set_env(env, vobj_lit(name), rule);
  }
  register_native(env, "VerIvod", &vobj_VerIvod, 0, nullptr, 1, 255);
}
