// Index planes, globe turns and drag angles of the gestures.
#include "viewer/frame/gesture/gesture_index.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <vector>

namespace {

// The centre cell of a side: integer halves, as the view step takes them.
int half(int side) { return side / 2; }

int zoom_axis(std::int32_t* out, float s, int size) {
  const double c = half(size);
  for (int i = 0; i < size; ++i) {
    const double source = std::rint(static_cast<double>(s) * (i - c) + c);
    out[i] = source < 0 || source >= size ? -1 : static_cast<std::int32_t>(source);
  }
  return 0;
}

}  // namespace

int wf_make_zoom_index(std::int32_t* columns, std::int32_t* rows, float ratio, int width, int height) {
  if (!(ratio > 0.0f) || !std::isfinite(ratio)) return -1;
  const float s = 1.0f / ratio;
  zoom_axis(columns, s, width);
  zoom_axis(rows, s, height);
  return 0;
}

int wf_rotate_matrix(rotate_matrix* out, float x0, float y0, float x1, float y1, int width, int height) {
  const float kx = static_cast<float>(half(width)), ky = static_cast<float>(half(height));
  const double ux = x0 - kx, uy = y0 - ky, vx = x1 - kx, vy = y1 - ky;
  const double n = std::sqrt((ux * ux + uy * uy) * (vx * vx + vy * vy));
  // A drag end on the centre has no direction: no rotation rather than NaN.
  if (!(n > 0.0) || !std::isfinite(n)) return -1;
  const double c = (ux * vx + uy * vy) / n, s = (vx * uy - ux * vy) / n;
  out->m11 = static_cast<float>(c);
  out->m12 = static_cast<float>(-s);
  out->m21 = static_cast<float>(s);
  out->m22 = static_cast<float>(c);
  out->tx = kx - (out->m11 * kx + out->m12 * ky);
  out->ty = ky - (out->m21 * kx + out->m22 * ky);
  return 0;
}

int wf_make_rotate_index(std::int32_t* index, float x0, float y0, float x1, float y1, int width, int height) {
  rotate_matrix m;
  if (wf_rotate_matrix(&m, x0, y0, x1, y1, width, height) != 0) return -1;
  std::int32_t* at = index;
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j, at += 2) {
      const float sx = std::rint(m.tx + m.m11 * static_cast<float>(j) + m.m12 * static_cast<float>(i));
      const float sy = std::rint(m.ty + m.m21 * static_cast<float>(j) + m.m22 * static_cast<float>(i));
      const bool inside = sx >= 0.0f && sy >= 0.0f && sx < static_cast<float>(width) && sy < static_cast<float>(height);
      at[0] = inside ? static_cast<std::int32_t>(sx) : -1;
      at[1] = inside ? static_cast<std::int32_t>(sy) : -1;
    }
  return 0;
}

// ---- The globe ----

void get_round_matrix3d_lambda(float m[9], double t) {
  const float c = static_cast<float>(std::cos(t)), s = static_cast<float>(std::sin(t));
  const float r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  for (int i = 0; i < 9; ++i) m[i] = r[i];
}

void get_round_matrix3d_phi(float m[9], double t) {
  const float c = static_cast<float>(std::cos(t)), s = static_cast<float>(std::sin(t));
  const float r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
  for (int i = 0; i < 9; ++i) m[i] = r[i];
}

void get_round_matrix3d_cita(float m[9], double t) {
  const float c = static_cast<float>(std::cos(t)), s = static_cast<float>(std::sin(t));
  const float r[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) m[i] = r[i];
}

void matrix3_multiply(float out[9], const float a[9], const float b[9]) {
  float r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += static_cast<double>(a[3 * i + k]) * b[3 * k + j];
      r[3 * i + j] = static_cast<float>(sum);
    }
  for (int i = 0; i < 9; ++i) out[i] = r[i];
}

void matrix3_apply(double out[3], const float m[9], double x, double y, double z) {
  const double in[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) out[i] = m[3 * i] * in[0] + m[3 * i + 1] * in[1] + m[3 * i + 2] * in[2];
}

void get_globe_position3d(double out[2], double x, double y, double z) {
  const double latitude = std::asin(std::fmax(-1.0, std::fmin(1.0, -y)));
  double longitude;
  if (x == 0 && z == 0)
    longitude = 0;
  else if (z > x && z > -x)
    longitude = std::atan(x / z);
  else if (z <= x && z > -x)
    longitude = M_PI / 2 - std::atan(z / x);
  else if (z > x && z <= -x)
    longitude = -M_PI / 2 - std::atan(z / x);
  else if (x > 0)
    longitude = std::atan(x / z) + M_PI;
  else
    longitude = std::atan(x / z) - M_PI;
  out[0] = longitude;
  out[1] = latitude;
}

