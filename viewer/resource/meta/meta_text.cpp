#include "viewer/resource/meta/meta_text.h"

#include "host/stream.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"

std::string meta_form_text(qn_sexp* value) {
  stream* out = s_open_string_write(&utf8_cm);
  print_sexp(out, value, 0);
  const char* text = s_get_string(out);
  std::string copy = text != nullptr ? text : "";
  s_close(out);
  return copy;
}

std::optional<qn_sexp*> meta_form_read(const std::string& text) {
  stream* in = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  // The parse gives a lazy list of the data (the reader closes the stream
  // at its end); get_type completes each cell as it is reached.
  qn_sexp* data = n_init_parse(in, "resource cache", "resource cache");
  if (get_type(data) != SEXP_PAIR) return std::nullopt;
  qn_sexp* first = car(data);
  if (get_type(first) == SEXP_ERROR || get_type(cdr(data)) != SEXP_NULL) return std::nullopt;
  return first;
}
