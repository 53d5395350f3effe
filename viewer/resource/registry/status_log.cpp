/*
 * Prints a value into an in-memory UTF-8 stream and logs the text after its label, with "()" when
 * the stream yields no string.
 */
#include "viewer/resource/registry/status_log.h"

#include "host/stream.h"
#include "lang/printer/print.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/report.h"

void log_error_value(const char* label, qn_sexp* value) {
  stream* out = s_open_string_write(&utf8_cm);
  print_sexp(out, value, 0);  // list form
  const char* text = s_get_string(out);
  log_printf(LOG_ERROR, LOG_QZ, nullptr, "%s %s", label, text != nullptr ? text : "()");
  s_close(out);
}
