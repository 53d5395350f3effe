// Launch: the first word of the command line names the program, every
// word is an argument; no shell reads the line, so blanks only separate
// words and nothing in it is interpreted.
#include "builtins/shell/registrars.h"

#include "builtins/file/file_text.h"
#include "host/launch/launcher.h"

QN_NATIVE(qn_Launch) {
  qn_sexp* line = item(form, 1);
  if (is_error(line)) return line;
  if (get_type(line) != SEXP_STRING) return error_at(form, kErrTypeMismatch, "Launch", str_value("type missmatch"));
  std::vector<std::string> words = split_words(path_bytes(line));
  if (words.empty()) return error_at(form, kErrInvalidParameter, "Launch", str_value("parameter error"));
  int pid = launcher().start(words);
  if (pid < 0) return error_at(form, 0x80040a19, "Launch", str_value("cannot launch"));
  return n_get_integer(pid, nullptr);
}

void init_Launch(qnisp_env* env) { register_native(env, "Launch", &qn_Launch, 1, nullptr, 2, 2); }
