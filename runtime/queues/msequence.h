// The main-sequence call queue: work that must run on the GUI event task.
//
// Any other task hands such work to the loop with ms_do and sleeps until the
// loop has run it; the function's result comes back to the poster. Requests
// wait in six first-in-first-out levels, one per priority, and the loop
// serves the highest non-empty level first.
#pragma once

#include <cstdint>

// A posted function: one word in, one word out.
using ms_func = std::intptr_t (*)(std::intptr_t argument);

// Records the calling task (the main thread at start-up) as the one whose
// calls run directly, creates the queue's lock and empties the levels.
void init_msequence();
// Serves requests for ever on the calling task.
[[noreturn]] void ms_loop();
// Runs function(argument) on the loop's task and returns its result. The
// main thread, the loop's own task, and any task before the loop has
// started run the function directly.
std::intptr_t ms_do(ms_func function, std::intptr_t argument, const char* label);

// Whether ms_loop has started; for tests and diagnostics.
bool ms_loop_started();
