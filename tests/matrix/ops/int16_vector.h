// One-dimensional int16 vector blocks made from values, and the values of
// a (data ... pointer) answer read back, for the matrix builtins' tests.
#pragma once

#include "lang/heap/gc.h"
#include "matrix/types/descriptors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace matrix_test {

inline void* int16_vector(std::vector<std::int16_t> values) {
  const std::int32_t sizes[1] = {static_cast<std::int32_t>(values.size())};
  vector_shape shape{1, sizes, nullptr, nullptr};
  void* b = mx_type_int16_v.alloc(&mx_type_int16_v, kAllocDebug, &shape, nullptr, __FILE__, __LINE__);
  std::memcpy(vec_data(b), values.data(), 2 * values.size());
  return b;
}

inline std::vector<std::int16_t> values_of(qn_sexp* answer) {
  EXPECT_EQ(get_type(answer), SEXP_PAIR);
  if (get_type(answer) != SEXP_PAIR) return {};
  void* b = as_pointer(get_el(answer, 2))->target;
  std::vector<std::int16_t> v(static_cast<std::size_t>(vec_count(b)));
  std::memcpy(v.data(), vec_data(b), 2 * v.size());
  return v;
}

}  // namespace matrix_test
