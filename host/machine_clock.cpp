#include "host/machine.h"

#include "runtime/memory/d_alloc.h"

#include <cstdio>
#include <cstring>

namespace {

// Seconds from 1970-01-01 to 2001-01-01.
constexpr std::int64_t kEpoch2001 = 978307200;

}  // namespace

std::uint32_t qntime_from_unix(std::time_t unix_time) {
  std::tm local{};
  localtime_r(&unix_time, &local);
  // The local calendar time read as if it were UTC: local seconds since
  // 1970-01-01 00:00 local time.
  std::int64_t local_seconds = static_cast<std::int64_t>(timegm(&local));
  return static_cast<std::uint32_t>(local_seconds - kEpoch2001);
}

std::uint32_t get_qntime() { return qntime_from_unix(std::time(nullptr)); }

char* get_qntime_str(std::uint32_t t, int kind) {
  if (kind != 1 && kind != 2) return nullptr;
  // t counts local seconds, so the calendar is read without a second time
  // zone shift.
  std::time_t as_utc = static_cast<std::time_t>(t + kEpoch2001);
  std::tm date{};
  gmtime_r(&as_utc, &date);
  char text[64];
  if (kind == 1) {
    // The form of ctime, "Www Mmm dd hh:mm:ss yyyy\n", whatever the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d\n", kDays[date.tm_wday], kMonths[date.tm_mon],
                  date.tm_mday, date.tm_hour, date.tm_min, date.tm_sec, date.tm_year + 1900);
  } else {
    std::snprintf(text, sizeof text, "%04i-%02i-%02i", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
  }
  std::size_t length = std::strlen(text);
  char* copy = static_cast<char*>(d_alloc(static_cast<std::int32_t>(length + 1)));
  std::memcpy(copy, text, length + 1);
  return copy;
}
