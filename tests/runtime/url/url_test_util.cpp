/*
 * Renders l-strings and URL records as ASCII text, so that tests can compare them with literals;
 * describe builds on text_of, and same_record on describe.
 */
#include "tests/runtime/url/url_test_util.h"

#include <cstdio>

namespace keldar_test {

std::string text_of(const l_char* l) {
  if (l == nullptr) return "-";
  std::string text;
  for (; *l != 0; ++l) {
    // The lower bound keeps a code that is negative as a signed value from passing as ASCII.
    if (*l > 0 && *l < 0x80) {
      text += static_cast<char>(*l);
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "{%x}", static_cast<unsigned>(*l));
      text += hex;
    }
  }
  return text;
}

std::string describe(const url_t& url) {
  std::string text;
  auto part = [&text](const char* name, const l_char* value) {
    // Null parts are left out, while an empty text still prints its name, as in "query=".
    if (value == nullptr) return;
    if (!text.empty()) text += ' ';
    text += name;
    text += '=';
    text += text_of(value);
  };
  part("scheme", url.scheme);
  part("host", url.host);
  if (!text.empty()) text += ' ';
  text += "port=" + std::to_string(url.port);
  part("server", url.server);
  part("dir", url.directory);
  part("file", url.file);
  part("query", url.query);
  part("fragment", url.fragment);
  part("extra1", url.extra1);
  part("extra2", url.extra2);
  return text;
}

bool same_record(const url_t& a, const url_t& b) { return describe(a) == describe(b); }

}  // namespace keldar_test
