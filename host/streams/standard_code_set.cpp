/*
 * Gives the standard streams that exist the locale's code manager and returns that manager.
 */
#include "host/standard_code_set.h"

#include "host/stream.h"
#include "runtime/charcode/locale_code_set.h"

code_manager* use_locale_on_standard_streams() {
  code_manager* cm = locale_cm();
  for (stream* s : {s_stdin, s_stdout, s_stderr})
    if (s != nullptr) s_set_cm(s, cm);
  return cm;
}
