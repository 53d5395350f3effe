/*
 * Gives the matrix tests a started interpreter, matrices ready for look-ups, parsed cal programs
 * and a wait for queued tokens to end. Test bodies run as scheduler tasks and call the other
 * helpers from there. A refused setting shows up as a test failure.
 */
#include "tests/matrix/core/matrix_support.h"

#include "builtins/registry/registration.h"
#include "host/interp/interp.h"
#include "lang/heap/gc.h"
#include "matrix/types/descriptors.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/task.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

namespace matrix_test {

bool in_task(const std::function<void()>& body, double limit_seconds) {
  static bool up = false;
  eval_test::start();
  // Start-up runs once per process, in a task of its own before the first body, so limit_seconds
  // covers the body alone.
  if (!up) {
    up = true;
    keldar_test::RuntimeHarness::get().run_task([] {
      init_function(Env0, Env1, 0, nullptr);
      init_interpreter();
      init_matrix();
    });
  }
  return keldar_test::RuntimeHarness::get().run_task(body, 3, keldar_test::seconds(limit_seconds));
}

matrix* make_matrix(const Shape& shape) {
  matrix* m = open_matrix(nullptr, nullptr, nullptr, nullptr, nullptr);
  matrix_param p{};
  p.word[kParamChannels] = static_cast<std::uintptr_t>(shape.channels);
  p.word[kParamDimensions] = shape.pixels.size();
  p.word[kParamLevels] = static_cast<std::uintptr_t>(shape.fixed_levels);
  EXPECT_EQ(set_matrix_param(m, &p), 0);
  // The dimension count has to be set by now: the pixel size setter answers kMxDimensions without
  // it. block and divide need an entry for each one in pixels.
  for (std::size_t i = 0; i < shape.pixels.size(); ++i) {
    EXPECT_EQ(set_matrix_block_size(m, static_cast<int>(i), shape.block[i]), 0);
    EXPECT_EQ(set_matrix_dim_divide(m, static_cast<int>(i), shape.divide[i]), 0);
    EXPECT_EQ(set_matrix_pixel_size(m, static_cast<int>(i), shape.pixels[i]), 0);
  }
  std::int16_t zero = 0;
  for (int c = 0; c < shape.channels; ++c) {
    matrix_channel_info info{shape.channel_type != nullptr ? shape.channel_type : &mx_type_int16_v, 0, &zero, 0};
    EXPECT_EQ(set_matrix_channel_info(m, c, &info), 0);
  }
  // Opening comes last, since look-ups get kMxNotOpen until then.
  set_matrix_mode(m, kMatrixOpen);
  return m;
}

void set_program(matrix* m, int slot, const std::string& text) {
  GcScope scope("set_program");
  qn_sexp* program = sexp_commands(&utf8_cm, text.c_str(), nullptr);
  // A parse error leaves only this function; the caller goes on with the slot unset.
  ASSERT_NE(get_type(program), SEXP_ERROR) << text;
  EXPECT_EQ(set_matrix_cal(m, slot, program), 0);
}

// values holds the level, then the coordinates; surplus entries are dropped, so {1, 17, 3} with
// one dimension keeps 1 and 17. The caller frees the code.
dim_code* code_of(matrix* m, std::vector<std::int64_t> values) {
  dim_code* code = new_dim_code(m);
  for (std::size_t i = 0; i < values.size() && i <= static_cast<std::size_t>(m->dimension_count); ++i) code[i] = values[i];
  return code;
}

bool drain(matrix* m, double limit_seconds) {
  for (int i = 0; i < static_cast<int>(limit_seconds * 10); ++i) {
    if (m->token_count == 0) return true;
    sleep_sec(0);
    sleep_sec(1);
  }
  // Counts tokens that ended during the last sleep.
  return m->token_count == 0;
}

}  // namespace matrix_test
