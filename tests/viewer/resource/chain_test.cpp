// Mapping chains: building, inverting, joining, converting both ways,
// simplifying, and the sample points of a rectangle.
#include "tests/viewer/resource/resource_test_support.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/maps/map.h"

#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace keldar_test {
namespace {

// Fixes an affine transform by three point pairs. The sources (0,0), (10,0) and (0,10) make the
// result easy to read off: d1 is the offset, (d2 - d1) / 10 the x column and (d3 - d1) / 10 the y
// column. With (1,1), (21,3), (-2,15) the columns are (2, 0.2) and (-0.3, 1.4). The three targets
// must not lie on one line if the map is to be run backwards.
void affine_map(resource_entry* map, qz_point d1, qz_point d2, qz_point d3) {
  add_point(map, "1", {0, 0}, d1);
  add_point(map, "2", {10, 0}, d2);
  add_point(map, "3", {0, 10}, d3);
}

// The origin shows the offset alone; the other points lie outside the triangle of the control
// points, so a wrong matrix entry shows up enlarged.
const qz_point kProbe[4] = {{0, 0}, {3, -7}, {12.5f, 4}, {-20, 33}};

// Runs the probe points through the chain, starting each resolution at 1 so that the result is the
// chain's overall factor. The conversion works in place, hence the copy of kProbe; out and
// resolutions must hold four elements.
void convert(mh* chain, bool backwards, qz_point* out, float* resolutions) {
  for (int i = 0; i < 4; ++i) {
    out[i] = kProbe[i];
    resolutions[i] = 1.0f;
  }
  if (backwards)
    map_from_resource(chain, out, resolutions, 4);
  else
    map_from_flame(chain, out, resolutions, 4);
}

// Reversing must swap the order of the steps and flip each direction: a forward, b backward
// becomes b forward, a backward. The origin, for example, goes to (1, 1) through a and to (1/3,
// 4/3) through b's inverse, and the reversed chain has to bring it back.
TEST(Chains, ReversedChainUndoesTheChain) {
  ASSERT_TRUE(in_task([] {
    TestEntry a(kResourceMap), b(kResourceMap);
    affine_map(a.get(), {1, 1}, {21, 3}, {-2, 15});
    affine_map(b.get(), {5, 0}, {5, 30}, {-25, 0});
    mh* chain = cons_mh(a.get(), 0, new_mh(b.get(), 1));
    mh* reversed = rev_mh(chain);
    ASSERT_EQ(mh_length(reversed), 2);
    EXPECT_EQ(reversed->map, b.get());
    EXPECT_EQ(reversed->direction, 0);
    EXPECT_EQ(reversed->next->map, a.get());
    EXPECT_EQ(reversed->next->direction, 1);
    qz_point there[4], back[4];
    float r[4], rb[4];
    convert(chain, false, there, r);
    for (int i = 0; i < 4; ++i) {
      back[i] = there[i];
      rb[i] = r[i];
    }
    map_from_flame(reversed, back, rb, 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(back[i].x, kProbe[i].x, 1e-4) << i;
      EXPECT_NEAR(back[i].y, kProbe[i].y, 1e-4) << i;
      EXPECT_NEAR(rb[i], 1.0f, 1e-5) << i;
    }
    // map_from_resource converts like map_from_flame of the reversed chain.
    qz_point p1[4], p2[4];
    float r1[4], r2[4];
    // These results are compared exactly, not within a tolerance, so both routes must do the same
    // arithmetic in the same order.
    convert(chain, true, p1, r1);
    convert(reversed, false, p2, r2);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(p1[i].x, p2[i].x);
      EXPECT_EQ(p1[i].y, p2[i].y);
      EXPECT_EQ(r1[i], r2[i]);
    }
    free_mh(chain);
    free_mh(reversed);
  }));
}

