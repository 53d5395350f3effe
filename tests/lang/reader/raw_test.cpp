// Raw blocks: any bytes, long blocks gathered as they arrive, the length
// limit, and input that ends inside a block.
#include "tests/lang/reader/reader_support.h"

#include "lang/reader/read.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using reader_test::dump;
using reader_test::dump_elements;
using reader_test::in_task;
using reader_test::read_all;

// Swaps in a limit for the length of one test. The member initializer copies the current limits
// before the constructor body changes one field, and the destructor puts them all back, also when
// a failed ASSERT leaves the test early.
struct limit_guard {
  reader_limits saved = get_reader_limits();
  explicit limit_guard(std::int64_t max_raw) {
    reader_limits limits = saved;
    limits.max_raw_length = max_raw;
    set_reader_limits(limits);
  }
  ~limit_guard() { set_reader_limits(saved); }
};

TEST(RawBlocks, LongBlocksReadWhole) {
  ASSERT_TRUE(in_task([] {
    std::string bytes(3 * 1024 * 1024 + 17, 'x');
    // Marks every 997th byte with the low byte of its index, such as 0xE5 at 997 (0x3E5), so a
    // lost or shifted piece shows in the comparison.
    for (std::size_t i = 0; i < bytes.size(); i += 997) bytes[i] = static_cast<char>(i & 0xFF);
    char head[32];
    // The length is written in hexadecimal: 3145745 bytes give "(#300011#".
    std::snprintf(head, sizeof head, "(#%zx#", bytes.size());
    qn_sexp* data = read_all(head + bytes + " next)");
    qn_sexp* raw = car(car(data));
    ASSERT_EQ(get_type(raw), SEXP_RAW);
    ASSERT_EQ(as_raw(raw)->length, static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(as_raw(raw)->data), bytes.size()), bytes);
    EXPECT_EQ(dump(car(cdr(car(data)))), "sym:next");
  }));
}

TEST(RawBlocks, LengthBeyondTheLimitIsAnErrorAndItsBytesAreSkipped) {
  ASSERT_TRUE(in_task([] {
    limit_guard limit(16);
    // Hexadecimal 10 is 16, exactly the limit, and is still read; 11 is 17, one past it. That "ok"
    // follows the error shows that all 17 bytes were skipped.
    EXPECT_EQ(dump(read_all("(#10#0123456789abcdef ok)")), "((raw:#16\"0123456789abcdef\" sym:ok))");
    EXPECT_EQ(dump(read_all("(#11#0123456789abcdefg ok)")),
              "((err:0x80021005:lex:1:(str:\"raw block too long\" str:\"test.qn\" str:\"11\") sym:ok))");
    // A length no stream delivers: one error, the rest of the input skipped,
    // nothing allocated for it.
    const auto e = dump_elements(read_all("(a #FFFFFFFFFFFFFFFFFFFFFFFF# (b c) d"));
    // The skipping swallows "(b c) d" too, so the open list is the sole element.
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], "(sym:a err:0x80021005:lex:1:(str:\"raw block too long\" str:\"test.qn\" "
                    "str:\"FFFFFFFFFFFFFFFFFFFFFFFF\") . err:0x80020402:parser:1:(str:\"no ) for (\"))");
    // A negative length skips nothing: "x" is the next element.
    EXPECT_EQ(dump(read_all("(#-5# x)")),
              "((err:0x80021005:lex:1:(str:\"raw block too long\" str:\"test.qn\" str:\"-5\") sym:x))");
  }));
}

TEST(RawBlocks, InputEndingInsideABlockIsAnError) {
  ASSERT_TRUE(in_task([] {
    // Long enough to be gathered in pieces.
    const std::string text = "(#100000#" + std::string(70000, 'q');
    // 0x100000 declares 1048576 bytes but 70000 follow. The first error stands in the block's
    // place, the second ends the unclosed list.
    EXPECT_EQ(dump(read_all(text)),
              "((err:0x80021004:lex:1:(str:\"unsutisfied file end\" str:\"test.qn\") . "
              "err:0x80020402:parser:1:(str:\"no ) for (\")))");
  }));
}

TEST(RawBlocks, LengthTextReadAsHexadecimal) {
  ASSERT_TRUE(in_task([] {
    EXPECT_EQ(dump(read_all("(#0x3#abc)")), "((raw:#3\"abc\"))");
    EXPECT_EQ(dump(read_all("(# 2#ab)")), "((raw:#2\"ab\"))");
    // Without a hexadecimal digit the length is zero, so the ")" right after the second "#" closes
    // the list.
    EXPECT_EQ(dump(read_all("(#zz#)")), "((raw:#0\"\"))");
  }));
}

}  // namespace
