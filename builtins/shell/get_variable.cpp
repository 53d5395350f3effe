// GetVariable: one environment variable of the process.
#include "builtins/shell/registrars.h"

#include "builtins/file/file_text.h"

#include <cstdlib>

// Looks the name up in the process environment, handing an error argument back as it is and
// answering an error value for an unset variable; one set to an empty text still counts as found.
QN_NATIVE(qn_GetVariable) {
  qn_sexp* name = item(form, 1);
  if (is_error(name)) return name;
  if (get_type(name) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "Arg", nullptr);
  const char* value = std::getenv(path_bytes(name).c_str());
  if (value == nullptr) return error_at(form, kErrNotFound, "GetEnvVar", str_value("undefined evironment variable"));
  return bytes_value(value);
}

void init_GetVariable(qnisp_env* env) { register_native(env, "GetVariable", &qn_GetVariable, 1, nullptr, 2, 2); }
