// wait: suspends the calling task for a number of seconds.
#include "lang/builtin/support.h"
#include "runtime/scheduler/task.h"

#include <algorithm>
#include <cstdint>

namespace {

// The task sleep counts milliseconds in 32 bits; longer waits are slept in
// pieces that fit.
constexpr std::int32_t kLongestSleepSeconds = INT32_MAX / 1000;

void sleep_seconds(std::int32_t seconds) {
  if (seconds <= 0) {
    sleep_sec(0);  // gives the processor up once and returns
    return;
  }
  while (seconds > 0) {
    std::int32_t piece = std::min(seconds, kLongestSleepSeconds);
    sleep_sec(piece);
    seconds -= piece;
  }
}

}  // namespace

QN_NATIVE(qz_wait) {
  qn_sexp* value = eval_kept(env, item(form, 1));
  if (is_error(value)) return value;
  if (get_type(value) != SEXP_INTEGER)
    return error_at(form, kErrTypeMismatch, "wait", List(str_value("typemissmatch"), kListEnd));
  sleep_seconds(static_cast<std::int32_t>(as_integer(value)->value));
  return nullptr;
}
