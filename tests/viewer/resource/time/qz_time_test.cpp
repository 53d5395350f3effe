// Comparing, validating and printing time values.
#include "viewer/resource/time/qz_time.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace {

// The common starting point: tests set just the fields they are about and leave the others unset.
qz_time unset() {
  qz_time t;
  invalid_qz_time(&t);
  return t;
}

// 255 is the unset value of a byte field, so an omitted month or day stays unset, as do the
// weekday and the time of day.
qz_time ymd(float year, int month = 255, int day = 255) {
  qz_time t = unset();
  t.year = year;
  t.month = static_cast<std::uint8_t>(month);
  t.day = static_cast<std::uint8_t>(day);
  return t;
}

// Takes a copy on purpose, because qz_time_format may write to the weekday of the value it is
// given. The length check holds as long as the text fits into the 128 bytes.
std::string format(qz_time t) {
  char buffer[128];
  int length = qz_time_format(buffer, sizeof buffer, &t);
  EXPECT_EQ(length, static_cast<int>(std::string(buffer).size()));
  return buffer;
}

TEST(QzTime, TheUnsetValueHasEveryFieldUnset) {
  qz_time t;
  // Zeroes the value first, so the 255 and -1 found afterwards must come from invalid_qz_time.
  std::memset(&t, 0, sizeof t);
  EXPECT_EQ(invalid_qz_time(&t), &t);
  EXPECT_EQ(t.year, 0.0f);
  EXPECT_EQ(t.month, 255);
  EXPECT_EQ(t.day, 255);
  EXPECT_EQ(t.weekday, -1);
  EXPECT_EQ(t.hour, 255);
  EXPECT_EQ(t.minute, 255);
  EXPECT_EQ(t.second, 255);
}

TEST(QzTime, ValidSeesAnySetField) {
  struct Row {
    qz_time time;
    int expected;
  };
  qz_time month_only = ymd(0.0f, 3);
  qz_time high_bit = unset();
  high_bit.hour = 0x80;  // any byte with its high bit counts as unset
  qz_time second_zero = unset();
  second_zero.second = 0;
  // 0 means at least one field is set, -1 means none is. A second of 0 is a set field, whereas a
  // year of 0 is the unset year, and -0.0 equals it.
  const std::vector<Row> rows = {
      {unset(), -1}, {month_only, 0}, {ymd(2004), 0}, {high_bit, -1}, {second_zero, 0}, {ymd(-0.0f), -1},
  };
  for (const Row& row : rows) EXPECT_EQ(valid_qz_time(&row.time), row.expected) << format(row.time);
}

TEST(QzTime, FieldsCompareWithUnsetAfterEverySetValue) {
  struct Row {
    int a, b, expected;
  };
  // As signed bytes 255 is -1 and 0x80 is -128. Any negative byte is unset, so those two are
  // equal, and 0 sorts before 0x90.
  const std::vector<Row> rows = {
      {255, 255, 0}, {255, 3, 1}, {3, 255, -1}, {3, 3, 0}, {2, 9, -1}, {9, 2, 1}, {0x80, 255, 0}, {0, 0x90, -1},
  };
  for (const Row& row : rows)
    EXPECT_EQ(cmp_qz_time_set(static_cast<std::int8_t>(row.a), static_cast<std::int8_t>(row.b)), row.expected)
        << row.a << " " << row.b;
}