int get_globe_position(double out[2], double x, double y, double r) {
  if (!(r > 0.0) || !std::isfinite(r)) return -1;
  const double dx = x / r, dy = y / r;
  const double d2 = dx * dx + dy * dy;
  if (!(d2 <= 1.0)) return -1;
  get_globe_position3d(out, dx, dy, std::sqrt(1.0 - d2));
  return 0;
}

int get_gmatrix(float m[9], double x0, double y0, double x1, double y1, double r) {
  double p[2], q[2];
  if (get_globe_position(p, x0, y0, r) != 0 || get_globe_position(q, x1, y1, r) != 0) return -1;
  float a[9], b[9], c[9];
  get_round_matrix3d_lambda(a, p[0]);
  get_round_matrix3d_phi(b, p[1] - q[1]);
  get_round_matrix3d_lambda(c, -q[0]);
  matrix3_multiply(b, b, c);
  matrix3_multiply(m, a, b);
  return 0;
}

namespace {

// One row's depths: sqrt(r^2 - X^2 - Y^2) on the disc, -1 off it (the
// square root's argument is never negative, so it needs no errno path).
__attribute__((target_clones("avx2", "default"), optimize("no-math-errno"))) void depth_row(
    double* __restrict out, double y2, double r2, int cw, int width) {
  for (int j = 0; j < width; ++j) {
    const double X = j - cw;
    const double d2 = X * X + y2;
    const double Z = std::sqrt(std::fmax(r2 - d2, 0.0));
    out[j] = d2 <= r2 ? Z : -1.0;
  }
}

// One row's cells j0 .. j1 of the globe's disc: the source cell of each
// through the turn m (the row's part of it, ry, sy and ty, given), or -1
// where the point is off the disc (a negative depth), turned behind the
// globe or lands outside the frame. Computed for every cell and chosen by
// masks, so that the row runs on vector registers.
__attribute__((target_clones("avx2", "default"))) void gmatrix_row(std::int32_t* __restrict at, int j0, int j1,
                                                                   const double* __restrict m,
                                                                   const double* __restrict depth, double ry,
                                                                   double sy, double ty, int cw, int ch, int width,
                                                                   int height) {
  for (int j = j0; j <= j1; ++j) {
    const double X = j - cw;
    const double Z = depth[j];
    const double pz = m[6] * X + ty + m[8] * Z;
    const double sx = std::rint(m[0] * X + ry + m[2] * Z) + cw, syy = std::rint(m[3] * X + sy + m[5] * Z) + ch;
    // Every value is finite: the comparisons are combined without branches.
    const bool ok = (Z >= 0) & (pz >= 0) & (sx >= 0) & (syy >= 0) & (sx < width) & (syy < height);
    const std::int64_t k = 2 * static_cast<std::int64_t>(j - j0);
    at[k] = ok ? static_cast<std::int32_t>(sx) : -1;
    at[k + 1] = ok ? static_cast<std::int32_t>(syy) : -1;
  }
}

// One row of wf_gmatrix_remap: gmatrix_row's source cell, read at once
// from the source picture (at cell 0, the offset masked, where there is
// none, and the read not used).
__attribute__((target_clones("avx2", "default"))) void gmatrix_remap_row(
    std::uint32_t* __restrict out, int j0, int j1, const double* __restrict m, const double* __restrict depth,
    double ry, double sy, double ty, int cw, int ch, int width, int height, const std::uint32_t* __restrict source,
    std::uint32_t source_row, int sw, int sh, std::uint32_t fill) {
  for (int j = j0; j <= j1; ++j) {
    const double X = j - cw;
    const double Z = depth[j];
    const double pz = m[6] * X + ty + m[8] * Z;
    const double sx = std::rint(m[0] * X + ry + m[2] * Z) + cw, syy = std::rint(m[3] * X + sy + m[5] * Z) + ch;
    const bool ok = (Z >= 0) & (pz >= 0) & (sx >= 0) & (syy >= 0) & (sx < width) & (syy < height) & (sx < sw) &
                    (syy < sh);
    const std::uint32_t offset = static_cast<std::uint32_t>(static_cast<std::int32_t>(syy)) * source_row +
                                 static_cast<std::uint32_t>(static_cast<std::int32_t>(sx));
    const std::uint32_t cell = source[offset & (0u - static_cast<std::uint32_t>(ok))];
    out[j] = ok ? cell : fill;
  }
}

// gmatrix_remap_row eight cells at a time on AVX2: the same products and
// sums in the same order (no fused multiply-add), so every cell is the one
// the plain row draws. The rounded source column and row are whole
// numbers: they are converted to 32-bit integers before the centre is
// added and their range is checked there, one unsigned comparison on eight
// lanes for 0 <= s < limit (a value too large for 32 bits converts to
// 0x80000000 and fails it). One masked gather reads the eight source
// cells. The column's part of the turn (m0 X, m3 X, m6 X) is the same on
// every row: columns holds it, three rows of the frame's width, made once
// per picture. The cells left over at the row's end go through the plain
// row.
__attribute__((target("avx2"))) void gmatrix_remap_row_avx2(
    std::uint32_t* __restrict out, int j0, int j1, const double* __restrict m, const double* __restrict depth,
    const double* __restrict columns,
    double ry, double sy, double ty, int cw, int ch, int width, int height, const std::uint32_t* __restrict source,
    std::uint32_t source_row, int sw, int sh, std::uint32_t fill) {
  const __m256d m2 = _mm256_set1_pd(m[2]), m5 = _mm256_set1_pd(m[5]), m8 = _mm256_set1_pd(m[8]);
  const __m256d vry = _mm256_set1_pd(ry), vsy = _mm256_set1_pd(sy), vty = _mm256_set1_pd(ty);
  const __m256d zero = _mm256_setzero_pd();
  const __m256i vcw = _mm256_set1_epi32(cw), vch = _mm256_set1_epi32(ch);
  // sx < width and sx < sw (likewise for the rows): the largest column
  // and row a source cell may have.
  const __m256i xlast = _mm256_set1_epi32(std::min(width, sw) - 1), ylast = _mm256_set1_epi32(std::min(height, sh) - 1);
  const __m256i vfill = _mm256_set1_epi32(static_cast<int>(fill)), vrow = _mm256_set1_epi32(static_cast<int>(source_row));
  // The low words of the four 64-bit lanes, into the low half.
  const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  int j = j0;
  for (; j + 7 <= j1; j += 8) {
    __m128i xs[2], ys[2], oks[2];
    for (int q = 0; q < 2; ++q) {
      const int at = j + 4 * q;
      const __m256d Z = _mm256_loadu_pd(depth + at);
      const __m256d pz = _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(columns + 2 * width + at), vty), _mm256_mul_pd(m8, Z));
      const __m256d sx = _mm256_round_pd(
          _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(columns + at), vry), _mm256_mul_pd(m2, Z)),
          _MM_FROUND_CUR_DIRECTION);
      const __m256d syy = _mm256_round_pd(
          _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(columns + width + at), vsy), _mm256_mul_pd(m5, Z)),
          _MM_FROUND_CUR_DIRECTION);
      const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(Z, zero, _CMP_GE_OQ), _mm256_cmp_pd(pz, zero, _CMP_GE_OQ));
      xs[q] = _mm256_cvttpd_epi32(sx);
      ys[q] = _mm256_cvttpd_epi32(syy);
      oks[q] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(ok), evens));
    }
    const __m256i x8 = _mm256_add_epi32(_mm256_set_m128i(xs[1], xs[0]), vcw);
    const __m256i y8 = _mm256_add_epi32(_mm256_set_m128i(ys[1], ys[0]), vch);
    const __m256i inside = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(x8, xlast), x8),
                                            _mm256_cmpeq_epi32(_mm256_min_epu32(y8, ylast), y8));
    const __m256i ok8 = _mm256_and_si256(_mm256_set_m128i(oks[1], oks[0]), inside);
    // Offsets below 2^31 where the mask is set (the caller checks the
    // picture's size); the lanes without it are not read.
    const __m256i offsets = _mm256_add_epi32(_mm256_mullo_epi32(y8, vrow), x8);
    const __m256i cells = _mm256_mask_i32gather_epi32(vfill, reinterpret_cast<const int*>(source), offsets, ok8, 4);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), cells);
  }
  if (j <= j1)
    gmatrix_remap_row(out, j, j1, m, depth, ry, sy, ty, cw, ch, width, height, source, source_row, sw, sh, fill);
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace

