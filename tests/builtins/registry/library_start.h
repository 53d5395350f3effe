// The builtin library brought up once per test binary, on top of the
// language core the evaluator tests use.
#pragma once

namespace builtins_test {

// The runtime, the core and init_function with a fixed argument vector:
// "prog", "x", "/", "a", "b".
void start();

}  // namespace builtins_test
