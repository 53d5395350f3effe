// VEditText: an edit field from a creator form, or the status of one.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "toolkit/controls/edit_text.h"

#include <cstdlib>

// Answers a status query first and returns there if it gave a value or "flags" is present;
// otherwise it creates an edit field or alters a referred one. max_len and min_len travel in
// VEditTextArg, which get_refered_object passes on only when creating. A new field yields an
// object list entry, a referred one null.
QN_NATIVE(vobj_VEditText) {
  VObject* queried = nullptr;
  qn_sexp* status = _vobj_GetStatus(&queried, env, form, attributes, nullptr, nullptr);
  if (status != nullptr || vobj_attr(attributes, "flags") != nullptr) return status;
  VEditTextArg arg;
  if (const l_char* t = vobj_attr(attributes, "max_len")) arg.max_chars = static_cast<std::int16_t>(vobj_atoi(t));
  if (const l_char* t = vobj_attr(attributes, "min_len")) arg.columns = static_cast<std::int16_t>(vobj_atoi(t));
  VObjectStatus st;
  VObject* obj = nullptr;
  qn_sexp* got = get_refered_object(&obj, env, form, attributes, 16, "VEditText", &st, 0, &arg,
                                    vobj_class_of<VEditText>(VT_EDIT_TEXT));
  if (get_type(got) != SEXP_INTEGER) return is_error(got) ? got : nullptr;
  return vobj_get_id_list(st.id, nullptr, attributes, 0);
}

void init_vobj_edit_text(qnisp_env* env) { register_native(env, "VEditText", &vobj_VEditText, 0, nullptr, 1, 1); }