bool globe_row_span(double r, int width, int height, int i, int columns, int* j0, int* j1) {
  const int cw = half(width), ch = half(height);
  const double Y = i - ch;
  const double r2 = r * r;
  if (i < 0 || i >= height || !(Y * Y <= r2)) return false;
  const double half_chord = std::sqrt(r2 - Y * Y);
  *j0 = std::max(0, static_cast<int>(std::ceil(cw - half_chord)));
  *j1 = std::min(columns - 1, static_cast<int>(std::floor(cw + half_chord)));
  return *j0 <= *j1;
}

int wf_make_globe_depths(globe_depths* out, double r, int width, int height) {
  out->z.clear();
  out->r = 0;
  out->width = out->height = 0;
  if (!(r > 0.0) || !std::isfinite(r) || width <= 0 || height <= 0) return -1;
  const int cw = half(width), ch = half(height);
  out->z.resize(static_cast<std::size_t>(ch + 1) * width);
  const double r2 = r * r;
  for (int y = 0; y <= ch; ++y) {
    const double Y = y;
    depth_row(out->z.data() + static_cast<std::size_t>(y) * width, Y * Y, r2, cw, width);
  }
  out->r = r;
  out->width = width;
  out->height = height;
  return 0;
}

int wf_make_gmatrix_index(std::int32_t* index, float x0, float y0, float x1, float y1, const globe_depths& depths,
                          bool outside_written) {
  const int width = depths.width, height = depths.height;
  if (depths.z.empty()) return -1;
  const double r = depths.r;
  const int cw = half(width), ch = half(height);
  float m[9];
  if (get_gmatrix(m, x0 - cw, y0 - ch, x1 - cw, y1 - ch, r) != 0) return -1;
  // The matrix read into doubles once (floats widen without loss).
  double m0[9];
  for (int k = 0; k < 9; ++k) m0[k] = m[k];
  for (int i = 0; i < height; ++i) {
    std::int32_t* row = index + 2 * static_cast<std::int64_t>(i) * width;
    const double Y = i - ch;
    // Only the cells of the globe's disc on this row have a source; the
    // rest of the row is written once, as -1.
    int j0 = width, j1 = width - 1;
    if (!globe_row_span(r, width, height, i, width, &j0, &j1)) j0 = width, j1 = width - 1;
    if (!outside_written) std::fill(row, row + 2 * static_cast<std::int64_t>(std::min(j0, width)), -1);
    if (j0 > j1) continue;
    if (!outside_written)
      std::fill(row + 2 * static_cast<std::int64_t>(j1 + 1), row + 2 * static_cast<std::int64_t>(width), -1);
    // The row's part of the turn: m (X, Y, Z) = X m0 + (Y m1 + Z m2).
    const double* depth = depths.z.data() + static_cast<std::size_t>(std::abs(i - ch)) * width;
    gmatrix_row(row + 2 * static_cast<std::int64_t>(j0), j0, j1, m0, depth, m0[1] * Y, m0[4] * Y, m0[7] * Y, cw, ch,
                width, height);
  }
  return 0;
}

