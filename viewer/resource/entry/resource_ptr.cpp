/*
 * Passes the current resource to running code as a raw pointer value bound to one fixed symbol;
 * the look-up evaluates that symbol in the given environment, so the binding must be made before
 * such code runs.
 */
#include "viewer/resource/entry/resource_ptr.h"

#include "lang/eval/eval.h"

namespace {

const l_char kResourceName[] = {'_', '_', 'r', 'e', 's', 'o', 'u', 'r', 'c', 'e', 0};

}  // namespace

resource_entry* get_resource_ptr(qn_sexp** error, qnisp_env* env, const qn_sexp* where) {
  *error = nullptr;
  qn_sexp* value = eval_symbol(env, get_symbol(kResourceName));
  int type = get_type(value);
  if (type == SEXP_POINTER) return static_cast<resource_entry*>(as_pointer(value)->target);
  *error = type == SEXP_ERROR ? value : error_msg_at(where, kErrTypeMismatch, "__resource", "type missmatch");
  return nullptr;
}

void bind_current_resource(qnisp_env* env, resource_entry* entry) {
  set_env(env, kResourceName, get_ptr(entry, nullptr));
}
