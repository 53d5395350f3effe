// The reader's compact placeholders: every cell of a read list takes the
// block of a pair, and a list broken off ends in an error that reads, is
// copied and survives collections as any other error does.
#include "tests/lang/reader/reader_support.h"

#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using reader_test::dump;
using reader_test::in_task;

void collect() { gc_tick_notin_tick(nullptr, 0); }

// The block size of every cell of the list and of its end, through the
// nested lists too.
void expect_pair_sized_cells(qn_sexp* list) {
  for (qn_sexp* v = list;; v = as_pair(v)->cdr) {
    const int type = get_type(v);
    if (v != nullptr) {
      EXPECT_EQ(mem_header_of(v)->size, static_cast<std::int32_t>(sizeof(qn_pair)));
    }
    if (type != SEXP_PAIR) return;
    qn_sexp* element = as_pair(v)->car;
    if (get_type(element) == SEXP_PAIR) expect_pair_sized_cells(element);
  }
}

TEST(Placeholder, ReadListsTakeAPairPerCell) {
  ASSERT_TRUE(in_task([] {
    const std::string cases[] = {
        "(a b (c d) e)",
        "<doc><rec id=\"1\"><x>1.5</x></rec><rec id=\"2\">text</rec></doc>",
        "'(q r) ()",
    };
    for (const std::string& text : cases) {
      SCOPED_TRACE(text);
      expect_pair_sized_cells(reader_test::read_all(text));
    }
  }));
}

TEST(Placeholder, ABrokenOffListEndsInAnErrorThatSurvivesCollections) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* data = reader_test::read_all("(a (b c");
    gc_set(data, &gc_qz_sexp);
    const std::string expected =
        "((sym:a (sym:b sym:c . err:0x80020402:parser:1:(str:\"no ) for (\")) . "
        "err:0x80020402:parser:1:(str:\"no ) for (\")))";
    EXPECT_EQ(dump(data), expected);
    collect();
    collect();
    EXPECT_EQ(dump(data), expected);
    // The innermost list's end: an error in a compact block.
    qn_sexp* inner = get_el(car(data), 1);
    qn_sexp* end = cdr(cdr(inner));
    ASSERT_EQ(get_type(end), SEXP_ERROR);
    EXPECT_EQ(as_error(end)->code, 0x80020402u);
    EXPECT_EQ(as_error(end)->error_line, 1);
    EXPECT_EQ(reader_test::utf8(as_error(end)->function_name), "parser");
    EXPECT_EQ(dump(as_error(end)->detail), "(str:\"no ) for (\")");
    // Copied over a full-size block, it is a standalone error.
    qn_sexp* copy = alloc_sexp(SEXP_DELAY);
    gc_set(copy, &gc_qz_sexp);
    over_write_sexp(copy, end);
    EXPECT_EQ(copy->flags & kSexpFlagErrorLink, 0);
    EXPECT_EQ(dump(copy), dump(end));
    EXPECT_EQ(reader_test::print(copy), reader_test::print(end));
    collect();
    EXPECT_EQ(dump(copy), "err:0x80020402:parser:1:(str:\"no ) for (\")");
  }));
}

}  // namespace
