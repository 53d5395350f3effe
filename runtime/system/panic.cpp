/*
 * Ends the process on a fatal error, reporting through one channel after another. Standard error
 * comes first, so the message is already out if the log or the installed alert fails, and the exit
 * comes last.
 */
#include "runtime/system/panic.h"

#include "runtime/system/report.h"

#include <cstdio>
#include <cstdlib>

namespace {

alert_function g_alert = nullptr;

void show_alert(const char* text) {
  if (g_alert != nullptr) {
    g_alert(text);
    return;
  }
  std::fprintf(stderr, "%s\n", text);
}

void write_report(const char* message) {
  std::fprintf(stderr, "\n**** PANIC ****\n%s\n***************\n", message);
}

void show_stop_alert(const char* message) {
  char text[512];
  // A long message is cut to fit the 512 bytes; write_report has already printed it whole.
  std::snprintf(text, sizeof text, "*** PANIC ***\r%s\r\rPlease report this error; KELDAR will quit.", message);
  show_alert(text);
}

[[noreturn]] void stop() {
  std::fflush(nullptr);
  std::exit(1);
}

}  // namespace

void set_panic_alert(alert_function alert) { g_alert = alert; }

void er_panic(const char* message) {
  if (message == nullptr) message = "";
  write_report(message);
  log_printf(LOG_SYSTEM, LOG_LIB, nullptr, "%s", message);
  show_stop_alert(message);
  stop();
}

void er_panic_x(const char* message) {
  if (message == nullptr) message = "";
  write_report(message);
  show_stop_alert(message);
  show_alert(message);
  stop();
}
