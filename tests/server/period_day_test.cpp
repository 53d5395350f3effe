// The days a period's W3C-DTF texts name, as the metadata agent compares
// them.
#include "server/pmd_judge.h"

#include <gtest/gtest.h>

TEST(PeriodDay, StartsAndEndsFillTheMissingParts) {
  struct row {
    const char* text;
    bool end;
    const char* day;
  };
  // A start takes month 01 and day 01, an end month 12 and day 31. Day 31 is not fitted to the
  // month: "2017-06-31" is no calendar day, but as text it sorts after each real day of June.
  // Surrounding blanks and the time are dropped, and a malformed text gives an empty day.
  const row rows[] = {
      {"2017", false, "2017-01-01"},          {"2017", true, "2017-12-31"},
      {"2017-06", false, "2017-06-01"},       {"2017-06", true, "2017-06-31"},
      {"2017-06-15", true, "2017-06-15"},     {" 2017-06-15T10:00:00Z ", false, "2017-06-15"},
      {"17", false, ""},                      {"2017/06", false, ""},
      {"2017-6-15", false, ""},               {"2017-06-15x", false, ""},
      {"", true, ""},
  };
  for (const row& r : rows) EXPECT_EQ(period_day(r.text, r.end), r.day) << '"' << r.text << '"' << (r.end ? " end" : " start");
}
