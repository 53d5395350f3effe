#include "viewer/resource/serialise/rs_forms.h"

#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/memory/d_alloc.h"

#include <cstring>
#include <vector>

namespace {

// Printing into a string stream of the internal code gives the characters'
// host-order bytes, which are the form file's bytes and, read as words,
// the text of a printed-form piece.
std::string printed_bytes(qn_sexp* value) {
  stream* out = s_open_string_write(&int_cm);
  print_sexp(out, value, 0);
  const char* text = s_get_string(out);
  const std::int32_t length = s_get_string_length(out);
  std::string bytes(text != nullptr && length > 0 ? text : "", length > 0 ? static_cast<std::size_t>(length) : 0);
  s_close(out);
  return bytes;
}

// A value whose read broke off: an error, or a list ending in one.
bool read_failed(qn_sexp* value) {
  qn_sexp* cell = value;
  while (get_type(cell) == SEXP_PAIR) cell = as_pair(cell)->cdr;
  return get_type(cell) == SEXP_ERROR;
}

// The bytes of the raw blocks in a read value: they stand in the file as
// they are, not as characters. Lists are walked with a stack of their
// own, so that a deep form does not deepen the call stack.
std::size_t raw_bytes_in(qn_sexp* value) {
  std::size_t total = 0;
  std::vector<qn_sexp*> pending{value};
  while (!pending.empty()) {
    qn_sexp* at = pending.back();
    pending.pop_back();
    while (get_type(at) == SEXP_PAIR) {
      pending.push_back(as_pair(at)->car);
      at = as_pair(at)->cdr;
    }
    if (get_type(at) == SEXP_RAW && as_raw(at)->length > 0) total += static_cast<std::size_t>(as_raw(at)->length);
  }
  return total;
}

// The first form of the bytes; with only_one, null when more follow.
qn_sexp* first_form(const void* bytes, std::size_t length, bool only_one) {
  if (length == 0) return nullptr;
  GcScope scope("rs_first_form");
  stream* input = s_open_string_read(bytes, &int_cm, static_cast<std::int32_t>(length), 1);
  if (input == nullptr) return nullptr;
  qn_sexp* forms = init_parse(input, LIT("cache"), nullptr);
  if (get_type(forms) != SEXP_PAIR) return nullptr;
  qn_sexp* first = as_pair(forms)->car;
  if (read_failed(first)) return nullptr;
  // Read to the end, so that the reader lets the stream go. A form file
  // holds exactly one form: anything after it means it is not what was
  // written.
  bool more = false;
  for (qn_sexp* rest = as_pair(forms)->cdr; get_type(rest) == SEXP_PAIR; rest = as_pair(rest)->cdr) more = true;
  if (more && only_one) return nullptr;
  return scope.keep(first);
}

}  // namespace

std::string rs_form_file_bytes(qn_sexp* value) { return printed_bytes(value); }

qn_sexp* rs_form_from_file_bytes(const std::string& bytes) {
  qn_sexp* form = first_form(bytes.data(), bytes.size(), true);
  if (form == nullptr) return nullptr;
  // Whole characters only, apart from the raw blocks' own bytes: a file
  // cut inside a character is damaged.
  const std::size_t raw = raw_bytes_in(form);
  if (raw > bytes.size() || (bytes.size() - raw) % sizeof(l_char) != 0) return nullptr;
  return form;
}

l_char* rs_form_text(qn_sexp* value) {
  const std::string bytes = printed_bytes(value);
  const std::size_t count = bytes.size() / sizeof(l_char);
  auto* text = static_cast<l_char*>(d_alloc(static_cast<std::int32_t>((count + 1) * sizeof(l_char))));
  std::memcpy(text, bytes.data(), count * sizeof(l_char));
  text[count] = 0;
  return text;
}

qn_sexp* rs_form_from_text(const l_char* text) {
  if (text == nullptr) return nullptr;
  return first_form(text, static_cast<std::size_t>(l_strlen(text)) * sizeof(l_char), false);
}
