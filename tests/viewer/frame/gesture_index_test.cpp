// The index planes, globe turns and drag angles of the gestures, checked
// against values worked out by hand and against the sphere's geometry.
#include "viewer/frame/gesture/gesture_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

TEST(ZoomIndex, ByTwoAndByAHalf) {
  struct Row {
    float ratio;
    std::int32_t columns[10];
  } rows[] = {
      // rint(0.5 (i - 5) + 5), halves to even
      {2.0f, {2, 3, 4, 4, 4, 5, 6, 6, 6, 7}},
      // 2 (i - 5) + 5, outside the frame -1
      {0.5f, {-1, -1, -1, 1, 3, 5, 7, 9, -1, -1}},
      {1.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Row& row : rows) {
    std::vector<std::int32_t> columns(10), lines(4);
    ASSERT_EQ(wf_make_zoom_index(columns.data(), lines.data(), row.ratio, 10, 4), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(columns[i], row.columns[i]) << "ratio " << row.ratio << " column " << i;
  }
  std::vector<std::int32_t> columns(10), lines(4);
  ASSERT_EQ(wf_make_zoom_index(columns.data(), lines.data(), 0.5f, 10, 4), 0);
  const std::int32_t expected_rows[4] = {-1, 0, 2, -1};  // 2 (i - 2) + 2
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i], expected_rows[i]);
}

TEST(ZoomIndex, RatiosThatAreNotPositiveAndFiniteFillNothing) {
  for (float ratio : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    std::vector<std::int32_t> columns(4, 77), lines(4, 77);
    EXPECT_EQ(wf_make_zoom_index(columns.data(), lines.data(), ratio, 4, 4), -1) << ratio;
    EXPECT_EQ(columns[0], 77);
    EXPECT_EQ(lines[3], 77);
  }
}

TEST(RotateIndex, AQuarterTurnBringsTheDragStartUnderItsEnd) {
  const int w = 11, h = 11;
  std::vector<std::int32_t> index(2 * w * h);
  // From right of the centre (5, 5) to below it.
  ASSERT_EQ(wf_make_rotate_index(index.data(), 10, 5, 5, 10, w, h), 0);
  auto source = [&](int x, int y) { return std::pair(index[2 * (y * w + x)], index[2 * (y * w + x) + 1]); };
  EXPECT_EQ(source(5, 10), std::pair(10, 5));
  EXPECT_EQ(source(5, 5), std::pair(5, 5));
  EXPECT_EQ(source(0, 0), std::pair(0, 10));
  EXPECT_EQ(source(10, 5), std::pair(5, 0));
  // A 45 degree turn leaves the corners without source.
  ASSERT_EQ(wf_make_rotate_index(index.data(), 10, 5, 10, 10, w, h), 0);
  EXPECT_EQ(source(0, 0), std::pair(-1, -1));
  EXPECT_EQ(source(5, 5), std::pair(5, 5));
}

TEST(RotateIndex, DragsWithoutDirectionFillNothing) {
  const int w = 11, h = 11;
  std::vector<std::int32_t> index(2 * w * h, 7);
  // An end on the centre: |u| |v| = 0.
  EXPECT_EQ(wf_make_rotate_index(index.data(), 5, 5, 9, 2, w, h), -1);
  EXPECT_EQ(wf_make_rotate_index(index.data(), 9, 2, 5, 5, w, h), -1);
  EXPECT_EQ(index[0], 7);
  rotate_matrix m;
  EXPECT_EQ(wf_rotate_matrix(&m, 5, 5, 5, 5, w, h), -1);
  EXPECT_EQ(get_radian(w, h, 5, 5, 8, 1), 0.0);
}

TEST(GlobeMatrices, TheThreeTurns) {
  const double t = 0.3;
  float m[9];
  double p[3];
  // lambda adds t to the longitude.
  get_round_matrix3d_lambda(m, t);
  matrix3_apply(p, m, 0, 0, 1);
  double position[2];
  get_globe_position3d(position, p[0], p[1], p[2]);
  EXPECT_NEAR(position[0], t, 1e-6);
  EXPECT_NEAR(position[1], 0, 1e-6);
  // phi adds t to the latitude.
  get_round_matrix3d_phi(m, t);
  matrix3_apply(p, m, 0, 0, 1);
  get_globe_position3d(position, p[0], p[1], p[2]);
  EXPECT_NEAR(position[0], 0, 1e-6);
  EXPECT_NEAR(position[1], t, 1e-6);
  // cita turns about the view axis.
  get_round_matrix3d_cita(m, M_PI / 2);
  matrix3_apply(p, m, 1, 0, 0);
  EXPECT_NEAR(p[0], 0, 1e-6);
  EXPECT_NEAR(p[1], -1, 1e-6);
  EXPECT_NEAR(p[2], 0, 1e-6);
}

