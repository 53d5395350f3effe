// QN text through the toolkit's binding in tests: the bindings started
// once, texts evaluated in a child of the "vobj" environment, results
// printed one per line.
#pragma once

#include "lang/values/env.h"
#include "tests/toolkit/qt/controls_support.h"

#include <functional>
#include <string>

namespace bindings_test {

// Evaluates every datum of the text in `env` (a new child of vobj_env when
// null) and returns the printed results, one per line.
std::string run_qn(const std::string& text, qnisp_env* env = nullptr);
// A fresh child of vobj_env with __parent bound to a new visible window's
// column, so that creators run as inside a container.
qnisp_env* inside_window();
// Runs body as a Qt task with the toolkit and the bindings started.
bool run(const std::function<void()>& body);
// The first integer after `key` in the text, or -1.
long number_after(const std::string& text, const std::string& key);

}  // namespace bindings_test
