/*
 * Converts URL texts between the routing code's 32-bit characters, the runtime's l-strings and
 * UTF-8, and tests a URL's file name for a suffix. The functions share no state and return new
 * values.
 */
#include "viewer/resource/routing/route_text.h"

#include <cstring>

std::string route_text(const std::u32string& url) {
  std::string out;
  out.reserve(url.size());
  for (char32_t c : url) {
    auto code = static_cast<std::uint32_t>(c);
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      // U+00E9, for instance, becomes C3 A9: 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x110000) {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      // Values past 0x10FFFF have no UTF-8 form.
      out += '?';
    }
  }
  return out;
}

std::u32string route_url(const l_char* text) {
  std::u32string out;
  if (text == nullptr) return out;
  for (const l_char* p = text; *p != 0; ++p) out += static_cast<char32_t>(*p);
  return out;
}

std::basic_string<l_char> route_lstring(const std::u32string& url) {
  std::basic_string<l_char> out;
  out.reserve(url.size() + 1);
  for (char32_t c : url) out += static_cast<l_char>(c);
  return out;
}

bool route_ends_with(const std::u32string& url, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  // Only the file name counts: a query or fragment after it does not.
  std::size_t end = url.find_first_of(U"?#");
  if (end == std::u32string::npos) end = url.size();
  if (end < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (url[end - n + i] != static_cast<char32_t>(static_cast<unsigned char>(suffix[i]))) return false;
  return true;
}