TEST(GlobePosition, PointsOfTheFaceAndOffIt) {
  const double r = 100;
  struct Row {
    double x, y;
    int result;
    double longitude, latitude;
  } rows[] = {
      {0, 0, 0, 0, 0},
      {50, 0, 0, std::asin(0.5), 0},
      {0, -50, 0, 0, std::asin(0.5)},  // up is north
      {-100, 0, 0, -M_PI / 2, 0},
      {71, 71, -1, 0, 0},
      {1e30, 0, -1, 0, 0},
  };
  for (const Row& row : rows) {
    double out[2] = {9, 9};
    EXPECT_EQ(get_globe_position(out, row.x, row.y, r), row.result) << row.x << "," << row.y;
    if (row.result != 0) continue;
    EXPECT_NEAR(out[0], row.longitude, 1e-9);
    EXPECT_NEAR(out[1], row.latitude, 1e-9);
  }
  double out[2];
  EXPECT_EQ(get_globe_position(out, 0, 0, 0), -1);
  EXPECT_EQ(get_globe_position(out, 0, 0, std::numeric_limits<double>::quiet_NaN()), -1);
}

TEST(GlobePosition, LongitudeByCasesIsTheAngleOfZAndX) {
  // Points all round the vertical axis, each case of the text met.
  for (int k = -179; k <= 180; k += 7) {
    const double a = k * M_PI / 180, c = std::cos(0.4);
    const double x = c * std::sin(a), z = c * std::cos(a);
    double out[2];
    get_globe_position3d(out, x, -std::sin(0.4), z);
    EXPECT_NEAR(out[0], std::atan2(x, z), 1e-9) << k;
    EXPECT_NEAR(out[1], 0.4, 1e-9);
  }
  double out[2] = {5, 5};
  get_globe_position3d(out, 0, 1, 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_NEAR(out[1], -M_PI / 2, 1e-9);
}

// m (end) = start on the sphere, and m is a rotation.
TEST(GlobeMatrices, TheDragTurnTakesTheEndBackOntoTheStart) {
  const double r = 200;
  const double drags[][4] = {{0, 0, 40, 10}, {-120, 50, 60, -90}, {150, -100, -150, 100}, {10, 10, 10, 11}};
  for (const auto& d : drags) {
    float m[9];
    ASSERT_EQ(get_gmatrix(m, d[0], d[1], d[2], d[3], r), 0);
    const double zs = std::sqrt(r * r - d[0] * d[0] - d[1] * d[1]);
    const double ze = std::sqrt(r * r - d[2] * d[2] - d[3] * d[3]);
    double p[3];
    matrix3_apply(p, m, d[2], d[3], ze);
    EXPECT_NEAR(p[0], d[0], 1e-3 * r);
    EXPECT_NEAR(p[1], d[1], 1e-3 * r);
    EXPECT_NEAR(p[2], zs, 1e-3 * r);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double dot = 0;
        for (int k = 0; k < 3; ++k) dot += double(m[3 * k + i]) * m[3 * k + j];
        EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-6);
      }
  }
  float m[9];
  EXPECT_EQ(get_gmatrix(m, 0, 0, 300, 0, r), -1);
  EXPECT_EQ(get_gmatrix(m, 300, 0, 0, 0, r), -1);
}

TEST(GlobeIndex, CellsShowTheTurnedGlobe) {
  const int w = 64, h = 48;
  const double r = 20;
  std::vector<std::int32_t> index(2 * w * h, 5);
  // A drag starting outside the radius fills nothing.
  EXPECT_EQ(wf_make_gmatrix_index(index.data(), 0, 0, 32, 24, r, w, h), -1);
  EXPECT_EQ(index[0], 5);
  EXPECT_EQ(wf_make_gmatrix_index(index.data(), 32, 24, 32, 24, 0, w, h), -1);
  ASSERT_EQ(wf_make_gmatrix_index(index.data(), 32, 24, 40, 26, r, w, h), 0);
  auto source = [&](int x, int y) { return std::pair(index[2 * (y * w + x)], index[2 * (y * w + x) + 1]); };
  // The drag's end shows what its start showed.
  EXPECT_EQ(source(40, 26), std::pair(32, 24));
  // Off the globe, and a rim cell whose point went behind it.
  EXPECT_EQ(source(0, 0), std::pair(-1, -1));
  // The left rim turns behind the globe.
  EXPECT_EQ(source(32 - 20, 24), std::pair(-1, -1));
  int on = 0;
  for (int k = 0; k < w * h; ++k) on += index[2 * k] >= 0;
  EXPECT_GT(on, 1000);
  EXPECT_LT(on, 1257);  // pi r^2 + rim
}

