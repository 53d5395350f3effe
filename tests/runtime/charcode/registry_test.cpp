/*
 * Checks how a code manager is found: by walking the registered list, by name, by numeric code, by
 * a character, or by a charset parameter. The fixture calls init_longchar before each test, since
 * the lists and std_cm are filled there, and repeating the call must not add entries twice. The
 * lookups differ in strictness: one name search ignores case, another wants the exact spelling,
 * and a failed search gives null or LC_NONE.
 */
#include "runtime/charcode/code_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr l_char code(std::uint32_t c) { return static_cast<l_char>(c); }

class Registry : public testing::Test {
 protected:
  void SetUp() override { init_longchar(); }
};

TEST_F(Registry, EightManagersInOrderAndTwoAbbreviations) {
  init_longchar();  // a second call changes nothing
  std::vector<std::string> names;
  for (code_manager* cm = code_list_head; cm != nullptr; cm = cm->next) names.push_back(cm->name);
  // The order is part of the expectation, so a manager added or moved in the registration changes
  // this list.
  EXPECT_EQ(names, (std::vector<std::string>{"ASCII", "SHIFT_JIS", "JIS", "EUC-JP", "Internal", "UTF-8",
                                             "UTF-16", "UCS-4"}));
  ASSERT_NE(abb_head, nullptr);
  EXPECT_STREQ(abb_head->name, "SHIFT-JIS");
  EXPECT_EQ(abb_head->cm, &sjis_cm);
  ASSERT_NE(abb_head->next, nullptr);
  EXPECT_STREQ(abb_head->next->name, "UTF-32");
  EXPECT_EQ(abb_head->next->cm, &ucs4_cm);
  EXPECT_EQ(abb_head->next->next, nullptr);
  EXPECT_EQ(std_cm, &sjis_cm);
}

TEST_F(Registry, SearchByNameIgnoresCaseButNeverFindsInternal) {
  EXPECT_EQ(search_cm("utf-8"), &utf8_cm);
  EXPECT_EQ(search_cm("shift-jis"), &sjis_cm);
  EXPECT_EQ(search_cm("Shift_JIS"), &sjis_cm);
  EXPECT_EQ(search_cm("euc-jp"), &euc_cm);
  EXPECT_EQ(search_cm("utf-32"), &ucs4_cm);
  EXPECT_EQ(search_cm("ucs-4"), &ucs4_cm);
  EXPECT_EQ(search_cm("Internal"), nullptr);
  EXPECT_EQ(search_cm("INTERNAL"), nullptr);
  EXPECT_EQ(search_cm("latin-1"), nullptr);
  EXPECT_EQ(search_cm(nullptr), nullptr);
  // A name far longer than any registered one must simply not be found.
  EXPECT_EQ(search_cm(std::string(64, 'A').c_str()), nullptr);
}

// Abbreviations have numeric codes of their own: SHIFT-JIS is found here although the manager's
// name is SHIFT_JIS.
TEST_F(Registry, LccodeByExactName) {
  EXPECT_EQ(search_lccode("UTF-8"), code(0xdfff0016));
  EXPECT_EQ(search_lccode("utf-8"), LC_NONE);
  EXPECT_EQ(search_lccode("Internal"), code(0xdfff0000));
  EXPECT_EQ(search_lccode("SHIFT-JIS"), code(0xdfff0309));
  EXPECT_EQ(search_cm_by_lccode(code(0xdfff0305)), &jis_cm);
  EXPECT_EQ(search_cm_by_lccode(code(0xdfff0014)), &ucs4_cm);
  EXPECT_EQ(search_cm_by_lccode(code(0xdfff0999)), nullptr);
}

// The character's code set picks the manager. ASCII text gets the ASCII manager, but 0xE9 goes to
// UTF-8 even though the ASCII manager can carry that value. A Mac Roman code has no manager.
TEST_F(Registry, ManagerByCharacter) {
  EXPECT_EQ(search_cm_by_main_code('A'), &ascii_cm);
  EXPECT_EQ(search_cm_by_main_code(code(0xC0012422)), &sjis_cm);
  EXPECT_EQ(search_cm_by_main_code(0x3042), &utf8_cm);
  EXPECT_EQ(search_cm_by_main_code(0xE9), &utf8_cm);
  EXPECT_EQ(search_cm_by_main_code(code(0xE0004A41)), nullptr);
}

TEST_F(Registry, CharsetParameterNames) {
  auto lookup = [](const char* name) {
    // get_encoding takes a zero-terminated l_char string, so the name is widened and the
    // terminator added by hand.
    std::vector<l_char> l(name, name + std::char_traits<char>::length(name));
    l.push_back(0);
    return get_encoding(l.data());
  };
  EXPECT_EQ(lookup("euc-jp"), &euc_cm);
  EXPECT_EQ(lookup("EUC"), &euc_cm);
  EXPECT_EQ(lookup("shift_jis"), &sjis_cm);
  EXPECT_EQ(lookup("Shift-JIS"), &sjis_cm);
  EXPECT_EQ(lookup("jis"), &jis_cm);
  EXPECT_EQ(lookup("UTF-8"), nullptr);
  EXPECT_EQ(get_encoding(nullptr), nullptr);
  // A name containing a non-ASCII code must fail to match, not be cut down to its ASCII letters.
  const l_char odd[] = {'J', code(0xC0012422), 'S', 0};
  EXPECT_EQ(get_encoding(odd), nullptr);
}

}  // namespace
