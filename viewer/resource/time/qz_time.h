// Time values of the resource model: the periods of query threads. Every
// field may be unset independently (a year only, a year and a month, ...);
// the all-unset value stands for no time at all.
#pragma once

#include <cstddef>
#include <cstdint>

// A byte field with its high bit set is unset; 255 is what the setters
// write. The year is unset at 0.0.
struct qz_time {
  float year;
  std::uint8_t month;
  std::uint8_t day;
  std::int8_t weekday;  // 0 Sunday .. 6 Saturday; -1 unset, 7 prints as unset
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
};

constexpr std::uint8_t kQzTimeUnset = 255;

// Sets the all-unset value and returns the time.
qz_time* invalid_qz_time(qz_time* time);
// -1 for the all-unset value (year exactly 0.0, every byte field unset),
// else 0.
int valid_qz_time(const qz_time* time);
// -1, 0 or 1: the year as a number, then month, day, weekday, hour,
// minute and second with cmp_qz_time_set.
int cmp_qz_time(const qz_time* a, const qz_time* b);
// Two byte fields read as signed: an unset field sorts after every set
// one, two unset fields are equal, set fields go by number.
int cmp_qz_time_set(std::int8_t a, std::int8_t b);

// Writes "YEAR-MONTH-DAY.WEEKDAY.HOUR:MINUTE:SECOND", "*" for every unset
// part, into buffer (at most size bytes, always terminated when size > 0).
// A weekday outside 0 to 7 is first set to 7 in the caller's value. The
// length the full text has (as snprintf counts it).
int qz_time_format(char* buffer, std::size_t size, qz_time* time);
// "*" for 255, else the byte read as signed in decimal; the length.
int set_format(char* buffer, std::size_t size, std::uint8_t byte);

// Reads a W3C date text of the forms YYYY, YYYY-MM and YYYY-MM-DD (a time
// of day after it is passed over; the year may carry a sign; "*" ends the
// date). Weekday and time of day become unset. 0, or -1 with the time
// untouched when the text is null, empty or holds no digit.
int w3c_dtf_to_qz_time(qz_time* time, const char* text);
