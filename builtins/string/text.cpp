// Text helpers shared by the string, URL and element builtins.
#include "builtins/string/text.h"

#include <algorithm>

// Copies code ranges into string values, adding the zero that a range inside a longer text lacks,
// and converts between codes and bytes. Both conversions open a coder state, feed it one unit at a
// time and close it.
qn_sexp* string_of(const l_char* text, std::int64_t count) {
  std::vector<l_char> copy(text, text + count);
  copy.push_back(0);
  return get_string(copy.data());
}

bool integer_arg(qn_sexp* value, std::int64_t* out) {
  if (get_type(value) != SEXP_INTEGER) return false;
  *out = as_integer(value)->value;
  return true;
}

std::string encode_text(const code_manager* cm, const l_char* text) {
  std::string out;
  void* state = cm->open(nullptr);
  std::vector<unsigned char> buffer(std::max(cm->max_bytes, 16) + 16);
  for (const l_char* p = text; *p != 0; ++p) {
    int n = cm->encode(buffer.data(), state, *p);
    // A negative count is taken as 0, since as a size_t it would be huge.
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(std::max(n, 0)));
  }
  // Closing can still yield bytes, which belong at the end of the text.
  int n = cm->close(buffer.data(), state);
  out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

std::vector<l_char> decode_bytes(const code_manager* cm, const unsigned char* bytes, std::size_t count) {
  std::vector<l_char> out;
  void* state = cm->open(nullptr);
  for (std::size_t i = 0; i < count && bytes[i] != 0; ++i) {
    l_char code = 0;
    // A byte that completes no code adds nothing but may change the state.
    if (cm->decode(&code, state, bytes[i]) == 1) out.push_back(code);
  }
  cm->close(nullptr, state);
  return out;
}