// The globe index cell by cell, with a square root for every cell and no
// bounds by rows: the plane the faster loops must give exactly.
std::vector<std::int32_t> plain_globe_index(float x0, float y0, float x1, float y1, double r, int w, int h) {
  const int cw = w / 2, ch = h / 2;
  float m[9];
  std::vector<std::int32_t> index(2 * std::size_t(w) * h, -1);
  if (get_gmatrix(m, x0 - cw, y0 - ch, x1 - cw, y1 - ch, r) != 0) return {};
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      const double X = j - cw, Y = i - ch, d2 = X * X + Y * Y;
      if (d2 > r * r) continue;
      const double Z = std::sqrt(r * r - d2);
      const double m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5], m6 = m[6], m7 = m[7], m8 = m[8];
      const double pz = m6 * X + m7 * Y + m8 * Z;
      const double sx = std::rint(m0 * X + m1 * Y + m2 * Z) + cw, sy = std::rint(m3 * X + m4 * Y + m5 * Z) + ch;
      if (pz < 0 || sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
      index[2 * (std::size_t(i) * w + j)] = std::int32_t(sx);
      index[2 * (std::size_t(i) * w + j) + 1] = std::int32_t(sy);
    }
  return index;
}

TEST(GlobeIndex, SharedDepthsGiveThePlainPlaneCellForCell) {
  struct Case {
    int w, h;
    double r;
    float x0, y0, x1, y1;
  } cases[] = {
      {600, 400, 190.5, 300, 200, 320, 190},  // the globe inside the frame
      {600, 400, 190.5, 300, 200, 200, 260},  // a long drag: the rim turns behind
      {601, 401, 350, 300, 200, 340, 230},    // odd sides, the disc cut by the frame
      {64, 48, 20, 32, 24, 40, 26},
      {64, 48, 1000, 10, 5, 60, 40},  // the disc over the whole frame
      {7, 5, 2.2, 3, 2, 4, 3},        // a tiny disc with rounded chords
  };
  for (const Case& c : cases) {
    const std::vector<std::int32_t> expected = plain_globe_index(c.x0, c.y0, c.x1, c.y1, c.r, c.w, c.h);
    ASSERT_FALSE(expected.empty()) << c.w << "x" << c.h;
    // A reused plane with stale values from another drag.
    std::vector<std::int32_t> index(expected.size(), 12345);
    globe_depths depths;
    ASSERT_EQ(wf_make_globe_depths(&depths, c.r, c.w, c.h), 0);
    EXPECT_TRUE(depths.fits(c.r, c.w, c.h));
    ASSERT_EQ(wf_make_gmatrix_index(index.data(), c.x0, c.y0, c.x1, c.y1, depths), 0);
    std::size_t differ = 0;
    for (std::size_t k = 0; k < index.size(); ++k) differ += index[k] != expected[k];
    EXPECT_EQ(differ, 0u) << c.w << "x" << c.h << " r " << c.r;
    std::vector<std::int32_t> direct(expected.size(), 999);
    ASSERT_EQ(wf_make_gmatrix_index(direct.data(), c.x0, c.y0, c.x1, c.y1, c.r, c.w, c.h), 0);
    EXPECT_EQ(direct, index);
    // Refilled in place after another drag, the cells off the disc left
    // as that drag wrote them.
    std::vector<std::int32_t> again(expected.size(), 777);
    ASSERT_EQ(wf_make_gmatrix_index(again.data(), c.x1, c.y1, c.x0, c.y0, depths), 0);
    ASSERT_EQ(wf_make_gmatrix_index(again.data(), c.x0, c.y0, c.x1, c.y1, depths, true), 0);
    EXPECT_EQ(again, expected) << c.w << "x" << c.h << " r " << c.r;
  }
}

