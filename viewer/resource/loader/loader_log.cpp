// Printing language values into the loader's reports.
#include "host/stream.h"
#include "lang/printer/print.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/report.h"
#include "viewer/resource/loader/loader_internal.h"

namespace {

// Reports stay readable: a value is cut at this many bytes.
constexpr std::size_t kReportMax = 4000;

}  // namespace

std::string form_text(qn_sexp* value) {
  stream* s = s_open_string_write(&utf8_cm);
  if (s == nullptr) return "?";
  print_sexp(s, value, 0);
  const char* bytes = s_get_string(s);
  std::string text = bytes != nullptr ? bytes : "";
  s_close(s);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  if (text.size() > kReportMax) text = text.substr(0, kReportMax) + "...";
  return text;
}

void log_form(int level, const char* label, qn_sexp* value) {
  log_printf(level, LOG_QZ, nullptr, "%s: %s\n", label, form_text(value).c_str());
}
