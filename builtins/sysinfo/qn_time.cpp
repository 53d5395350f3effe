// GetQNTime: the program clock (seconds since 2001-01-01 00:00 local time)
// with the unit "sec", or its date as year-month-day.
#include "builtins/sysinfo/registrars.h"

#include "builtins/file/file_text.h"
#include "builtins/registry/support.h"
#include "host/machine.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"

QN_NATIVE(qn_GetQNTime) {
  std::uint32_t now = get_qntime();
  const l_char* format = get_sf_attribute(attributes, LIT("format"));
  if (format == nullptr) return get_integer(now, LIT("sec"));
  if (!text_is(format, "W3C-DTF"))
    return error_at(form, kErrInvalidParameter, "GetQNTime", List(str_value("invalid format attribute"), kListEnd));
  char* text = get_qntime_str(now, 2);
  if (text == nullptr) er_panic("qn_GetQNTime(!)");
  qn_sexp* value = bytes_value(text);
  d_f_ree(text);
  return value;
}

void init_GetQNTime(qnisp_env* env) { register_native(env, "GetQNTime", &qn_GetQNTime, 1, nullptr, 1, 1); }