namespace {

int gmatrix_remap(std::uint32_t* target, std::size_t target_row, int w, int h, const std::uint32_t* source,
                  std::size_t source_row, int sw, int sh, std::uint32_t fill, float x0, float y0, float x1, float y1,
                  const globe_depths& depths, bool gathers) {
  const int width = depths.width, height = depths.height;
  if (depths.z.empty() || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return -1;
  // 32-bit offsets: any picture a screen shows.
  if (static_cast<std::uint64_t>(sh) * source_row >= (std::uint64_t(1) << 31)) return -1;
  const double r = depths.r;
  const int cw = half(width), ch = half(height);
  float m[9];
  if (get_gmatrix(m, x0 - cw, y0 - ch, x1 - cw, y1 - ch, r) != 0) return -1;
  double m0[9];
  for (int k = 0; k < 9; ++k) m0[k] = m[k];
  // Cells beyond the plane's own width or height have no source.
  const int columns = std::min(w, width);
  std::vector<double> column_turn;
  if (gathers) {
    column_turn.resize(3 * static_cast<std::size_t>(width));
    for (int j = 0; j < width; ++j) {
      const double X = j - cw;
      column_turn[j] = m0[0] * X;
      column_turn[width + j] = m0[3] * X;
      column_turn[2 * static_cast<std::size_t>(width) + j] = m0[6] * X;
    }
  }
  for (int i = 0; i < h; ++i) {
    std::uint32_t* row = target + static_cast<std::size_t>(i) * target_row;
    const double Y = i - ch;
    int j0 = columns, j1 = columns - 1;
    if (!globe_row_span(r, width, height, i, columns, &j0, &j1)) j0 = columns, j1 = columns - 1;
    std::fill(row, row + std::min(j0, w), fill);
    if (j0 > j1) {
      std::fill(row + std::min(j0, w), row + w, fill);
      continue;
    }
    std::fill(row + j1 + 1, row + w, fill);
    const double* depth = depths.z.data() + static_cast<std::size_t>(std::abs(i - ch)) * width;
    if (gathers)
      gmatrix_remap_row_avx2(row, j0, j1, m0, depth, column_turn.data(), m0[1] * Y, m0[4] * Y, m0[7] * Y, cw, ch,
                             width, height, source, static_cast<std::uint32_t>(source_row), sw, sh, fill);
    else
      gmatrix_remap_row(row, j0, j1, m0, depth, m0[1] * Y, m0[4] * Y, m0[7] * Y, cw, ch, width, height, source,
                        static_cast<std::uint32_t>(source_row), sw, sh, fill);
  }
  return 0;
}

}  // namespace

int wf_gmatrix_remap(std::uint32_t* target, std::size_t target_row, int w, int h, const std::uint32_t* source,
                     std::size_t source_row, int sw, int sh, std::uint32_t fill, float x0, float y0, float x1,
                     float y1, const globe_depths& depths) {
  return gmatrix_remap(target, target_row, w, h, source, source_row, sw, sh, fill, x0, y0, x1, y1, depths,
                       have_avx2());
}

int wf_gmatrix_remap_per_cell(std::uint32_t* target, std::size_t target_row, int w, int h,
                              const std::uint32_t* source, std::size_t source_row, int sw, int sh, std::uint32_t fill,
                              float x0, float y0, float x1, float y1, const globe_depths& depths) {
  return gmatrix_remap(target, target_row, w, h, source, source_row, sw, sh, fill, x0, y0, x1, y1, depths, false);
}

int wf_make_gmatrix_index(std::int32_t* index, float x0, float y0, float x1, float y1, double r, int width,
                          int height) {
  const int cw = half(width), ch = half(height);
  float m[9];
  // A drag off the globe fills nothing and needs no depths.
  if (get_gmatrix(m, x0 - cw, y0 - ch, x1 - cw, y1 - ch, r) != 0) return -1;
  globe_depths depths;
  if (wf_make_globe_depths(&depths, r, width, height) != 0) return -1;
  return wf_make_gmatrix_index(index, x0, y0, x1, y1, depths);
}

void index_move(std::uint32_t* out, const std::uint32_t* source, const std::int32_t* index, int width, int height,
                std::uint32_t fill, std::uint32_t bits) {
  const std::int64_t cells = static_cast<std::int64_t>(width) * height;
  for (std::int64_t k = 0; k < cells; ++k) {
    const std::int32_t x = index[2 * k], y = index[2 * k + 1];
    out[k] = x < 0 || y < 0 ? fill : source[static_cast<std::int64_t>(y) * width + x] | bits;
  }
}

// ---- Drag angles ----

double get_rad(double dx, double dy) {
  const double r = std::sqrt(dx * dx + dy * dy);
  if (!(r > 0.0)) return 0;
  const double a = std::acos(std::fmax(-1.0, std::fmin(1.0, -dy / r)));
  return dx > 0 ? a : -a;
}

double get_radian(int width, int height, float x0, float y0, float x1, float y1) {
  const float kx = static_cast<float>(half(width)), ky = static_cast<float>(half(height));
  const double ux = x0 - kx, uy = y0 - ky, vx = x1 - kx, vy = y1 - ky;
  const double n = std::sqrt((ux * ux + uy * uy) * (vx * vx + vy * vy));
  if (!(n > 0.0) || !std::isfinite(n)) return 0;
  const double c = std::fmax(-1.0, std::fmin(1.0, (ux * vx + uy * vy) / n));
  const double s = std::fmax(-1.0, std::fmin(1.0, (vx * uy - ux * vy) / n));
  const double a = std::acos(c), b = std::asin(s);
  if (a < M_PI / 2) return b;
  return b < 0 ? -a : a;
}

qz_point v2qz_point(std::int32_t x, std::int32_t y) { return qz_point{static_cast<float>(x), static_cast<float>(y)}; }