TEST(Chains, JoinAndCopyLeaveTheirArgumentsAlone) {
  ASSERT_TRUE(in_task([] {
    TestEntry a(kResourceMap);
    add_point(a.get(), "p", {0, 0}, {1, 0});
    mh* first = new_mh(a.get(), 0);
    // A shift by 5 in y, with its inverse and both resolution factors given by hand.
    mh* second = new_mh_linear(ln_param{{{0, 5}, 1, 0, 0, 1}, {{0, -5}, 1, 0, 0, 1}, 1, 1}, 0, nullptr);
    mh* joined = add_mh(first, second);
    // All four chains are freed separately at the end, so neither the join nor the copy may share
    // steps with its source.
    mh* copy = copy_mh(joined);
    EXPECT_EQ(mh_length(joined), 2);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_NE(copy, joined);
    EXPECT_EQ(copy->next->kind, kStepLinear);
    qz_point p{0, 0};
    float r = 1;
    map_from_flame(copy, &p, &r, 1);
    EXPECT_FLOAT_EQ(p.x, 1);
    EXPECT_FLOAT_EQ(p.y, 5);
    // An empty chain converts nothing; a step of another direction does nothing.
    map_from_flame(nullptr, &p, &r, 1);
    // Only the map step at the head is disabled; the linear step behind it still runs, so y goes
    // from 5 to 10 while x stays 1.
    copy->direction = 7;
    map_from_flame(copy, &p, &r, 1);
    EXPECT_FLOAT_EQ(p.x, 1);
    EXPECT_FLOAT_EQ(p.y, 10);
    for (mh* c : {first, second, joined, copy}) free_mh(c);
  }));
}

// A shift by 1 followed by its own inverse folds to a linear step with zero offset. That step
// stays in the chain, so the length is 1 and not 0, unlike an identity map, which is dropped.
TEST(Chains, OptimizeKeepsTheIdentityThatFoldingMakes) {
  ASSERT_TRUE(in_task([] {
    TestEntry shift(kResourceMap);
    add_point(shift.get(), "p", {0, 0}, {1, 0});
    mh* chain = optimize_mh(cons_mh(shift.get(), 0, new_mh(shift.get(), 1)));
    ASSERT_EQ(mh_length(chain), 1);
    EXPECT_EQ(chain->kind, kStepLinear);
    EXPECT_EQ(chain->direction, 0);
    const affen2d& t = chain->ln.forward;
    EXPECT_EQ(t.offset.x, 0);
    EXPECT_EQ(t.offset.y, 0);
    EXPECT_EQ(t.m00, 1);
    EXPECT_EQ(t.m11, 1);
    free_mh(chain);
  }));
}

TEST(Chains, OptimizeDropsIdentityMapsAndKeepsWhatCannotFold) {
  ASSERT_TRUE(in_task([] {
    TestEntry same(kResourceMap), shift(kResourceMap), triangles(kResourceMap);
    add_point(same.get(), "p", {3, 4}, {3, 4});
    add_point(shift.get(), "p", {0, 0}, {2, 0});
    add_point(triangles.get(), "a", {0, 0}, {0, 0});
    add_point(triangles.get(), "b", {9, 0}, {9, 0});
    add_point(triangles.get(), "c", {0, 9}, {0, 9});
    // The triangle names its corners by point name, so the three points are added first. It keeps
    // this map from folding, even though each point maps to itself.
    ASSERT_EQ(map_add_triangle(triangles.get(), LText("a"), LText("b"), LText("c")), kMapBuilt);
    pp_param pp;
    set_pp_centre(&pp, std::numbers::pi_v<float> / 180, 0, 0, kIdentityAffen);
    // same(reverse), shift, triangles, shift, shift, projection
    mh* chain = cons_mh(same.get(), 1,
                        cons_mh(shift.get(), 0,
                                cons_mh(triangles.get(), 0,
                                        cons_mh(shift.get(), 0,
                                                cons_mh(shift.get(), 0, new_mh_projection(pp, 0, nullptr))))));
    // Six steps become four: the identity map goes, the lone shift turns linear, the triangle map
    // stays and separates the shifts around it, the last two shifts fold to 2 + 2 = 4, and the
    // projection stays. Only the returned chain is used and freed from here on.
    chain = optimize_mh(chain);
    ASSERT_EQ(mh_length(chain), 4);
    EXPECT_EQ(chain->kind, kStepLinear);
    EXPECT_EQ(chain->next->kind, kStepMap);
    EXPECT_EQ(chain->next->next->kind, kStepLinear);
    EXPECT_EQ(chain->next->next->ln.forward.offset.x, 4);
    EXPECT_EQ(chain->next->next->next->kind, kStepProjection);
    free_mh(chain);
  }));
}

