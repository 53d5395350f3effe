// The runtime for benchmarks: a headless event loop and the application's
// base start-up, brought up once per benchmark program.
#pragma once

#include "platform/event_loop.h"

namespace keldar_bench {

platform::HeadlessLoop& loop();

}  // namespace keldar_bench