TEST(GlobeIndex, TheRemapWithoutAPlaneDrawsWhatThePlainPlaneNames) {
  struct Case {
    int w, h, sw, sh;  // target and source sides (the plane has the target's)
    double r;
    float x0, y0, x1, y1;
  } cases[] = {
      {600, 400, 600, 400, 190.5, 300, 200, 320, 190},
      {600, 400, 600, 400, 350, 300, 200, 200, 260},  // the disc cut by the frame
      {601, 401, 500, 300, 350, 300, 200, 340, 230},  // a smaller source: its outside is filled
      {7, 5, 7, 5, 2.2, 3, 2, 4, 3},
  };
  const std::uint32_t fill = 0xff123456u;
  for (const Case& c : cases) {
    const std::vector<std::int32_t> index = plain_globe_index(c.x0, c.y0, c.x1, c.y1, c.r, c.w, c.h);
    ASSERT_FALSE(index.empty());
    const std::size_t source_row = c.sw + 3, target_row = c.w + 5;  // rows wider than the pictures
    std::vector<std::uint32_t> source(source_row * c.sh);
    for (std::size_t k = 0; k < source.size(); ++k) source[k] = std::uint32_t(k * 2654435761u);
    std::vector<std::uint32_t> target(target_row * c.h, 0xdeadbeefu);
    globe_depths depths;
    ASSERT_EQ(wf_make_globe_depths(&depths, c.r, c.w, c.h), 0);
    ASSERT_EQ(wf_gmatrix_remap(target.data(), target_row, c.w, c.h, source.data(), source_row, c.sw, c.sh, fill, c.x0,
                               c.y0, c.x1, c.y1, depths),
              0);
    int differ = 0, filled = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const std::int32_t sx = index[2 * (std::size_t(y) * c.w + x)], sy = index[2 * (std::size_t(y) * c.w + x) + 1];
        const bool inside = sx >= 0 && sy >= 0 && sx < c.sw && sy < c.sh;
        const std::uint32_t expected = inside ? source[std::size_t(sy) * source_row + sx] : fill;
        filled += !inside;
        differ += target[std::size_t(y) * target_row + x] != expected;
      }
    EXPECT_EQ(differ, 0) << c.w << "x" << c.h << " from " << c.sw << "x" << c.sh;
    EXPECT_GT(filled, 0);
    // The words past each row's width are left alone.
    EXPECT_EQ(target[c.w], 0xdeadbeefu);
  }
  // A drag off the globe draws nothing.
  std::vector<std::uint32_t> source(64 * 48, 1), target(64 * 48, 2);
  globe_depths depths;
  ASSERT_EQ(wf_make_globe_depths(&depths, 20, 64, 48), 0);
  EXPECT_EQ(wf_gmatrix_remap(target.data(), 64, 64, 48, source.data(), 64, 64, 48, 0, 0, 0, 32, 24, depths), -1);
  EXPECT_EQ(target[0], 2u);
}

// The remap's vector rows (eight cells at a time, the rest one by one)
// against the per-cell rows, over frames whose disc rows end at every
// remainder of eight, discs cut by the frame, smaller sources and drags
// that turn part of the globe behind it.
TEST(GlobeIndex, TheVectorRemapDrawsThePerCellPictureCellForCell) {
  struct Case {
    int w, h, sw, sh;
    double r;
  } cases[] = {
      {600, 400, 600, 400, 190.5}, {601, 401, 500, 300, 350}, {97, 61, 97, 61, 29.3},
      {64, 48, 40, 48, 40},        {13, 9, 13, 9, 6.7},       {600, 400, 600, 400, 1000},
  };
  const std::uint32_t fill = 0xff123456u;
  for (const Case& c : cases) {
    globe_depths depths;
    ASSERT_EQ(wf_make_globe_depths(&depths, c.r, c.w, c.h), 0);
    const std::size_t source_row = c.sw + 1, target_row = c.w + 3;
    std::vector<std::uint32_t> source(source_row * c.sh);
    for (std::size_t k = 0; k < source.size(); ++k) source[k] = std::uint32_t(k * 2654435761u) | 1u;
    const float cx = float(c.w / 2), cy = float(c.h / 2);
    const float reach = float(std::min(c.r, double(std::min(c.w, c.h)) / 2)) * 0.9f;
    int drags = 0, sourced = 0;
    for (int a = 0; a < 12; ++a)
      for (float f : {0.1f, 0.5f, 0.95f}) {
        const float x0 = cx - reach * 0.3f, y0 = cy + reach * 0.2f;
        const float x1 = cx + reach * f * std::cos(a * 0.52f), y1 = cy + reach * f * std::sin(a * 0.52f);
        std::vector<std::uint32_t> vector(target_row * c.h, 0xdeadbeefu), plain(vector);
        const int made = wf_gmatrix_remap(vector.data(), target_row, c.w, c.h, source.data(), source_row, c.sw, c.sh,
                                          fill, x0, y0, x1, y1, depths);
        ASSERT_EQ(made, wf_gmatrix_remap_per_cell(plain.data(), target_row, c.w, c.h, source.data(), source_row, c.sw,
                                                  c.sh, fill, x0, y0, x1, y1, depths));
        if (made != 0) continue;
        ++drags;
        int differ = 0;
        for (std::size_t k = 0; k < vector.size(); ++k) {
          differ += vector[k] != plain[k];
          sourced += plain[k] != fill && plain[k] != 0xdeadbeefu;
        }
        ASSERT_EQ(differ, 0) << c.w << "x" << c.h << " r " << c.r << " drag to " << x1 << "," << y1;
      }
    EXPECT_GT(drags, 30) << c.w << "x" << c.h;
    EXPECT_GT(sourced, 0) << c.w << "x" << c.h;
  }
}

