// shell: the joined texts of its arguments run as one command line through
// /bin/sh, with this process's standard streams, and are waited for.
#include "host/launch/launcher.h"
#include "lang/builtin/support.h"

QN_NATIVE(qz_shell) {
  LText command;
  int position = 0;
  for (qn_sexp* cell = as_pair(form)->cdr; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    ++position;
    qn_sexp* value = eval_kept(env, as_pair(cell)->car);
    if (is_error(value)) return value;
    if (get_type(value) != SEXP_STRING) {
      return error_at(form, kErrTypeMismatch, "shell",
                      List(str_value("type missmatch at argment "), n_get_integer(position, nullptr), kListEnd));
    }
    command.add(as_string(value)->text);
  }
  // The command's exit status does not change the result.
  launcher().run_shell(n_string(&utf8_cm, command.text()), false);
  return nullptr;
}
