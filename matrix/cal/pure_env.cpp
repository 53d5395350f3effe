// The environment below the matrix builtins: the pure builtins of the
// language (numbers, comparisons, lists, control flow, local definitions),
// copied from Env0, so that a cal program from a server or a file reaches
// no file, process, interpreter, session or setting.
#include "lang/builtin/support.h"
#include "lang/values/env.h"

namespace {

const char* const kPureNames[] = {
    "list", "/", "div", "rem", "define", "while", "=", "Equ", "Neq", "<=", "Lteq", "Lt", "<", ">=", "Gteq", "Gt",
    ">", "+", "add", "*", "mul", "-", "sub", "quote", "if", "append", "cons", "let", "cdr", "car", "and", "or",
    "xor", "not", "And", "Or", "Xor", "Not", "$", "While", "For", "ListLength", "List", "If", "Sequence", "Switch",
    "GetElement", "GE", "Lambda", "Define", "Append", "Reverse", "Let", "GetType", "Cast", "TypeOf"};

qnisp_env* g_pure = nullptr;

}  // namespace

qnisp_env* matrix_pure_env() {
  if (g_pure != nullptr) return g_pure;
  qnisp_env* env = new_env(nullptr);
  for (const char* name : kPureNames) {
    const l_char* lname = to_l_string(std_cm, name);
    env_element* binding = find_nearest_binding(Env0, lname);
    if (binding != nullptr) set_env(env, lname, binding->value);
  }
  g_pure = env;
  return env;
}
