// Helpers for the code manager tests: decoding and encoding through the
// record's one-byte interface and through the whole-string conversions,
// and the C library's converter as an oracle.
#pragma once

#include "runtime/charcode/code_manager.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace charcode_test {

using codes = std::vector<l_char>;

// Byte by byte through cm->decode, as a stream reads.
codes decode_each(const code_manager* cm, std::string_view bytes);
// Through the whole-string conversion.
codes decode_all(const code_manager* cm, std::string_view bytes);
// Through the whole-string conversion, escapes and closing sequence included.
std::string encode_all(const code_manager* cm, const codes& text);

// The C library's conversion, or nothing when it refuses the input.
std::optional<std::string> iconv_convert(const char* to, const char* from, std::string_view in);

std::string hex(std::string_view bytes);
std::string hex(const codes& text);

}  // namespace charcode_test
