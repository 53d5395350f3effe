// PrintStd: a value printed by the language's printer, on standard output
// or into a file.
#include "builtins/env/parent_link.h"
#include "builtins/print/print_flags.h"
#include "builtins/registry/registrars.h"
#include "builtins/registry/support.h"
#include "host/stream.h"
#include "lang/printer/print.h"

#include <fcntl.h>

namespace {

constexpr int kPrintFileMode = 0644;

qn_sexp* print_to(stream* out, qn_sexp* value, std::int32_t flags) {
  print_sexp(out, value, static_cast<std::uint32_t>(flags) | kPrintRawShort);
  s_printf(out, "\n");
  s_flush(out);
  return nullptr;
}

}  // namespace

// ([PrintStd option=WORDS file=PATH] value). Writing a file is a system
// service: only code that sees the system builtins (runs below Env1) may
// name one; an interpreter that sees only Env0, such as one serving a
// peer, is refused.
QN_NATIVE(qn_PrintStd) {
  std::int32_t flags = get_ps_flags(get_sf_attribute(attributes, LIT("option")));
  if (flags < 0)
    return error_at(form, kErrInvalidParameter, "Printstd", List(str_value("invalid parameter (option)"), kListEnd));
  qn_sexp* value = item(form, 1);
  const l_char* path = get_sf_attribute(attributes, LIT("file"));
  if (path == nullptr) return print_to(s_task_stdout(), value, flags);
  if (!reaches(env, Env1))
    return error_at(form, kErrInvalidParameter, "Printstd",
                    List(str_value("invalid parameter (file)"), get_string(path), kListEnd));
  stream* out = s_open_file(n_string(std_cm, path), O_RDWR | O_CREAT | O_TRUNC, kPrintFileMode);
  if (out == nullptr)
    return error_at(form, kErrFileOpen, "Printstd", List(str_value("file open error"), get_string(path), kListEnd));
  print_to(out, value, flags);
  s_close(out);
  return nullptr;
}

void init_PrintStd(qnisp_env* env) { register_native(env, "PrintStd", &qn_PrintStd, 1, nullptr, 2, 2); }
