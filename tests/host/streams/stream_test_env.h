// Brings up the stream layer once per test binary, on the harness's
// runtime, and runs test bodies as tasks.
#pragma once

#include "tests/support/runtime_harness.h"

#include <functional>
#include <string>

struct stream;

namespace keldar_test {

// The harness (virtual clock unless `real_clock`) with the code managers
// and the stream layer started.
RuntimeHarness& stream_harness(bool real_clock = false);

// Runs body as a task of priority 3 and fails the test when it does not
// finish within `limit`.
void run_stream_task(std::function<void()> body, platform::Nanos limit = seconds(600), bool real_clock = false);

// What a string write stream holds now ("" when nothing was written).
std::string written_text(stream* s);

}  // namespace keldar_test
