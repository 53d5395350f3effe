// The code manager the standard streams take for each code-set name the C
// library's nl_langinfo(CODESET) may give.
#include "runtime/charcode/locale_code_set.h"

#include "runtime/charcode/code_manager.h"

#include <gtest/gtest.h>

namespace {

TEST(LocaleCodeSet, EachNameGivesItsCodeManagerAndAnyOtherShiftJis) {
  struct row {
    const char* code_set;
    code_manager* expected;
  } rows[] = {
      {"UTF-8", &utf8_cm},        {"utf8", &utf8_cm},          {"SHIFT_JIS", &sjis_cm},
      {"Shift-JIS", &sjis_cm},    {"SJIS", &sjis_cm},          {"EUC-JP", &euc_cm},
      {"eucJP", &euc_cm},         {"ANSI_X3.4-1968", &sjis_cm},  // the C locale
      {"ISO-8859-1", &sjis_cm},   {"UTF-16", &sjis_cm},        {"", &sjis_cm},
      {nullptr, &sjis_cm},
  };
  for (const row& r : rows)
    EXPECT_EQ(code_set_cm(r.code_set), r.expected) << (r.code_set != nullptr ? r.code_set : "(none)");
}

}  // namespace
