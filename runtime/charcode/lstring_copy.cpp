// Debug-allocated copies of l-strings and byte strings.
#include "runtime/charcode/convert_core.h"
#include "runtime/memory/d_alloc.h"

#include <cstring>

l_char* xx_ll_copy_str(const l_char* l, const char* file, int line) {
  if (l == nullptr) return nullptr;
  // The terminating zero is copied too, so a text of three codes takes four.
  const std::size_t bytes = (static_cast<std::size_t>(l_strlen(l)) + 1) * sizeof(l_char);
  l_char* copy = static_cast<l_char*>(xx_d_alloc(static_cast<std::int32_t>(bytes), file, line));
  std::memcpy(copy, l, bytes);
  return copy;
}

// The allocation is charged to this file, not to the caller's site as in the copies that take file
// and line.
char* ln_copy_str(const code_manager* cm, const l_char* l) {
  if (l == nullptr) return nullptr;
  return encode_to_block(cm, l, static_cast<std::size_t>(l_strlen(l)), nullptr, __FILE__, __LINE__);
}

// Decodes afresh on each call, without the literal cache.
l_char* _xx_nl_copy_str_1(const code_manager* cm, const char* text, const char* file, int line) {
  if (text == nullptr) return nullptr;
  return decode_to_block(cm, reinterpret_cast<const unsigned char*>(text), std::strlen(text), nullptr,
                         file, line);
}

l_char* _xx_nl_copy_str_2(const code_manager* cm, const char* literal, const char* file, int line) {
  // The cached conversion is shared and kept for good, so the caller gets a block of its own. A
  // null literal comes back as null through both calls.
  return xx_ll_copy_str(_l_string_2(cm, literal), file, line);
}

char* xx_copy_str(const char* text, const char* file, int line) {
  if (text == nullptr) return nullptr;
  const std::size_t bytes = std::strlen(text) + 1;
  char* copy = static_cast<char*>(xx_d_alloc(static_cast<std::int32_t>(bytes), file, line));
  std::memcpy(copy, text, bytes);
  return copy;
}
