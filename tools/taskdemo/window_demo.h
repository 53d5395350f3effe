// The task demo in a real window: the same tasks, with a task that keeps
// the window's figures up to date while the window stays responsive.
#pragma once

// Runs until the window is closed, or for `seconds` when it is positive.
int run_window_demo(int argc, char** argv, int pairs, int lock_hold_seconds, double seconds);
