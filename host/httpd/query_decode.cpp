/*
 * Binds a query's variables in a page's environment, reading each name and each value in the
 * encoding its own bytes suggest. The guess picks a code manager, which turns the decoded bytes
 * into the interpreter's strings. All pairs are checked before the first is bound, so a refused
 * query leaves the environment as it was.
 */
#include "host/httpd/query_decode.h"

#include "host/httpd/request_text.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"

kanji_code get_kanji_code(const std::string& bytes) {
  std::size_t at = 0;
  for (; at < bytes.size(); ++at) {
    auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte > 0x80) break;
    // Also at the very start: a value may open with its escape sequence.
    if (byte == 0x1B) return kKanjiJis;
  }
  // Plain ASCII ends here, and so does a lone high byte at the very end, which has no second byte
  // to judge by.
  if (at + 1 >= bytes.size()) return kKanjiUnknown;
  auto a = static_cast<unsigned char>(bytes[at]);
  auto b = static_cast<unsigned char>(bytes[at + 1]);
  // The ranges overlap, so the order decides: E0 A1 fits both tests and counts as EUC, while 83 65
  // fits Shift-JIS alone.
  if (a >= 0xA1 && a <= 0xFE && b >= 0xA1 && b <= 0xFE) return kKanjiEuc;
  if (((a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xFC)) && b >= 0x40 && b <= 0xFC && b != 0x7F)
    return kKanjiSjis;
  return kKanjiUnknown;
}

code_manager* kanji_code_manager(kanji_code code) {
  switch (code) {
    case kKanjiEuc:
      return &euc_cm;
    case kKanjiSjis:
      return &sjis_cm;
    case kKanjiJis:
      return &jis_cm;
    case kKanjiUnknown:
      break;
  }
  return std_cm;
}

bool parse_http_query(qnisp_env* env, const std::string& text) {
  auto pairs = parse_query(text);
  if (!pairs) return false;
  for (const auto& [name, value] : *pairs)
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return false;
  GcScope scope("parse_http_query");
  for (const auto& [name, value] : *pairs) {
    if (name.empty()) continue;
    const l_char* lname = to_l_string(kanji_code_manager(get_kanji_code(name)), name.c_str());
    if (find_nearest_binding(env, lname) != nullptr) continue;
    const l_char* lvalue = to_l_string(kanji_code_manager(get_kanji_code(value)), value.c_str());
    set_env(env, lname, get_string(lvalue));
  }
  return true;
}
