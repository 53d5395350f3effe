/*
 * Formats each report into a stack buffer and hands it to the installed sink, or to standard error
 * without one.
 */
#include "runtime/system/report.h"

#include <cstdio>

namespace {

log_sink g_sink = nullptr;

}  // namespace

void set_log_sink(log_sink sink) { g_sink = sink; }

int log_printf(int level, int layer, const char* templ, const char* format, ...) {
  (void)templ;
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (g_sink != nullptr) {
    // The text lives only until this call returns, so a sink that keeps it must copy it.
    g_sink(level, layer, text);
    return 0;
  }
  std::fputs(text, stderr);
  return -1;
}
