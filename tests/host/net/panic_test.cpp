// The fatal stop: its report on standard error, the log line, the stop
// alert, and exit status 1.
#include "runtime/system/panic.h"

#include "runtime/system/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace keldar_test {
namespace {

// In the dying child, the alert and the log write where the test can see
// them, after the report.
int alert_to_stderr(const char* text) {
  std::fprintf(stderr, "[alert]%s[/alert]", text);
  return 1;
}
void log_to_stderr(int level, int layer, const char* text) {
  std::fprintf(stderr, "[log %d %d]%s[/log]", level, layer, text);
}

void watch_and_panic(bool allocator_form, const char* message) {
  set_panic_alert(alert_to_stderr);
  set_log_sink(log_to_stderr);
  if (allocator_form) er_panic_x(message);
  er_panic(message);
}

// The whole of standard error, as a regular expression matching only it.
std::string exactly(const std::string& text) {
  std::string pattern = "^";
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

const char* const kReport = "\n**** PANIC ****\nbl_do(1)\n***************\n";
const char* const kAlert = "[alert]*** PANIC ***\rbl_do(1)\r\rPlease report this error; KELDAR will quit.[/alert]";

TEST(PanicDeathTest, WritesTheReportLogsShowsTheAlertAndExits1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string expected = std::string(kReport) + "[log 4 1]bl_do(1)[/log]" + kAlert;
  EXPECT_EXIT(watch_and_panic(false, "bl_do(1)"), testing::ExitedWithCode(1), exactly(expected));
}

TEST(PanicDeathTest, AllocatorFormSkipsTheLogAndShowsTheBareText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string expected = std::string(kReport) + kAlert + "[alert]bl_do(1)[/alert]";
  EXPECT_EXIT(watch_and_panic(true, "bl_do(1)"), testing::ExitedWithCode(1), exactly(expected));
}

TEST(PanicDeathTest, AlertTextIsCutTo511Characters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string message(600, 'm');
  std::string alert = "*** PANIC ***\r" + message + "\r\rPlease report this error; KELDAR will quit.";
  alert.resize(511);
  std::string expected = "\n**** PANIC ****\n" + message + "\n***************\n[log 4 1]" + message + "[/log][alert]" +
                         alert + "[/alert]";
  EXPECT_EXIT(watch_and_panic(false, message.c_str()), testing::ExitedWithCode(1), exactly(expected));
}

}  // namespace
}  // namespace keldar_test
