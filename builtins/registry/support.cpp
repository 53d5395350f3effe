// Helpers shared by the library's builtins.
#include "builtins/registry/support.h"

bool text_is(const l_char* text, const char* literal) {
  if (text == nullptr) return false;
  for (; *literal != 0; ++text, ++literal)
    if (*text != static_cast<unsigned char>(*literal)) return false;
  return *text == 0;
}
