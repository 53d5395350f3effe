// Conversions whose results live in the calling task's release ring.
#include "runtime/charcode/convert_core.h"
#include "runtime/memory/thread_area.h"

#include <cstring>

// The length comes from strlen, so the text ends at its first zero byte.
l_char* _l_string_1(const code_manager* cm, const char* text) {
  if (text == nullptr) return nullptr;
  l_char* l = decode_to_block(cm, reinterpret_cast<const unsigned char*>(text), std::strlen(text),
                              nullptr, __FILE__, __LINE__);
  // From here the ring owns the block, and the caller must not free it.
  set_buffer(l);
  return l;
}

char* n_string(const code_manager* cm, const l_char* l) {
  if (l == nullptr) return nullptr;
  char* text = encode_to_block(cm, l, static_cast<std::size_t>(l_strlen(l)), nullptr, __FILE__, __LINE__);
  // Handed to the ring as in _l_string_1.
  set_buffer(text);
  return text;
}
