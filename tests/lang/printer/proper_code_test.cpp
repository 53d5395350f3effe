// The encoding a form is best printed in: its declaration's, else that of
// the character set its texts use most, the later one among equals.
#include "tests/lang/reader/reader_support.h"

#include "lang/printer/proper_code.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/charcode/code_space.h"

#include <gtest/gtest.h>

namespace {

using reader_test::in_task;
using reader_test::open_text;
using reader_test::read_all;

// A JIS X 0208 character (as the reader's entity) and a Unicode ideograph
// (U+6771 in UTF-8): two sets that different code managers carry.
constexpr const char* kJis = "&cxc0012422;";
constexpr const char* kHan = "\xe6\x9d\xb1";

l_char manager_of(l_char code) { return search_cm_by_main_code(code)->lccode; }

TEST(ProperCode, DeclarationOrCensus) {
  ASSERT_TRUE(in_task([] {
    const l_char ascii = ascii_cm.lccode;
    const l_char japanese = manager_of(make_jis0208(0x24, 0x22));
    const l_char unicode = manager_of(0x6771);
    const l_char euc = search_lccode("EUC-JP");
    ASSERT_NE(japanese, unicode);
    ASSERT_NE(euc, LC_NONE);
    ASSERT_NE(euc, japanese);
    const std::string jis(kJis), han(kHan);
    struct Case {
      std::string text;
      bool read_first;  // realise the whole text before asking
      std::int32_t budget;
      l_char expected;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a>" + han + "</a>", true, 10, euc},
        {"<?qn encoding=\"EUC-JP\"?>", false, kProperCodeWholeForm, euc},
        {"<?qn encoding=\"NO-SUCH-CODE\"?><a>" + han + "</a>", true, 10, unicode},
        {"<?xml version=\"1.0\"?><a>" + jis + "</a>", true, -1, japanese},
        {"(plain \"ascii\" [s k=v])", true, -1, ascii},
        {"(\"" + jis + "\" \"" + han + "\")", true, -1, unicode},
        {"(\"" + han + "\" \"" + jis + "\")", true, -1, japanese},
        {"(\"" + han + jis + jis + "\" \"" + han + "\")", true, -1, japanese},
        // A budget of 1: only the first text.
        {"(\"ascii\" \"" + han + "\")", true, 1, ascii},
        // Unicode is block 0, which ASCII holds as a code but cannot carry.
        {"(\"ascii\" \"" + han + "\")", true, 2, unicode},
        // Nothing read yet: only the whole-form budget reads it.
        {"(\"" + jis + "\")", false, -1, ascii},
        {"(\"" + jis + "\")", false, kProperCodeWholeForm, japanese},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text + " budget " + std::to_string(c.budget));
      qn_sexp* form = c.read_first ? read_all(c.text) : open_text(c.text);
      EXPECT_EQ(get_proper_code(form, c.budget), c.expected);
    }
  }));
}

}  // namespace
