/*
 * Starts the runtime harness's stream layer on first use and hands test bodies to it:
 * run_stream_task gets its harness through stream_harness, so the start-up task has been run
 * before the body is.
 */
#include "tests/host/streams/stream_test_env.h"

#include "host/stream.h"
#include "runtime/charcode/code_manager.h"

#include <gtest/gtest.h>

namespace keldar_test {

RuntimeHarness& stream_harness(bool real_clock) {
  RuntimeHarness& harness = real_clock ? RuntimeHarness::get_real_clock() : RuntimeHarness::get();
  // One flag serves both clock choices and is set before the start-up task runs, so a failed start
  // is reported once and not retried.
  static bool started = false;
  if (!started) {
    started = true;
    bool done = harness.run_task([] {
      init_longchar();
      init_stream();
    });
    if (!done) ADD_FAILURE() << "the stream layer did not start";
  }
  return harness;
}

void run_stream_task(std::function<void()> body, platform::Nanos limit, bool real_clock) {
  RuntimeHarness& harness = stream_harness(real_clock);
  EXPECT_TRUE(harness.run_task(std::move(body), 3, limit)) << "the test task did not finish";
}

std::string written_text(stream* s) {
  const char* text = s_get_string(s);
  return text != nullptr ? std::string(text, static_cast<std::size_t>(s_get_string_length(s))) : std::string();
}

}  // namespace keldar_test
