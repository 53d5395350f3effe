// Internal strings: zero-terminated arrays of 32-bit character codes, and
// their conversion from and to byte text through a code manager.
#pragma once

#include <cstdint>
#include <cwchar>

using l_char = std::int32_t;
using l_string = l_char*;

struct code_manager;

// Number of codes before the terminating 0. A wide character is a 32-bit
// code here too, and the C library's search for the terminator reads many
// codes at a time.
static_assert(sizeof(wchar_t) == sizeof(l_char));
inline int l_strlen(const l_char* s) { return static_cast<int>(std::wcslen(reinterpret_cast<const wchar_t*>(s))); }

// Code by code as signed 32-bit values; the shorter string is smaller.
inline int l_strcmp(const l_char* a, const l_char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) {
      if (*a == 0) return -1;
      if (*b == 0) return 1;
      return *a > *b ? 1 : -1;
    }
    if (*a == 0) return 0;
  }
}

inline l_char* l_strcpy(l_char* dst, const l_char* src) {
  l_char* d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

// Byte text into a new l-string through cm's decoder; null for null text.
// The result lives in the calling task's release ring.
l_char* _l_string_1(const code_manager* cm, const char* text);
// The same for text whose address and contents never change (literals):
// converted once per (cm, address) and kept for good. Callers never modify
// or free the result.
l_char* _l_string_2(const code_manager* cm, const char* literal);
// An l-string into zero-terminated byte text in cm's encoding; a code the
// encoding cannot carry is written "&Cx%x;". Null for null. The result
// lives in the calling task's release ring.
char* n_string(const code_manager* cm, const l_char* l);

// Picks the cached conversion for a string literal and the plain one for
// any other text. Only a pointer that is a compile-time constant and points
// at constant characters counts as a literal: a static buffer that changes,
// or an array on the stack, always takes the plain conversion.
#define to_l_string(cm, text)                                           \
  ((__builtin_constant_p(text) && __builtin_constant_p(*(text)))        \
       ? _l_string_2((cm), (text))                                      \
       : _l_string_1((cm), (text)))

// Debug-allocated copies, charged to the caller's file and line; the caller
// frees them with d_f_ree.
l_char* xx_ll_copy_str(const l_char* l, const char* file, int line);
char* ln_copy_str(const code_manager* cm, const l_char* l);
l_char* _xx_nl_copy_str_1(const code_manager* cm, const char* text, const char* file, int line);
l_char* _xx_nl_copy_str_2(const code_manager* cm, const char* literal, const char* file, int line);
char* xx_copy_str(const char* text, const char* file, int line);

#define ll_copy_str(l) xx_ll_copy_str((l), __FILE__, __LINE__)
#define copy_str(text) xx_copy_str((text), __FILE__, __LINE__)
#define nl_copy_str(cm, text)                                                \
  ((__builtin_constant_p(text) && __builtin_constant_p(*(text)))             \
       ? _xx_nl_copy_str_2((cm), (text), __FILE__, __LINE__)                 \
       : _xx_nl_copy_str_1((cm), (text), __FILE__, __LINE__))
