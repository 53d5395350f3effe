// The W3C date parser: its own behaviour pinned case by case, and every
// valid YYYY, YYYY-MM and YYYY-MM-DD text over a range of dates checked
// against Python's datetime.date.fromisoformat.
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/resource/time/qz_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string fields(const qz_time& t) {
  std::ostringstream out;
  out << t.year << " " << int(t.month) << " " << int(t.day) << " " << int(t.weekday) << " " << int(t.hour)
      << " " << int(t.minute) << " " << int(t.second);
  return out.str();
}

TEST(W3cDtf, TextsReadAsTheFormatAndItsOdditiesSay) {
  struct Row {
    const char* text;
    int result;
    const char* expected;  // year month day weekday hour minute second
  };
  const std::vector<Row> rows = {
      {"2004", 0, "2004 255 255 -1 255 255 255"},
      {"2004-08-09", 0, "2004 8 9 -1 255 255 255"},  // leading zeros stay decimal
      {"2004-05", 0, "2004 5 255 -1 255 255 255"},
      {"2004-05-06T12:00", 0, "2004 5 6 -1 255 255 255"},  // the time of day is passed over
      {"2004-05-06T12:00:00+09:00", 0, "2004 5 6 -1 255 255 255"},
      {"   1868", 0, "1868 255 255 -1 255 255 255"},
      {"\t \t1868-1", 0, "1868 1 255 -1 255 255 255"},
      {"-500-03", 0, "-500 3 255 -1 255 255 255"},  // the leading minus is the year's sign
      {"  -500", 0, "-500 255 255 -1 255 255 255"},
      {"2004-*", 0, "2004 255 255 -1 255 255 255"},
      {"2004-05-*", 0, "2004 5 255 -1 255 255 255"},
      {"2004-*-06", 0, "2004 255 255 -1 255 255 255"},
      {"2001-02-03-04", 0, "2001 2 3 -1 255 255 255"},
      {"2004-300-0", 0, "2004 44 0 -1 255 255 255"},  // low 8 bits, no range test
      {"2004-13-32", 0, "2004 13 32 -1 255 255 255"},
      {"2004-x5-06", 0, "2004 255 255 -1 255 255 255"},  // a part not starting with a number, and all after it
      {"2004--06", 0, "2004 6 255 -1 255 255 255"},       // an empty part is no part
      {"x2004", 0, "0 255 255 -1 255 255 255"},
      {"0000", 0, "0 255 255 -1 255 255 255"},
      {"2004-000000000000000000000000000000000007", 0, "2004 7 255 -1 255 255 255"},
      {"2004-18446744073709551621", 0, "2004 5 255 -1 255 255 255"},  // 2^64 + 5
  };
  for (const Row& row : rows) {
    qz_time t;
    std::memset(&t, 0x11, sizeof t);
    EXPECT_EQ(w3c_dtf_to_qz_time(&t, row.text), row.result) << row.text;
    EXPECT_EQ(fields(t), row.expected) << row.text;
  }
}

TEST(W3cDtf, TextsWithoutADigitFailAndLeaveTheTimeAlone) {
  for (const char* text : {static_cast<const char*>(nullptr), "", "*", "--", "-", "   ", "T-:", "*2004", "-*5"}) {
    qz_time t;
    invalid_qz_time(&t);
    t.year = 1234;
    t.hour = 7;
    EXPECT_EQ(w3c_dtf_to_qz_time(&t, text), -1) << (text ? text : "(null)");
    EXPECT_EQ(t.year, 1234);
    EXPECT_EQ(t.hour, 7);
  }
}

// Every valid date of some years, and the year and year-month forms, as
// texts; Python gives what each means.
std::vector<std::string> valid_texts() {
  std::vector<std::string> texts;
  const int days_in[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  char text[32];
  for (int year : {1, 9, 10, 99, 100, 999, 1000, 1582, 1868, 1900, 1999, 2000, 2004, 2026, 2100, 9999}) {
    std::snprintf(text, sizeof text, "%04d", year);
    texts.push_back(text);
    for (int month = 1; month <= 12; ++month) {
      std::snprintf(text, sizeof text, "%04d-%02d", year, month);
      texts.push_back(text);
      bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      int days = month == 2 && !leap ? 28 : days_in[month - 1];
      for (int day = 1; day <= days; ++day) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
        texts.push_back(text);
      }
    }
  }
  return texts;
}

TEST(W3cDtf, ValidDatesAgreeWithPython) {
  if (!keldar_test::program_exists("python3")) GTEST_SKIP() << "python3 is not installed";
  std::vector<std::string> texts = valid_texts();
  std::string input;
  for (const std::string& text : texts) input += text + "\n";
  // YYYY and YYYY-MM are not dates to Python: the first day of the year or
  // month stands in, and only the given parts are compared.
  const char* script =
      "python3 -c 'import sys, datetime\n"
      "for line in sys.stdin:\n"
      "    t = line.strip()\n"
      "    d = datetime.date.fromisoformat(t + (\"-01-01\" if len(t) == 4 else \"-01\" if len(t) == 7 else \"\"))\n"
      "    print(d.year, d.month if len(t) > 4 else 255, d.day if len(t) > 7 else 255)\n'";
  bool ok = false;
  std::string output = keldar_test::run_program(script, input, &ok);
  ASSERT_TRUE(ok) << output;
  std::istringstream lines(output);
  std::size_t checked = 0;
  for (const std::string& text : texts) {
    int year = -1, month = -1, day = -1;
    ASSERT_TRUE(lines >> year >> month >> day) << "python gave no line for " << text;
    qz_time t;
    ASSERT_EQ(w3c_dtf_to_qz_time(&t, text.c_str()), 0) << text;
    EXPECT_EQ(t.year, static_cast<float>(year)) << text;
    EXPECT_EQ(t.month, month) << text;
    EXPECT_EQ(t.day, day) << text;
    EXPECT_EQ(t.weekday, -1) << text;
    EXPECT_EQ(t.hour, 255) << text;
    ++checked;
  }
  EXPECT_EQ(checked, texts.size());
  EXPECT_GT(checked, 5000u);
}

}  // namespace
