// A matrix for tests: the runtime, the language core, the interpreter host
// and the matrix library brought up once, and matrices made with given
// dimensions and cal programs.
#pragma once

#include "matrix/core/matrix.h"

#include <functional>
#include <string>
#include <vector>

namespace matrix_test {

// Runs body as a task with everything up; true when it finished.
bool in_task(const std::function<void()>& body, double limit_seconds = 120);

struct Shape {
  int channels = 2;
  std::vector<std::uint64_t> pixels;
  std::vector<int> divide;
  std::vector<int> block;
  int fixed_levels = 0;
  const mx_type* channel_type = nullptr;  // for every channel; int16 vector by default
};

// An open matrix (mode 1) of the shape, without opener.
matrix* make_matrix(const Shape& shape);
// The program of the slot, read from QN text with sexp_commands.
void set_program(matrix* m, int slot, const std::string& text);
// A dim code of the matrix.
dim_code* code_of(matrix* m, std::vector<std::int64_t> values);
// Lets the queue worker run until the matrix has no token or the limit.
bool drain(matrix* m, double limit_seconds = 30);

}  // namespace matrix_test