TEST(QzTime, TimesCompareByYearThenTheFieldsInOrder) {
  struct Row {
    qz_time a, b;
    int expected;
  };
  qz_time hour_a = ymd(2004, 5, 6), hour_b = ymd(2004, 5, 6);
  hour_a.hour = 10;
  hour_b.hour = 9;
  qz_time weekday = ymd(2004, 5, 6);
  weekday.weekday = 2;
  // The fields decide in order, the first difference winning: hour 10 against 9 gives 1. A set
  // weekday sorts before an unset one, so that row gives -1 although the dates are equal.
  const std::vector<Row> rows = {
      {ymd(2004, 5), ymd(2004, 5, 6), 1},  // the unset day sorts after 6
      {ymd(2003, 12, 31), ymd(2004, 1, 1), -1},
      {ymd(2004.5f), ymd(2004), 1},
      {ymd(2004, 5, 6), ymd(2004, 5, 6), 0},
      {hour_a, hour_b, 1},
      {weekday, ymd(2004, 5, 6), -1},
      {unset(), ymd(2004), -1},  // by year first: 0.0 is below 2004
      {ymd(-500, 3), ymd(-500, 2), 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(cmp_qz_time(&row.a, &row.b), row.expected) << format(row.a) << " vs " << format(row.b);
    // Swapping the operands must flip the sign, so each row tests both directions and 0 stays 0.
    EXPECT_EQ(cmp_qz_time(&row.b, &row.a), -row.expected) << format(row.b) << " vs " << format(row.a);
  }
}

TEST(QzTime, FormatWritesStarsForUnsetParts) {
  qz_time full = ymd(2004, 5, 6);
  full.weekday = 4;
  full.hour = 12;
  full.minute = 0;
  full.second = 59;
  qz_time saturday = ymd(1999, 12, 31);
  saturday.weekday = 6;
  qz_time sunday = unset();
  sunday.weekday = 0;
  qz_time signed_byte = ymd(2004, 200);  // a set byte above 127 prints as signed
  struct Row {
    qz_time time;
    const char* expected;
  };
  // Weekdays count from Sunday as 0, so 4 is Thu and 6 is Sat. Numbers are not padded: minute 0
  // prints as "0". Month 200 prints as 200 - 256 = -56. A year with a fraction, or one too large
  // for a 32-bit int such as 3e9, gets six decimals.
  const std::vector<Row> rows = {
      {unset(), "*-*-*.*.*:*:*"},
      {ymd(2004, 5), "2004-5-*.*.*:*:*"},
      {full, "2004-5-6.Thu.12:0:59"},
      {saturday, "1999-12-31.Sat.*:*:*"},
      {sunday, "*-*-*.Sun.*:*:*"},
      {ymd(1999.5f), "1999.500000-*-*.*.*:*:*"},
      {ymd(-500, 3), "-500-3-*.*.*:*:*"},
      {signed_byte, "2004--56-*.*.*:*:*"},
      {ymd(3e9f), "3000000000.000000-*-*.*.*:*:*"},
  };
  for (const Row& row : rows) EXPECT_EQ(format(row.time), row.expected);
}

TEST(QzTime, AWeekdayOutOfRangeIsSetToSevenInTheCallersValue) {
  // 8, 9 and -5 lie outside 0 to 6, but so do the unset -1 and 7 itself: all print as a star and
  // leave 7 behind. Formatting therefore changes even a value that was merely unset.
  for (int weekday : {9, 8, -5, 7, -1}) {
    qz_time t = ymd(2004);
    t.weekday = static_cast<std::int8_t>(weekday);
    char buffer[64];
    qz_time_format(buffer, sizeof buffer, &t);
    EXPECT_STREQ(buffer, "2004-*-*.*.*:*:*") << weekday;
    EXPECT_EQ(t.weekday, 7) << weekday;
  }
  qz_time kept = ymd(2004);
  kept.weekday = 3;
  char buffer[64];
  qz_time_format(buffer, sizeof buffer, &kept);
  EXPECT_EQ(kept.weekday, 3);
}

TEST(QzTime, FormatCutsToTheBufferAndCountsTheWholeText) {
  qz_time t = ymd(2004, 5, 6);
  char small[6];
  // The result is the length of the whole text "2004-5-6.*.*:*:*", 16 characters, while the 6-byte
  // buffer gets five of them and the terminator. A result not below the buffer size thus tells
  // that the text was cut.
  EXPECT_EQ(qz_time_format(small, sizeof small, &t), 16);
  EXPECT_STREQ(small, "2004-");
  char byte[4];
  EXPECT_EQ(set_format(byte, sizeof byte, 255), 1);
  EXPECT_STREQ(byte, "*");
  // Only 255 is written as a star. 254 is printed as a signed byte, 254 - 256 = -2.
  EXPECT_EQ(set_format(byte, sizeof byte, 254), 2);
  EXPECT_STREQ(byte, "-2");
}

}  // namespace
