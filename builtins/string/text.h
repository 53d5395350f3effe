// Text helpers of the string, URL and element builtins: string values from
// code ranges, the integer arguments they read, and byte texts through a
// code manager.
#pragma once

#include "lang/values/value.h"
#include "runtime/charcode/code_manager.h"

#include <cstdint>
#include <string>
#include <vector>

// A string value of `count` codes from `text`.
qn_sexp* string_of(const l_char* text, std::int64_t count);
inline qn_sexp* string_of(const std::vector<l_char>& codes) {
  return string_of(codes.data(), static_cast<std::int64_t>(codes.size()));
}

// An integer argument's 64-bit value; false for another type.
bool integer_arg(qn_sexp* value, std::int64_t* out);

// The text through the code manager's encoder (codes it cannot carry are
// dropped, as the encoder gives no bytes for them).
std::string encode_text(const code_manager* cm, const l_char* text);
// Bytes through the code manager's decoder, up to the first zero byte.
std::vector<l_char> decode_bytes(const code_manager* cm, const unsigned char* bytes, std::size_t count);