TEST(Chains, OptimizedAffinePairIsBAfterTheInverseOfA) {
  ASSERT_TRUE(in_task([] {
    TestEntry a(kResourceMap), b(kResourceMap);
    affine_map(a.get(), {100, 50}, {130, 61}, {92, 80});
    affine_map(b.get(), {-7, 3}, {2, -1}, {-5, 18});
    mh* chain = cons_mh(a.get(), 1, new_mh(b.get(), 0));
    qz_point before[4];
    float rb[4];
    // Taken before optimizing, because the chain is replaced below and the unfolded results serve
    // as the reference.
    convert(chain, false, before, rb);
    chain = optimize_mh(chain);
    ASSERT_EQ(mh_length(chain), 1);
    ASSERT_EQ(chain->kind, kStepLinear);
    EXPECT_EQ(chain->direction, 0);
    // B after A's inverse, in double from the maps' forward transforms.
    const affen2d& fa = a->map.forward.linear.transform;
    const affen2d& fb = b->map.forward.linear.transform;
    // The casts make the products double before they are subtracted. For a the determinant is 3 *
    // 3 + 0.8 * 1.1 = 9.88.
    double det = static_cast<double>(fa.m00) * fa.m11 - static_cast<double>(fa.m01) * fa.m10;
    double i00 = fa.m11 / det, i01 = -fa.m01 / det, i10 = -fa.m10 / det, i11 = fa.m00 / det;
    // The inverse's offset is the inverted matrix applied to the negated offset, about (-34.4,
    // -4.05) here.
    double iox = -(i00 * fa.offset.x + i01 * fa.offset.y), ioy = -(i10 * fa.offset.x + i11 * fa.offset.y);
    double e00 = fb.m00 * i00 + fb.m01 * i10, e01 = fb.m00 * i01 + fb.m01 * i11;
    double e10 = fb.m10 * i00 + fb.m11 * i10, e11 = fb.m10 * i01 + fb.m11 * i11;
    double ex = fb.m00 * iox + fb.m01 * ioy + fb.offset.x, ey = fb.m10 * iox + fb.m11 * ioy + fb.offset.y;
    const affen2d& got = chain->ln.forward;
    // The tolerance is relative for large values and absolute near zero. Offsets get a wider one,
    // as they gather the rounding of several larger products.
    EXPECT_NEAR(got.m00, e00, 1e-6 * (1 + std::fabs(e00)));
    EXPECT_NEAR(got.m01, e01, 1e-6 * (1 + std::fabs(e01)));
    EXPECT_NEAR(got.m10, e10, 1e-6 * (1 + std::fabs(e10)));
    EXPECT_NEAR(got.m11, e11, 1e-6 * (1 + std::fabs(e11)));
    EXPECT_NEAR(got.offset.x, ex, 1e-4 * (1 + std::fabs(ex)));
    EXPECT_NEAR(got.offset.y, ey, 1e-4 * (1 + std::fabs(ey)));
    // Factors multiply along the path: a is crossed backwards and b forwards, and the reverse
    // factor takes the opposite side of each.
    EXPECT_FLOAT_EQ(chain->ln.forward_factor,
                    a->map.reverse.linear.resolution_factor * b->map.forward.linear.resolution_factor);
    EXPECT_FLOAT_EQ(chain->ln.reverse_factor,
                    b->map.reverse.linear.resolution_factor * a->map.forward.linear.resolution_factor);
    // It converts as the two steps did.
    qz_point after[4];
    float ra[4];
    convert(chain, false, after, ra);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(after[i].x, before[i].x, 1e-3) << i;
      EXPECT_NEAR(after[i].y, before[i].y, 1e-3) << i;
      EXPECT_FLOAT_EQ(ra[i], rb[i]) << i;
    }
    free_mh(chain);
  }));
}

// Builds a valid step and then overwrites its kind, since the constructors set only known kinds.
// It is a function of its own so that the death test can run it as one statement.
void convert_through_unknown_step() {
  mh* step = new_mh_linear(ln_param{}, 0, nullptr);
  step->kind = 5;
  qz_point p{0, 0};
  float r = 1;
  map_from_resource(step, &p, &r, 1);
}

TEST(ChainsDeathTest, StepsOfUnknownKindAndNullMapsStop) {
  // The threadsafe style runs the test binary afresh for each death check instead of only forking
  // a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(new_mh(nullptr, 0), "new_mh");
  // The pattern is a regular expression, so the parentheses of the message are escaped.
  EXPECT_DEATH(convert_through_unknown_step(), "map_from_resource\\(1\\)");
}

