// The clock the interpreters time their waits with: monotonic whole
// seconds (the virtual clock in tests), never the wall clock, so that a
// change of the system time neither ends nor stretches a wait.
#pragma once

#include "platform/clock.h"

#include <cstdint>

inline std::uint32_t get_qntime_mono() { return platform::mono_seconds(); }
