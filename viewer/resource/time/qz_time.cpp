/*
 * Clears, tests, compares and prints time values whose fields can each be unset. A byte field is
 * unset when its high bit is on, the year when it is 0.0. Comparison and formatting both go field
 * by field through small helpers that take one byte field at a time.
 */
#include "viewer/resource/time/qz_time.h"

#include <cmath>
#include <cstdio>

namespace {

// Covers 128 to 255, not just kQzTimeUnset.
bool byte_unset(std::uint8_t field) { return (field & 0x80) != 0; }

const char* const kWeekdayNames[8] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "*"};

}  // namespace

qz_time* invalid_qz_time(qz_time* time) {
  time->year = 0.0f;
  time->month = kQzTimeUnset;
  time->day = kQzTimeUnset;
  time->weekday = -1;
  time->hour = kQzTimeUnset;
  time->minute = kQzTimeUnset;
  time->second = kQzTimeUnset;
  return time;
}

int valid_qz_time(const qz_time* time) {
  bool unset = time->year == 0.0f && byte_unset(time->month) && byte_unset(time->day) &&
               byte_unset(static_cast<std::uint8_t>(time->weekday)) && byte_unset(time->hour) &&
               byte_unset(time->minute) && byte_unset(time->second);
  return unset ? -1 : 0;
}

int cmp_qz_time_set(std::int8_t a, std::int8_t b) {
  bool a_unset = a < 0;
  bool b_unset = b < 0;
  if (a_unset && b_unset) return 0;
  if (a_unset) return 1;
  if (b_unset) return -1;
  if (a < b) return -1;
  return a > b ? 1 : 0;
}

// The first differing field decides. An unset month sorts after a set one, so 2005 alone comes
// after 2005-12, but an unset year is compared as the number 0.0 and sorts before 2005.
int cmp_qz_time(const qz_time* a, const qz_time* b) {
  if (a->year < b->year) return -1;
  if (a->year > b->year) return 1;
  const std::uint8_t fields_a[6] = {a->month, a->day, static_cast<std::uint8_t>(a->weekday),
                                    a->hour,  a->minute, a->second};
  const std::uint8_t fields_b[6] = {b->month, b->day, static_cast<std::uint8_t>(b->weekday),
                                    b->hour,  b->minute, b->second};
  for (int i = 0; i < 6; ++i) {
    int order = cmp_qz_time_set(static_cast<std::int8_t>(fields_a[i]), static_cast<std::int8_t>(fields_b[i]));
    if (order != 0) return order;
  }
  return 0;
}

int set_format(char* buffer, std::size_t size, std::uint8_t byte) {
  // Any other byte prints as a signed number, even one byte_unset counts as unset: 200 gives -56.
  if (byte == kQzTimeUnset) return std::snprintf(buffer, size, "*");
  return std::snprintf(buffer, size, "%i", static_cast<int>(static_cast<std::int8_t>(byte)));
}

int qz_time_format(char* buffer, std::size_t size, qz_time* time) {
  char year[64];
  if (time->year == 0.0f) {
    std::snprintf(year, sizeof year, "*");
  } else if (std::floor(time->year) == time->year && std::fabs(time->year) < 2147483648.0f) {
    std::snprintf(year, sizeof year, "%i", static_cast<int>(time->year));
  } else {
    // Fractional years, and whole ones beyond an int, print as floats; the
    // largest float takes 47 bytes in %f.
    std::snprintf(year, sizeof year, "%f", static_cast<double>(time->year));
  }
  char month[8], day[8], hour[8], minute[8], second[8];
  set_format(month, sizeof month, time->month);
  set_format(day, sizeof day, time->day);
  set_format(hour, sizeof hour, time->hour);
  set_format(minute, sizeof minute, time->minute);
  set_format(second, sizeof second, time->second);
  // Keeps the index inside kWeekdayNames. The 7 left in the caller's value has no high bit, so
  // valid_qz_time and cmp_qz_time count the weekday as set from then on.
  if (time->weekday < 0 || time->weekday > 7) time->weekday = 7;
  // Year 2005, month 5, day 23 and the rest unset give 2005-5-23.*.*:*:* without padding zeros.
  return std::snprintf(buffer, size, "%s-%s-%s.%s.%s:%s:%s", year, month, day, kWeekdayNames[time->weekday],
                       hour, minute, second);
}
