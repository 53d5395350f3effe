// Formatted output: conversions, code managers, escapes and line counts.
#include "host/stream.h"
#include "runtime/charcode/code_manager.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using keldar_test::run_stream_task;
using keldar_test::written_text;

namespace {

// Formats on a UTF-8 string stream and returns the bytes.
template <typename... Args>
std::string formatted(const char* format, Args... args) {
  stream* s = s_open_string_write(&utf8_cm);
  s_printf(s, format, args...);
  // The text is copied out before the close, because the stream is dead afterwards.
  std::string text = written_text(s);
  s_close(s);
  return text;
}

TEST(StreamFormat, ConversionsTakeTheArgumentsTheirSizeSays) {
  run_stream_task([] {
    // Needs 33 bits: cut to 32 it would print as 591751049, so a conversion that takes too little
    // shows at once.
    const std::int64_t big = 0x123456789LL;
    EXPECT_EQ(formatted("%lli", big), "4886718345");
    EXPECT_EQ(formatted("%I64d", big), "4886718345");
    // The %d behind it proves that the whole 64-bit argument was taken; otherwise it would not
    // find the 7.
    EXPECT_EQ(formatted("%Ld|%d", big, 7), "4886718345|7");
    // "l" alone does not widen an integer: the argument is 32 bits.
    EXPECT_EQ(formatted("%ld|%d", 5, 6), "5|6");
    EXPECT_EQ(formatted("%d", -12), "-12");
    EXPECT_EQ(formatted("%05x|%X|%o|%u", 255, 255, 8, 3u), "000ff|FF|10|3");
    EXPECT_EQ(formatted("%c%C", 'a', 'b'), "ab");
    EXPECT_EQ(formatted("%.2f|%g|%e", 1.5, 0.25, 100.0), "1.50|0.25|1.000000e+02");
    EXPECT_EQ(formatted("100%%"), "100%");
    EXPECT_EQ(formatted("%+d|%-3d|", 4, 5), "+4|5  |");
  });
}

TEST(StreamFormat, UnknownConversionPrintsNothingAndTakesNoArgument) {
  // The unknown %q vanishes and leaves the 5 for the %d after it.
  run_stream_task([] { EXPECT_EQ(formatted("a%qb%d", 5), "ab5"); });
}

TEST(StreamFormat, StarTakesNoArgumentOfItsOwn) {
  // Standard printf would take 42 as the field width here; this one ignores the star and prints 42
  // as the number.
  run_stream_task([] { EXPECT_EQ(formatted("[%*d]", 42), "[42]"); });
}

TEST(StreamFormat, TextArgumentsAreUtf8OrWideCharacters) {
  run_stream_task([] {
    // The character 0x3042 comes out as the three UTF-8 bytes E3 81 82, while the %s argument is
    // already UTF-8 and keeps its bytes.
    const l_char wide[] = {0x3042, 'x', 0};
    EXPECT_EQ(formatted("%s-%ls", "\xE3\x81\x84", wide), "\xE3\x81\x84-\xE3\x81\x82x");
    // The cast gives the template a character pointer to pass on, as a bare nullptr has a type of
    // its own.
    EXPECT_EQ(formatted("<%s>", static_cast<const char*>(nullptr)), "<(null)>");
    EXPECT_EQ(formatted("%S", "plain"), "plain");
  });
}

TEST(StreamFormat, FormatEndingInsideAConversionStopsThere) {
  run_stream_task([] { EXPECT_EQ(formatted("ab%"), "ab"); });
}

TEST(StreamFormat, CharacterTheEncodingCannotCarryIsEscaped) {
  run_stream_task([] {
    stream* s = s_open_string_write(&ascii_cm);
    const l_char text[] = {'a', 0x3042, 'b', 0};
    // The result counts the three characters given, not the ten that are written once the middle
    // one has become an escape.
    EXPECT_EQ(s_printf(s, "%ls", text), 3);
    // The escape carries the character's code in hexadecimal between "&cx" and ";".
    EXPECT_EQ(written_text(s), "a&cx3042;b");
    s_close(s);
  });
}

TEST(StreamFormat, LineCountingCountsEachCarriageReturnAndLineFeed) {
  run_stream_task([] {
    stream* s = s_open_string_write(&utf8_cm);
    s_set_cr(s, 1);
    s_printf(s, "a\r\nb");
    // The count starts at 1, and the carriage return and the line feed add one each, so the pair
    // counts twice.
    EXPECT_EQ(s_get_cr(s), 3);
    s_close(s);
  });
}

TEST(StreamFormat, ResultCountsCharactersNotBytes) {
  run_stream_task([] {
    stream* s = s_open_string_write(&utf8_cm);
    // Five bytes are written, three for the first character and two for the digits, but they make
    // three characters.
    EXPECT_EQ(s_printf(s, "\xE3\x81\x82%d", 12), 3);
    s_close(s);
  });
}

TEST(StreamFormat, DeadStreamGivesMinusOneAndErrorTwentyTwo) {
  run_stream_task([] {
    stream* s = s_open_string_write(&utf8_cm);
    s_close(s);
    int error = 0;
    // The error number comes back through the pointer, and the result only says that the call
    // failed.
    EXPECT_EQ(e_printf(s, &error, "x"), -1);
    EXPECT_EQ(error, 22);
    EXPECT_EQ(s_printf(nullptr, "x"), -1);
  });
}

TEST(StreamFormat, SprintfGivesCharacters) {
  run_stream_task([] {
    l_char buffer[64];
    // Two digits, the dash and one wide character make 4; the closing zero is not counted.
    EXPECT_EQ(ss_sprintf(buffer, "%d-\xE3\x81\x82", 42), 4);
    const l_char expected[] = {'4', '2', '-', 0x3042, 0};
    EXPECT_EQ(l_strcmp(buffer, expected), 0);
  });
}

TEST(StreamFormat, LongTextGrowsTheBuffers) {
  run_stream_task([] {
    std::string long_text(5000, 'z');
    EXPECT_EQ(formatted("%s!", long_text.c_str()), long_text + "!");
  });
}

}  // namespace
