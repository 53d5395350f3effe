// The code-set census of a value's texts.
#include "tests/lang/reader/reader_support.h"

#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_space.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using reader_test::in_task;
using reader_test::read_all;

std::map<l_char, int> counts(const cs_work& work) {
  std::map<l_char, int> out;
  for (const cs_entry* e = work.entries; e != nullptr; e = e->next) out[e->block] = e->count;
  return out;
}

TEST(Census, CountsTheBlocksOfCharactersAbove255) {
  ASSERT_TRUE(in_task([] {
    // é stays below 256; two Greek letters; a JIS X 0208 character in a
    // symbol's field, a CJK character in an error's text.
    qn_sexp* data = read_all("(\"caf\xc3\xa9 \xce\xb1\xce\xb2\" ^[s k=\"&cxc0012422;\"] ^\"&#x6771;\")");
    cs_work work{nullptr, -1};
    EXPECT_EQ(cs_sexp(&work, data), 0);
    std::map<l_char, int> expected;
    for (l_char c : {l_char{0x3B1}, l_char{0x3B2}, make_jis0208(0x24, 0x22), l_char{0x6771}}) ++expected[c & get_lc_mask(c)];
    EXPECT_EQ(counts(work), expected);
    EXPECT_GE(expected.size(), 2u);
    free_cs_work(&work);
    EXPECT_EQ(work.entries, nullptr);
  }));
}

TEST(Census, BudgetAndWhatHasBeenRead) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* data = read_all("(\"a\" \"b\" \"c\")");
    cs_work work{nullptr, 2};
    EXPECT_EQ(cs_sexp(&work, data), -1);
    // Nothing read yet: the walk of what is in memory counts no text and
    // reads nothing.
    qn_sexp* unread = reader_test::open_text("(\"\xce\xb1\")");
    cs_work on_mem{nullptr, -1};
    EXPECT_EQ(cs_sexp_on_mem(&on_mem, unread), 0);
    EXPECT_EQ(on_mem.entries, nullptr);
    EXPECT_EQ(raw_type(unread), SEXP_DELAY);
  }));
}

}  // namespace
