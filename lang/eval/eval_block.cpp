// A form headed by an environment value: its items run as a block in that
// environment, or in a fresh child of it where "Local" names the caller's.
#include "lang/eval/eval.h"
#include "lang/eval/eval_internal.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"

namespace {

bool runs_raw(const qn_sym_field* attributes) {
  const l_char* type = get_sf_attribute(attributes, to_l_string(std_cm, "type"));
  return type != nullptr && l_strcmp(type, to_l_string(std_cm, "raw")) == 0;
}

qn_sexp* evaluate_item(qnisp_env* env, qn_sexp* item) {
  GcScope scope("eval env");
  return scope.keep(eval(env, item));
}

}  // namespace

qn_sexp* run_env_block(qnisp_env* env, qn_sexp* form, qn_sexp* block, qn_sym_field* attributes) {
  GcScope scope("eval env 1");
  gc_set(block, &gc_qz_sexp);  // found through a binding that may change
  qnisp_env* target = as_env_value(block)->env;
  if (!runs_raw(attributes)) {
    target = new_env(target);
    set_env(target, to_l_string(std_cm, "Local"), get_env(env));
  }
  // A raw block runs in the environment itself: its attributes bind there,
  // which a task serving a peer may do only in an environment of its own.
  if (!bind_attributes(target, attributes)) return scope.keep(env_write_refusal(form, "eval"));

  qn_sexp* result = nullptr;
  for (qn_sexp* cell = as_pair(form)->cdr; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* item = as_pair(cell)->car;
    if (raw_type(item) == SEXP_ERROR) return scope.keep(item);
    result = evaluate_item(target, item);
    if (raw_type(result) == SEXP_ERROR) break;
  }
  return scope.keep(result);
}
