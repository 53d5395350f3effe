// GetProperCode: the name of the encoding that suits a value's texts.
#include "builtins/registry/support.h"
#include "builtins/string/registrars.h"
#include "lang/printer/proper_code.h"

#include <cstdio>

namespace {

// The trace attribute: absent, 0, a negative number other than -2, or a
// text that is no number look at every text already read; "full" and -2
// complete the value first; N above 0 looks at N texts at most.
std::int32_t trace_budget(qn_sym_field* attributes) {
  const l_char* trace = get_sf_attribute(attributes, LIT("trace"));
  if (trace == nullptr) return -1;
  if (text_is(trace, "full")) return kProperCodeWholeForm;
  int n = 0;
  if (std::sscanf(n_string(std_cm, trace), "%i", &n) != 1) return -1;
  if (n > 0 || n == kProperCodeWholeForm) return n;
  return -1;
}

}  // namespace

QN_NATIVE(qn_GetProperCode) {
  l_char lccode = get_proper_code(item(form, 1), trace_budget(attributes));
  const code_manager* cm = search_cm_by_lccode(lccode);
  return n_get_string(cm != nullptr ? cm->name : std_cm->name);
}

void init_GetProperCode(qnisp_env* env) { register_native(env, "GetProperCode", &qn_GetProperCode, 1, nullptr, 2, 2); }
