// The list readers of rectangles and the point list writer, through QN
// text: a test builtin hands its evaluated argument to the reader.
#include "tests/lang/eval/qn_eval_support.h"
#include "viewer/resource/geometry/geometry_lists.h"

#include "lang/ops/ops_numeric.h"
#include "runtime/lstring.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// The unit record handed to get_minrect, shared between the tests and the builtin. A null unit_env
// means no conversion; whichever test fills the record must free and zero it again.
c_unit metres{};

// (minrect LIST): the four floats read, or the string "fail" with what was stored.
qn_sexp* minrect(qnisp_env* env, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  // -7 marks a place get_minrect never wrote, so the failure text shows how far it came.
  float r[4] = {-7, -7, -7, -7};
  qn_sexp* list = get_el(form, 1);
  // Without a unit environment the reader gets a null unit and takes the numbers as they are.
  const c_unit* unit = metres.unit_env != nullptr ? &metres : nullptr;
  (void)env;
  if (get_minrect(unit, r, list) != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "fail %g %g %g %g", r[0], r[1], r[2], r[3]);
    return n_get_string(text);
  }
  // List takes a variable number of arguments and needs kListEnd to know where they stop.
  return List(get_floating(r[0], nullptr), get_floating(r[1], nullptr), get_floating(r[2], nullptr),
              get_floating(r[3], nullptr), kListEnd);
}

// (point X Y): qzpoint2list of the two numbers.
qn_sexp* point(qnisp_env*, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  // The numbers are narrowed to float, the precision of a qz_point. Item 0 of the form is the
  // builtin's own name.
  qz_point p{static_cast<float>(number_value(get_el(form, 1))), static_cast<float>(number_value(get_el(form, 2)))};
  return qzpoint2list(p);
}

void bind(qnisp_env* env) {
  // Both limits count the name too: 2 means one argument here, and 3 below means two.
  set_env(env, eval_test::LStr("minrect"), get_func_prim(&minrect, 1, nullptr, 2, 2));
  set_env(env, eval_test::LStr("point"), get_func_prim(&point, 1, nullptr, 3, 3));
}

TEST(GeometryLists, RectanglesReadPointByPoint) {
  eval_test::start();
  // Starts with an empty record, so this test reads plain numbers whatever ran before.
  zero_c_unit(&metres);
  eval_test::run_table(
      {
          {"(minrect (quote ((0 1) (2.5 3))))", "(0.000000  1.000000  2.500000  3.000000 )"},
          {"(minrect (quote ((-180 -90) (180 90))))", "(-180.000000  -90.000000  180.000000  90.000000 )"},
          {"(minrect (quote ((0 1))))", "^\"fail -7 -7 -7 -7\""},
          {"(minrect (quote ((0 1) (2 3) (4 5))))", "^\"fail -7 -7 -7 -7\""},
          {"(minrect (quote ((0 1) (2 \"3\"))))", "^\"fail 0 1 2 -7\""},  // the first point and x stay stored
          {"(minrect (quote ((\"0\" 1) (2 3))))", "^\"fail -7 -7 -7 -7\""},
          {"(minrect (quote (0 1 2 3)))", "^\"fail -7 -7 -7 -7\""},
          {"(minrect 5)", "^\"fail -7 -7 -7 -7\""},
      },
      bind);
}

TEST(GeometryLists, RectanglesConvertIntoTheUnitOfTheRecord) {
  eval_test::start();
  // In metres 100cm becomes 1 and 2km becomes 2000, while the bare 3 is taken as already in the
  // unit. Seconds cannot become metres; as 1sec is the first value, the row fails with nothing
  // stored.
  eval_test::run_table({{"(minrect (quote ((100cm 2km) (1m 3))))", "(1.000000  2000.000000  1.000000  3.000000 )"},
                        {"(minrect (quote ((1sec 0) (1 1))))", "^\"fail -7 -7 -7 -7\""}},
                       [](qnisp_env* env) {
                         bind(env);
                         zero_c_unit(&metres);
                         // The record owns this copy of the name, which free_c_unit releases after
                         // the run. Setting unit_env next is what makes minrect pass the record
                         // on.
                         metres.unit = ll_copy_str(eval_test::LStr("m"));
                         metres.unit_env = get_uenv(env);
                       });
  free_c_unit(&metres);
  // Cleared after freeing, so a later minrect sees a null unit_env and does not use released
  // memory.
  zero_c_unit(&metres);
}

TEST(GeometryLists, PointsBecomeListsOfTwoFloats) {
  eval_test::start();
  // The second row has a negative fraction and an exponent; both values are exact as floats, so
  // the six printed decimals are exact too.
  eval_test::run_table({{"(point 1 2)", "(1.000000  2.000000 )"}, {"(point -0.5 1e3)", "(-0.500000  1000.000000 )"}},
                       bind);
}

}  // namespace
