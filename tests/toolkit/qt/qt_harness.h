// The ground of the toolkit's Qt tests: one QApplication (style Fusion)
// with the Qt event loop, the application's lending repeater, the base
// services and the language core, brought up once per test binary; test
// bodies run as tasks while the Qt loop runs.
#pragma once

#include "platform/qt_loop.h"

#include <functional>

class QWidget;

namespace toolkit_qt_test {

void start();
platform::QtLoop& loop();

// Runs body as a task of `priority` under the running Qt loop; the loop
// ends when the body has returned or after `limit_ms` of real time. True
// when the body finished.
bool in_qt_task(const std::function<void()>& body, int limit_ms = 60000, int priority = 3);

// Runs the Qt loop (no task of its own) until done() or `limit_ms`.
bool run_loop_until(const std::function<bool()>& done, int limit_ms);

// Saves the widget's grab as a PNG under the test's output folder (the
// build's tests/toolkit/qt/grabs), for a person to look at; the path.
std::string keep_grab(QWidget* widget, const std::string& name);

}  // namespace toolkit_qt_test
