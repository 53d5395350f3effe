// Sleep: whole seconds, one at a time, so that a stop request to the
// interpreter ends the wait within a second.
#include "builtins/sysinfo/registrars.h"

#include "builtins/registry/support.h"
#include "lang/units/units.h"
#include "runtime/scheduler/task.h"

// Returns the duration value it was given, in its own unit, or the error that broke the wait.
QN_NATIVE(qn_Sleep) {
  qn_sexp* duration = item(form, 1);
  if (is_error(duration)) return duration;
  double seconds = 0;
  const l_char* unit = nullptr;
  switch (get_type(duration)) {
    case SEXP_INTEGER:
      seconds = static_cast<double>(as_integer(duration)->value);
      unit = as_integer(duration)->unit;
      break;
    case SEXP_FLOATING:
      seconds = as_floating(duration)->value;
      unit = as_floating(duration)->unit;
      break;
    default:
      return error_at(form, kErrTypeMismatch, "Sleep", nullptr);
  }
  // A number without a unit counts as seconds; so does one whose unit conv_unit reports a non-zero
  // status for, since the number then stays as it is.
  if (unit != nullptr && unit[0] != 0) {
    int status = 0;
    double converted = conv_unit(&status, get_uenv(env), seconds, unit, LIT("sec"));
    if (status == 0) seconds = converted;
  }
  // Fractions are cut off, so 2.9 waits two seconds and 0.5 not at all; zero and negative values
  // skip the loop.
  long count = seconds > 0 ? static_cast<long>(seconds) : 0;
  for (long i = 0; i < count; ++i) {
    // Asked before each second, so a pending stop ends the wait without a further sleep.
    if (break_check != nullptr) {
      qn_sexp* stop = break_check(form);
      if (is_error(stop)) return stop;
    }
    sleep_sec(1);
  }
  return duration;
}

void init_Sleep(qnisp_env* env) { register_native(env, "Sleep", &qn_Sleep, 1, nullptr, 2, 2); }
