// Running QN text through the evaluator in tests: the runtime, the
// language core and its builtins brought up once per test binary, and the
// printed results of a text, one line per datum.
#pragma once

#include "lang/values/env.h"

#include <functional>
#include <string>
#include <vector>

namespace eval_test {

// Brings up the runtime on the virtual clock and the language core with
// the builtins of the core, the units, the loops and Append.
void start();

// Runs body as a task (after start()); true when it finished in time.
bool in_task(const std::function<void()>& body);

// Evaluates every datum of the text in a fresh child environment of Env1,
// after `setup` has had its go at that environment, and returns the
// printed results, one per line, joined by "\n". Printed error values are
// shortened to %E(L<line> "<function>" <code> <detail>): site and file
// name depend on where the text was read, the rest is what a test checks.
// Trailing blanks of a line are dropped.
std::string run(const std::string& text, const std::function<void(qnisp_env*)>& setup = nullptr);

// One row of a table: QN text and its expected printed results.
struct Case {
  const char* text;
  const char* expected;
};

// Runs every row in one task; a failing row reports its text.
void run_table(const std::vector<Case>& rows, const std::function<void(qnisp_env*)>& setup = nullptr);

// An l-string of ASCII text, alive as long as the object.
class LStr {
 public:
  explicit LStr(const char* text);
  operator const l_char*() const { return codes_.data(); }

 private:
  std::vector<l_char> codes_;
};

}  // namespace eval_test