TEST(SamplePoints, PositionsOfTheThirtyThreePoints) {
  surp s;
  set_surp(&s, qz_rect{0, 0, 4, 4}, 2.5f);
  // Four rings of eight points and the centre. Each ring starts at the low corner and goes up in y
  // first; its distance from the centre is 1, 1/4, 1/2 and 3/4 of the half size, in that order.
  // Index 0 is therefore the rectangle's low corner.
  const qz_point expected[kSurpPoints] = {
      {0, 0},     {0, 2},     {0, 4},     {2, 4},     {4, 4},     {4, 2},     {4, 0},     {2, 0},
      {1.5f, 1.5f}, {1.5f, 2}, {1.5f, 2.5f}, {2, 2.5f}, {2.5f, 2.5f}, {2.5f, 2}, {2.5f, 1.5f}, {2, 1.5f},
      {1, 1},     {1, 2},     {1, 3},     {2, 3},     {3, 3},     {3, 2},     {3, 1},     {2, 1},
      {0.5f, 0.5f}, {0.5f, 2}, {0.5f, 3.5f}, {2, 3.5f}, {3.5f, 3.5f}, {3.5f, 2}, {3.5f, 0.5f}, {2, 0.5f},
      {2, 2},
  };
  for (int i = 0; i < kSurpPoints; ++i) {
    EXPECT_FLOAT_EQ(s.points[i].x, expected[i].x) << i;
    EXPECT_FLOAT_EQ(s.points[i].y, expected[i].y) << i;
    EXPECT_EQ(s.resolutions[i], 2.5f);
    EXPECT_EQ(s.groups[i], 0);
  }
}

TEST(SamplePoints, ResolutionSummaries) {
  surp s;
  set_surp(&s, qz_rect{0, 0, 1, 1}, 3.0f);
  // Leaves eleven points at 3 and marks 22 as unset. The mean is 11 * 3 / 33 = 1: unset points add
  // nothing to the sum but still count in the divisor.
  for (int i = 11; i < kSurpPoints; ++i) s.resolutions[i] = -1.0f;
  EXPECT_FLOAT_EQ(get_surp_reso(&s), 1.0f);
  s.resolutions[3] = 7.0f;
  s.resolutions[4] = 0.0f;
  s.resolutions[20] = -2.0f;  // only exactly -1 is left out of the extremes
  EXPECT_FLOAT_EQ(surp_reso_max(s.resolutions), 7.0f);
  // The 0 at index 4 counts as unset and the next value replaces it.
  EXPECT_FLOAT_EQ(surp_reso_min(s.resolutions), -2.0f);
  // With every point unset, both extremes fall back to 0.
  for (float& r : s.resolutions) r = -1.0f;
  EXPECT_EQ(surp_reso_max(s.resolutions), 0.0f);
  EXPECT_EQ(surp_reso_min(s.resolutions), 0.0f);
  // Starts at a wrong value to show that the count is written even when no rectangle is returned.
  int count = 5;
  EXPECT_EQ(get_surp_rect(&count, &s, nullptr), nullptr);
  EXPECT_EQ(count, 0);
}

TEST(SamplePoints, RectanglesPerGroupAcrossTheDateLine) {
  ASSERT_TRUE(in_task([] {
    TestEntry globe(kResourceCoordinate);
    globe->unit.unit = ll_copy_str(LText("degree"));
    // The degree unit and the full 360 degree range make x wrap: 190 becomes -170.
    globe->minrect = qz_rect{-180, -90, 180, 90};
    surp s;
    set_surp(&s, qz_rect{170, 0, 190, 10}, 1.0f);
    int count = 0;
    qz_rect* rects = get_surp_rect(&count, &s, globe.get());
    ASSERT_EQ(count, 2);
    // Group 0 holds the first point, (170, 0): the side west of the line.
    EXPECT_FLOAT_EQ(rects[0].x0, 170);
    EXPECT_FLOAT_EQ(rects[0].x1, 180);
    // Rectangles bound the sample points of a group, not the exact cut. Samples lie 2.5 apart in
    // x, so the first one past the line is 182.5, which wraps to -177.5 rather than -180.
    EXPECT_FLOAT_EQ(rects[1].x0, -177.5f);
    EXPECT_FLOAT_EQ(rects[1].x1, -170);
    EXPECT_FLOAT_EQ(rects[1].y1, 10);
    // The returned array belongs to the caller.
    d_f_ree(rects);
    set_surp(&s, qz_rect{0, 0, 4, 2}, 1.0f);
    // Each side moves out by the rate times the extent: 0.5 * 4 = 2 in x and 0.5 * 2 = 1 in y.
    // Without a coordinate entry nothing wraps, so one group remains.
    rects = get_surp_rect_rate(&count, &s, 0.5f, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_FLOAT_EQ(rects[0].x0, -2);
    EXPECT_FLOAT_EQ(rects[0].x1, 6);
    EXPECT_FLOAT_EQ(rects[0].y0, -1);
    EXPECT_FLOAT_EQ(rects[0].y1, 3);
    d_f_ree(rects);
  }));
}

}  // namespace
}  // namespace keldar_test
