// The layout pass through the picture back end: breaks, areas, termination.
#include "tests/text/text_support.h"

#include <gtest/gtest.h>

using namespace text_test;

namespace {

TEST(Layout, SmokeOneLine) {
  in_engine([] {
    tr_sequence* s = sequence_with_box(-1, -1);
    append(s, U"abc def");
    tr_wait_stable_sequence(s);
    EXPECT_EQ(lines_of(s), (std::vector<std::string>{"abc def"}));
    sp_string_pic pic;
    ASSERT_EQ(sp_get_sequence_pic(&pic, s), 0);
    EXPECT_NE(pic.pieces, nullptr);
    EXPECT_GT(pic.x1, 20);
    sp_free_pieces(&pic);
    tr_close_sequence(s);
  });
}

}  // namespace
