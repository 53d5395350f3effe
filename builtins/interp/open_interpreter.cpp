// (OpenInterpreter kind environment option...): sets up an interpreter of
// the kind named by the first argument, with the options evaluated in an
// environment where "__qni" holds the record being built.
#include "builtins/interp/options.h"
#include "builtins/interp/registrars.h"
#include "builtins/registry/support.h"
#include "host/interp/interp.h"

namespace {

struct kind_name {
  const char* name;
  std::uint8_t kind;
};
// The words scripts write for an interpreter kind. The Type option looks its argument up in this
// same table through kind_by_name, so a new row becomes visible there as well.
constexpr kind_name kKinds[] = {
    {"stdio", kKindStdio},   {"file", kKindFile},           {"ipc", kKindIpc},   {"accept", kKindAccept},
    {"connect", kKindConnect}, {"descripter", kKindDescriptor}, {"pipe", kKindPipe},
};

// Holds the option builtins. It is built at the first init_OpenInterpreter and reused if that runs
// again for another environment.
qnisp_env* g_option_env = nullptr;

}  // namespace

int kind_by_name(const l_char* name) {
  for (const kind_name& k : kKinds)
    if (text_is(name, k.name)) return k.kind;
  return -1;
}

// The kind and the environment are evaluated and checked before the record exists, so those early
// errors have nothing to free. After that the options run in order, each storing into the record,
// and setup_i starts the interpreter.
QN_NATIVE(qn_OpenInterpreter) {
  GcScope scope("OpenInterpreter");
  qn_sexp* kind_value = eval_kept(env, item(form, 1));
  if (is_error(kind_value)) return kind_value;
  if (get_type(kind_value) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "OpenInterpreter", str_value("first argment(interpreter type)"));
  qn_sexp* env_value = eval_kept(env, item(form, 2));
  if (is_error(env_value)) return env_value;
  qnisp_env* target = env_of(env_value);
  // Nil is a valid second argument and means the caller's own environment, chosen below. Another
  // value that is no environment is a type error.
  if (target == nullptr && get_type(env_value) != SEXP_NULL)
    return error_at(form, kErrTypeMismatch, "OpenInterpreter", str_value("first argment(interpreter environment)"));
  int kind = kind_by_name(as_string(kind_value)->text);
  if (kind < 0) return error_at(form, kErrInvalidParameter, "OpenInterpreter", str_value("interpreter accept type"));
  init_interpreter();
  qn_interpreter* qni = new_qn_interpreter();
  qni->kind = static_cast<std::uint8_t>(kind);
  qni->env = target != nullptr ? target : env;
  // The record is held by the option environment's "__qni" while the
  // options run; it is freed here unless set-up took it.
  qnisp_env* options = new_env(env);
  set_env(options, LIT("__qni"), get_ptr(qni, nullptr));
  // Pairs the option builtins bound to this function with the environment holding "__qni". Option
  // forms need both: the first gives them names such as Port, the second the record to fill.
  qnisp_env* scope_env = new_env_pair(bound, options);
  gc_set(qni->env, &gc_qzlisp_env);
  for (qn_sexp* cell = rest_after(form, 2); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* result = eval(scope_env, as_pair(cell)->car);
    // The first failing option ends the set-up. Its own error is returned, and the half-filled
    // record is freed.
    if (is_error(result)) {
      free_unregistered_interpreter(qni);
      return result;
    }
  }
  // A pipe interpreter reads from a stream that must already be in the record when the options are
  // done.
  if (kind == kKindPipe && qni->input == nullptr) {
    free_unregistered_interpreter(qni);
    return error_at(form, kErrInvalidParameter, "RecvStream in OpenInterpreter", str_value("No recieved streams"));
  }
  int id = setup_i(qni);
  // Only an id above 0 is success. From setup_i on, this function no longer touches the record.
  if (id <= 0) return error_at(form, kErrAccessStream, "OpenInterpreter", str_value("cannot access the stream"));
  return get_integer(id, nullptr);
}

void init_OpenInterpreter(qnisp_env* env) {
  init_interp_links();
  if (g_option_env == nullptr) g_option_env = make_option_env();
  // Registered without argument evaluation, because the options may run only once the record
  // exists. The minimum length of 3 stands for the name, the kind and the environment, so options
  // can be left out.
  register_native(env, "OpenInterpreter", &qn_OpenInterpreter, 0, g_option_env, 3, 255);
}
