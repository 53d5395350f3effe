/*
 * Turns a colon-separated list of option words into one set of printer bits, looking up each word
 * and joining the results with OR, so "indent:xml" gives 0x80 | 1 = 0x81.
 */
#include "builtins/print/print_flags.h"

#include "lang/printer/print.h"

#include <string>

namespace {

std::int32_t word_flags(const std::string& word) {
  if (word == "indent") return kPrintIndent;
  if (word == "lisp") return 0;
  if (word == "xml") return kPrintXml;
  if (word == "html") return kPrintHtml;
  if (word == "text") return kPrintText;
  return -1;
}

}  // namespace

std::int32_t get_ps_flags(const l_char* text) {
  if (text == nullptr) return 0;
  std::int32_t flags = 0;
  std::string word;
  for (const l_char* c = text;; ++c) {
    // The ending zero counts as a separator too, so the last word is looked up before the flags
    // are returned.
    if (*c == 0 || *c == ':') {
      if (!word.empty()) {
        std::int32_t f = word_flags(word);
        if (f < 0) return -1;
        flags |= f;
      }
      word.clear();
      if (*c == 0) return flags;
      continue;
    }
    // A code outside ASCII belongs to no word.
    if (*c < 0 || *c > 0x7E) return -1;
    word += static_cast<char>(*c);
  }
}
