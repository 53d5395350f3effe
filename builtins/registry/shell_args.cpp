// Shell arguments and the builtin Arg.
#include "builtins/registry/shell_args.h"

#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"

#include <cmath>
#include <cstring>

namespace {

// Written once at start-up, before any interpreter runs; read only after.
int g_argc = 0;
char** g_argv = nullptr;
int g_v_offset = 0;

}  // namespace

void init_sh_arg(int argc, char** argv) {
  g_argc = argc > 0 && argv != nullptr ? argc : 0;
  g_argv = argv;
  g_v_offset = g_argc;
  for (int i = 1; i < g_argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "/") == 0) {
      g_v_offset = i;
      break;
    }
  }
}

int shell_arg_marker() { return g_v_offset; }

// (Arg n): the argument n places after the marker.
QN_NATIVE(qn_Arg) {
  qn_sexp* argument = item(form, 1);
  std::int64_t n = 0;
  switch (get_type(argument)) {
    case SEXP_INTEGER:
      n = static_cast<std::int32_t>(as_integer(argument)->value);
      break;
    case SEXP_FLOATING: {
      double truncated = std::trunc(as_floating(argument)->value);
      // Beyond the 32-bit range no index can be inside the vector.
      n = truncated >= -2147483648.0 && truncated <= 2147483647.0 ? static_cast<std::int64_t>(truncated)
                                                                  : static_cast<std::int64_t>(INT32_MIN) * 4;
      break;
    }
    case SEXP_ERROR:
      return argument;
    default:
      return error_at(form, kErrTypeMismatch, "Arg", nullptr);
  }
  if (g_argc == 0)
    return error_at(form, kErrControlInit, "Arg", str_value("shell argments initializing is required"));
  std::int64_t index = n + g_v_offset;
  if (index < 0 || index >= g_argc)
    return error_at(form, kErrFormLength, "Arg", str_value("shell argments length over"));
  return get_string(to_l_string(std_cm, g_argv[index]));
}

void init_Arg(qnisp_env* env) { register_native(env, "Arg", &qn_Arg, 1, nullptr, 2, 2); }
