// Word2String: code words (integers, the positions of a string's
// characters inside their character sets, or lists of either) written as
// bytes of a given word size and decoded in a given encoding.
#include "builtins/registry/support.h"
#include "builtins/string/registrars.h"
#include "builtins/string/text.h"

#include <cstdio>

namespace {

// The word attribute: 1 to 4 bytes; absent, not a number or below 1 is 1.
int word_size(qn_sym_field* attributes) {
  const l_char* word = get_sf_attribute(attributes, LIT("word"));
  int n = 1;
  if (word == nullptr || std::sscanf(n_string(std_cm, word), "%i", &n) != 1) return 1;
  return n < 1 ? 1 : n > 4 ? 4 : n;
}

void add_word(std::vector<unsigned char>& bytes, std::uint32_t word, int size) {
  for (int i = size - 1; i >= 0; --i) bytes.push_back(static_cast<unsigned char>(word >> (8 * i)));
}

// A character's position inside its character set.
std::uint32_t set_position(l_char code) {
  std::uint32_t c = static_cast<std::uint32_t>(code);
  if (c >= 0x80000000u && c <= 0xBFFFFFFFu) return c & 0xFFFFFFu;
  if (c >= 0xC0000000u && c <= 0xDFFFFFFFu) return c & 0xFFFFu;
  if (c >= 0xE0000000u && c <= 0xEFFFFFFFu) return c & 0xFFu;
  return c;
}

// False when some value, at any depth, is of another type.
bool collect(qn_sexp* value, int size, std::vector<unsigned char>& bytes) {
  std::vector<qn_sexp*> pending{value};
  while (!pending.empty()) {
    qn_sexp* v = pending.back();
    pending.pop_back();
    switch (get_type(v)) {
      case SEXP_INTEGER:
        add_word(bytes, static_cast<std::uint32_t>(as_integer(v)->value), size);
        break;
      case SEXP_STRING:
        for (const l_char* p = as_string(v)->text; *p != 0; ++p) add_word(bytes, set_position(*p), size);
        break;
      case SEXP_NULL:
        break;
      case SEXP_PAIR: {
        std::vector<qn_sexp*> items;
        for (; get_type(v) == SEXP_PAIR; v = as_pair(v)->cdr) items.push_back(as_pair(v)->car);
        if (get_type(v) != SEXP_NULL) return false;
        pending.insert(pending.end(), items.rbegin(), items.rend());
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

QN_NATIVE(qn_Word2String) {
  qn_sexp* value = item(form, 1);
  int type = get_type(value);
  std::vector<unsigned char> bytes;
  if ((type != SEXP_INTEGER && type != SEXP_STRING && type != SEXP_PAIR && type != SEXP_NULL) ||
      !collect(value, word_size(attributes), bytes))
    return error_at(form, kErrTypeMismatch, "Word2String", str_value("type missmatch"));
  const l_char* name = get_sf_attribute(attributes, LIT("encoding"));
  const code_manager* cm = name != nullptr ? search_cm(n_string(std_cm, name)) : nullptr;
  if (cm == nullptr) cm = std_cm;
  return string_of(decode_bytes(cm, bytes.data(), bytes.size()));
}

void init_Word2String(qnisp_env* env) { register_native(env, "Word2String", &qn_Word2String, 1, nullptr, 2, 2); }
