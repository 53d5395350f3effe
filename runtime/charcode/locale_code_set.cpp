/*
 * Chooses a code manager from a code-set name, folding the spelling first, and can take that name
 * from the user's locale by switching to it briefly.
 */
#include "runtime/charcode/locale_code_set.h"

#include "runtime/charcode/code_manager.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <string>

namespace {

// Upper case without '-' and '_': "utf8", "UTF-8" and "Utf_8" are one name.
std::string folded(const char* name) {
  std::string out;
  for (; *name != 0; ++name) {
    if (*name == '-' || *name == '_') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(*name)));
  }
  return out;
}

}  // namespace

code_manager* code_set_cm(const char* code_set) {
  if (code_set == nullptr) return &sjis_cm;
  const std::string name = folded(code_set);
  if (name == "UTF8") return &utf8_cm;
  if (name == "SHIFTJIS" || name == "SJIS") return &sjis_cm;
  if (name == "EUCJP") return &euc_cm;
  return &sjis_cm;
}

code_manager* locale_cm() {
  const char* current = setlocale(LC_ALL, nullptr);
  // Copied, because the next setlocale call may overwrite the string it returned.
  std::string saved = current != nullptr ? current : "C";
  code_manager* cm = &sjis_cm;
  // CODESET describes the current locale, so it is read before the restore; an unusable user
  // locale leaves Shift-JIS.
  if (setlocale(LC_ALL, "") != nullptr) cm = code_set_cm(nl_langinfo(CODESET));
  setlocale(LC_ALL, saved.c_str());
  return cm;
}
