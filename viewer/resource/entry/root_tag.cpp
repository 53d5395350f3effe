#include "viewer/resource/entry/root_tag.h"

#include "lang/eval/eval.h"
#include "viewer/resource/entry/resource_ptr.h"
#include "viewer/resource/registry/registry.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"

#include <string>

qn_sexp* root_tag_func(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field*, std::intptr_t) {
  GcScope scope("root tag");
  // Values made inside the scope stay rooted until it closes.
  qnisp_env* body = new_env(new_env_pair(bound, env));
  qn_sexp* result = nullptr;
  for (qn_sexp* rest = cdr(form); get_type(rest) == SEXP_PAIR; rest = cdr(rest)) {
    qn_sexp* element = car(rest);
    // An error the server put into the document itself ends it, and
    // becomes the resource's initial error.
    if (get_type(element) == SEXP_ERROR) {
      qn_sexp* no_resource = nullptr;
      resource_entry* entry = get_resource_ptr(&no_resource, body, form);
      if (entry != nullptr) set_init_status_error(entry, element);
      return element;
    }
    qn_sexp* value = eval(body, element);
    if (get_type(value) != SEXP_ERROR) result = value;
  }
  return result;
}

void root_tag(qnisp_env* type_env, const char* name, qnisp_env* tag_env) {
  std::u32string text(name, name + std::char_traits<char>::length(name));
  std::basic_string<l_char> codes(text.begin(), text.end());
  set_env(type_env, codes.c_str(), get_func_prim(&root_tag_func, 0, tag_env, 1, 255));
}