TEST(GlobeIndex, DepthsForNoGlobeOrNoFrameAreEmpty) {
  globe_depths depths;
  ASSERT_EQ(wf_make_globe_depths(&depths, 10, 20, 20), 0);
  for (double r : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(wf_make_globe_depths(&depths, r, 20, 20), -1) << r;
    EXPECT_FALSE(depths.fits(r, 20, 20));
  }
  EXPECT_EQ(wf_make_globe_depths(&depths, 10, 0, 20), -1);
  std::vector<std::int32_t> index(800, 7);
  EXPECT_EQ(wf_make_gmatrix_index(index.data(), 10, 10, 12, 11, depths), -1);
  EXPECT_EQ(index[0], 7);
  // Depths of the centre row: r at the centre, -1 beyond the rim.
  ASSERT_EQ(wf_make_globe_depths(&depths, 3, 9, 9), 0);
  EXPECT_EQ(depths.z[4], 3.0);
  EXPECT_EQ(depths.z[1], 0.0);
  EXPECT_EQ(depths.z[0], -1.0);
  EXPECT_EQ(depths.z[9 * 3 + 4], 0.0);  // row |Y| = 3
}

TEST(IndexMove, FillAndBits) {
  const std::uint32_t source[4] = {1, 2, 3, 4};
  const std::int32_t index[8] = {1, 1, -1, -1, 0, 0, 1, 0};
  std::uint32_t out[4];
  index_move(out, source, index, 2, 2, 0xbfffffffu, 0x80000000u);
  EXPECT_EQ(out[0], 0x80000004u);
  EXPECT_EQ(out[1], 0xbfffffffu);
  EXPECT_EQ(out[2], 0x80000001u);
  EXPECT_EQ(out[3], 0x80000002u);
}

TEST(DragAngles, GetRadAndGetRadian) {
  struct Row {
    double dx, dy, expected;
  } rows[] = {{0, -1, 0}, {1, 0, M_PI / 2}, {-1, 0, -M_PI / 2}, {0, 1, -M_PI}, {1, 1, 3 * M_PI / 4}, {0, 0, 0}};
  for (const Row& row : rows) EXPECT_NEAR(get_rad(row.dx, row.dy), row.expected, 1e-9) << row.dx << "," << row.dy;
  // About the centre (10, 10) of a 20 x 20 frame.
  struct Drag {
    float x0, y0, x1, y1;
    double expected;
  } drags[] = {
      {20, 10, 10, 20, -M_PI / 2},  // right to below: a quarter turn, negative
      {10, 20, 20, 10, M_PI / 2},
      {20, 10, 0, 11, -(M_PI - std::atan(0.1))},  // past below
      {20, 10, 0, 9, M_PI - std::atan(0.1)},
      {20, 10, 15, 5, std::asin(std::sqrt(0.5))},
  };
  for (const Drag& d : drags)
    EXPECT_NEAR(get_radian(20, 20, d.x0, d.y0, d.x1, d.y1), d.expected, 1e-6) << d.x1 << "," << d.y1;
}

}  // namespace
