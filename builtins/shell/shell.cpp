// Shell: the joined command line runs through /bin/sh and is waited for.
// With pipe="on" its standard output and error are read together, so a
// command that writes much on both cannot stall; anything on its error
// stream makes the result an error value holding both texts.
#include "builtins/shell/registrars.h"

#include "builtins/file/file_text.h"
#include "host/launch/launcher.h"
#include "host/stream.h"

namespace {

constexpr std::uint32_t kErrShellOutput = 0x8004021a;

bool attribute_on(const qn_sym_field* attributes, const char* name) {
  const l_char* value = get_sf_attribute(attributes, to_l_string(std_cm, name));
  return value != nullptr && text_is(value, "on");
}

}  // namespace

QN_NATIVE(qn_Shell) {
  bool pipe = attribute_on(attributes, "pipe");
  bool cmdout = attribute_on(attributes, "cmdout");
  LText joined;
  int position = 0;
  for (qn_sexp* cell = as_pair(form)->cdr; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    ++position;
    qn_sexp* value = as_pair(cell)->car;
    if (is_error(value)) return value;
    if (get_type(value) != SEXP_STRING)
      return error_at(form, kErrTypeMismatch, "Shell",
                      List(str_value("type missmatch at argment "), n_get_integer(position, nullptr), kListEnd));
    joined.add(as_string(value)->text);
  }
  std::string command = n_string(std_cm, joined.text());
  if (cmdout) ss_printf("%s\n", command.c_str());
  launch_result result = launcher().run_shell(command, pipe);
  if (!pipe) return nullptr;
  if (cmdout && !result.out.empty()) ss_printf("%s", result.out.c_str());
  if (!result.err.empty())
    return error_at(form, kErrShellOutput, "Shell", List(bytes_value(result.out), bytes_value(result.err), kListEnd));
  return bytes_value(result.out);
}

void init_Shell(qnisp_env* env) { register_native(env, "Shell", &qn_Shell, 1, nullptr, 2, kFormLengthUnlimited); }
