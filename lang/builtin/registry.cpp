// Start-up of the language core and the registration of its builtins.
#include "lang/builtin/support.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"

// The lengths count the head of the form, so 3, 3 means exactly two arguments, and the 1, 2 given
// for Break means none or one.
void register_native(qnisp_env* env, const char* name, qn_native_func native, int eval_args, qnisp_env* bound,
                     int min_length, int max_length) {
  // The new function value is a temporary of this scope; once the scope ends, the binding made
  // below is what holds on to it.
  GcScope scope("register_native");
  set_env(env, LIT(name), get_func_prim(native, eval_args, bound, min_length, max_length));
}

namespace {

// One row per name, not per function: "/" and "div" are two rows that share qz_div.
struct core_builtin {
  const char* name;
  qn_native_func native;
  // Becomes eval_args: true passes 1; with false the builtin gets its items as written and
  // evaluates them itself, as qz_wait does with eval_kept.
  bool evaluated;
  int min_length;
  int max_length;
  bool system;  // bound in Env1 rather than Env0
};

// In the order of registration.
constexpr core_builtin kCoreBuiltins[] = {
    {"list", &qz_list, false, 2, 255, false},      {"/", &qz_div, true, 3, 3, false},
    {"div", &qz_div, true, 3, 3, false},           {"rem", &qz_rem, true, 3, 3, false},
    {"define", &qz_define, false, 3, 255, false},  {"while", &qz_while, false, 2, 255, false},
    {"=", &qz_equ, true, 3, 3, false},             {"Equ", &qz_equ, true, 3, 3, false},
    {"Neq", &qz_Neq, true, 3, 3, false},           {"<=", &qz_leq, true, 3, 3, false},
    {"Lteq", &qz_leq, true, 3, 3, false},          {"Lt", &qz_lt, true, 3, 3, false},
    {"<", &qz_lt, true, 3, 3, false},              {">=", &qz_geq, true, 3, 3, false},
    {"Gteq", &qz_geq, true, 3, 3, false},          {"Gt", &qz_gt, true, 3, 3, false},
    {">", &qz_gt, true, 3, 3, false},              {"+", &qz_add, true, 3, 255, false},
    {"add", &qz_add, true, 3, 255, false},         {"*", &qz_mul, true, 3, 255, false},
    {"mul", &qz_mul, true, 3, 255, false},         {"-", &qz_sub, true, 2, 3, false},
    {"sub", &qz_sub, true, 2, 3, false},           {"set", &qz_set, false, 3, 3, false},
    {"quote", &qz_quote_long, false, 2, 2, false}, {"if", &qz_if, false, 4, 4, false},
    {"append", &qz_append, false, 3, 3, false},    {"cons", &qz_cons, false, 3, 3, false},
    {"let", &qz_let, false, 3, 255, false},        {"cdr", &qz_cdr, true, 2, 2, false},
    {"car", &qz_car, true, 2, 2, false},           {"save", &qz_save, false, 6, 6, true},
    {"shell", &qz_shell, false, 2, 255, true},     {"wait", &qz_wait, false, 2, 2, true},
    {"lambda", &qz_lambda, false, 2, 255, true},   {"and", &qz_and, true, 3, 255, false},
    {"or", &qz_or, true, 3, 255, false},           {"xor", &qz_xor, true, 3, 255, false},
    {"not", &qz_not, true, 2, 2, false},           {"And", &qz_And, true, 3, 255, false},
    {"Or", &qz_Or, true, 3, 255, false},           {"Xor", &qz_Xor, true, 3, 255, false},
    {"Not", &qz_Not, true, 2, 2, false},
};
// Aliases count too, so a row added or removed must change this number as well.
static_assert(sizeof kCoreBuiltins / sizeof kCoreBuiltins[0] == 43, "the core has 43 builtins");

// The core builtins that keep no pointer to the environment they are
// called with once they return: they only evaluate in it, read it or
// assign to its bindings. A call frame that only these see is given back
// when its call returns (env_note_escape).
constexpr qn_native_func kKeepNoEnvironment[] = {
    &qz_list, &qz_div, &qz_rem,  &qz_while, &qz_equ, &qz_Neq, &qz_leq, &qz_lt, &qz_geq, &qz_gt,
    &qz_add,  &qz_mul, &qz_sub,  &qz_set,   &qz_quote_long, &qz_if, &qz_cons, &qz_cdr, &qz_car,
    &qz_and,  &qz_or,  &qz_xor,  &qz_not,   &qz_And, &qz_Or, &qz_Xor, &qz_Not,
};

// Compares function pointers, not names, so the single entry &qz_equ covers both "=" and "Equ".
// The linear scan runs only while the core starts up.
bool keeps_no_environment(qn_native_func native) {
  for (qn_native_func n : kKeepNoEnvironment)
    if (n == native) return true;
  // Not being listed is the cautious answer: the function is left unmarked. A listed builtin that
  // did keep its environment would be left pointing at a call frame already given back.
  return false;
}

bool g_core_up = false;

}  // namespace

void init_qzlisp() {
  if (g_core_up) return;
  // Set before the work rather than after it, so a call that arrives during start-up returns at
  // once instead of registering everything twice.
  g_core_up = true;
  minit();
  init_lex_lock();
  init_parse_system();
  init_qzlisp_env();
  for (const core_builtin& b : kCoreBuiltins) {
    // For example, "rem" is bound in Env0 with eval_args 1 and lengths 3, 3 and is then marked
    // below, while "shell" goes to Env1 with eval_args 0 and stays unmarked.
    register_native(b.system ? Env1 : Env0, b.name, b.native, b.evaluated ? 1 : 0, nullptr, b.min_length,
                    b.max_length);
    if (keeps_no_environment(b.native)) {
      // register_native returns nothing, so the function is fetched back through its name; this
      // has to follow the binding and use the same environment.
      qn_sexp* made = get_env_symbol(b.system ? Env1 : Env0, LIT(b.name));
      if (get_type(made) == SEXP_FUNCTION) as_function(made)->keeps_no_env = 1;
    }
  }
  init_arith_shortcuts();
  init_compare_shortcuts();
  init_list_shortcuts();
}

// Kept out of the core table: the caller picks the environment, and keeps_no_env is not set here.
// Unlike the lower-case "append", it gets its arguments evaluated.
void init_Append(qnisp_env* env) { register_native(env, "Append", &qn_Append, 1, nullptr, 3, 3); }
