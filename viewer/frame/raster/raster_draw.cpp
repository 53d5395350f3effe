// Drawing a raster resource: each point of the draw request reads the
// colour cell of its level-0 pixel at the level the view's density asks
// for, or at the deepest coarser level already loaded, through a one-node
// look-up cache that spares the matrix most look-ups.
#include "viewer/frame/raster/raster_row.h"

#include "matrix/old/old_tiles.h"
#include "matrix/types/descriptors.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/panic.h"
#include "viewer/frame/gesture/lookups.h"
#include "viewer/frame/raster/luster_block_table.h"
#include "viewer/resource/raster/luster_env.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

luster_moved_fn luster_moved = &get_mov_flag;

namespace {
int widest_lanes();
}  // namespace

int luster_draw_lanes = widest_lanes();

namespace {

constexpr std::int32_t kUint32VectorCode = kMxUint32 | kMxVectorFlag;

matrix* matrix_of(resource_entry* resource) { return static_cast<matrix*>(resource->luster.tile_matrix); }

std::uint32_t cached_cell(const luster_lookup_cache* cache, const matrix* m, std::int32_t x, std::int32_t y) {
  const std::int32_t ix = (x - cache->x0) >> (cache->level * m->divide_bits[0]);
  const std::int32_t iy = (y - cache->y0) >> (cache->level * m->divide_bits[1]);
  // A block smaller than its node's area (an edge node, or data that came
  // short) has no colour beyond its sizes.
  if (ix >= cache->size0 || iy >= cache->size1) return kNoColourCell;
  return cache->data[ix + static_cast<std::int64_t>(iy) * cache->size0];
}

// rintf (round half to even in the default rounding mode) without a call
// into the library: adding and taking off 1.5 x 2^23 leaves the nearest
// integer for |v| below 2^22; larger values take rintf.
inline std::int32_t rint_to_int(float v) {
  constexpr float kMagic = 12582912.0f;
  if (!(std::fabs(v) < 4194304.0f)) return static_cast<std::int32_t>(std::rintf(v));
  const float shifted = v + kMagic;
  return static_cast<std::int32_t>(shifted - kMagic);
}

// The raster's level-0 size and pitch, for the points' pixels.
struct raster_image {
  float pitch;
  std::int32_t width, height;
};

// The look-up cache's block as the fast path reads it.
struct cached_block {
  std::int32_t x0, y0, x1, y1;  // level-0 pixels covered, x1 and y1 exclusive
  int shift0, shift1;           // the level times the divide bits
  std::int32_t size0, size1;
  const std::uint32_t* data;
};

// rintf to a signed 32-bit integer as the slow path converts it: the
// conversion instruction rounds in the current mode (to nearest even by
// default) and gives INT_MIN for NaN and values out of range, as the
// library's truncation of rintf does there.
inline std::int32_t pixel_of(float v) {
#if defined(__SSE2__)
  return _mm_cvtss_si32(_mm_set_ss(v));
#else
  return rint_to_int(v);
#endif
}

// The largest weight (-1 when there is none larger; a NaN weight is never
// the largest), and whether any weight is negative: when none is, the runs
// need not read the weights again. Sixteen at a time in four accumulators:
// the weights are one of the request's big arrays, and one dependent
// maximum per weight would bound the loop.
struct weight_range {
  float largest;
  bool any_negative;
};

#if defined(__SSE2__) && defined(__x86_64__)
// The same over 32 weights at a time where the processor has AVX2; the
// last 31 or fewer go to range_of_weights' own loops.
__attribute__((target("avx2"))) void range_of_weights_eight(const float* weights, std::int32_t count,
                                                            std::int32_t* done, weight_range* r) {
  const __m256 zero = _mm256_setzero_ps();
  __m256 a = _mm256_set1_ps(-1.0f), b = a, c = a, d = a;
  __m256 negative = zero;
  std::int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256 w0 = _mm256_loadu_ps(weights + i), w1 = _mm256_loadu_ps(weights + i + 8);
    const __m256 w2 = _mm256_loadu_ps(weights + i + 16), w3 = _mm256_loadu_ps(weights + i + 24);
    a = _mm256_max_ps(w0, a);
    b = _mm256_max_ps(w1, b);
    c = _mm256_max_ps(w2, c);
    d = _mm256_max_ps(w3, d);
    negative = _mm256_or_ps(
        negative, _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(w0, zero, _CMP_LT_OQ), _mm256_cmp_ps(w1, zero, _CMP_LT_OQ)),
                               _mm256_or_ps(_mm256_cmp_ps(w2, zero, _CMP_LT_OQ), _mm256_cmp_ps(w3, zero, _CMP_LT_OQ))));
  }
  float lanes[8];
  _mm256_storeu_ps(lanes, _mm256_max_ps(_mm256_max_ps(a, b), _mm256_max_ps(c, d)));
  for (float w : lanes) r->largest = std::max(r->largest, w);
  r->any_negative = r->any_negative || _mm256_movemask_ps(negative) != 0;
  *done = i;
}
#endif

weight_range range_of_weights(const float* weights, std::int32_t count) {
  weight_range r{-1.0f, false};
  std::int32_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  if (luster_draw_lanes >= 8) range_of_weights_eight(weights, count, &i, &r);
#endif
#if defined(__SSE2__)
  // maxps(w, acc) keeps acc when w is NaN, as std::max(acc, w) does.
  const __m128 zero = _mm_setzero_ps();
  __m128 a = _mm_set1_ps(-1.0f), b = a, c = a, d = a;
  __m128 negative = zero;
  for (; i + 16 <= count; i += 16) {
    const __m128 w0 = _mm_loadu_ps(weights + i), w1 = _mm_loadu_ps(weights + i + 4);
    const __m128 w2 = _mm_loadu_ps(weights + i + 8), w3 = _mm_loadu_ps(weights + i + 12);
    a = _mm_max_ps(w0, a);
    b = _mm_max_ps(w1, b);
    c = _mm_max_ps(w2, c);
    d = _mm_max_ps(w3, d);
    negative = _mm_or_ps(negative, _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(w0, zero), _mm_cmplt_ps(w1, zero)),
                                             _mm_or_ps(_mm_cmplt_ps(w2, zero), _mm_cmplt_ps(w3, zero))));
  }
  float lanes[16];
  _mm_storeu_ps(lanes, a);
  _mm_storeu_ps(lanes + 4, b);
  _mm_storeu_ps(lanes + 8, c);
  _mm_storeu_ps(lanes + 12, d);
  for (float w : lanes) r.largest = std::max(r.largest, w);
  r.any_negative = r.any_negative || _mm_movemask_ps(negative) != 0;
#endif
  for (; i < count; ++i) {
    r.largest = std::max(r.largest, weights[i]);
    if (weights[i] < 0) r.any_negative = true;
  }
  return r;
}

// The weights' range, from the frame's word where it says they are one
// value (the points with weights below 0 then are points that are not
// finite, which the runs skip by their pixels), else from the weights.
// Where every point is not finite the word's weight is larger than the
// scan's -1, but then no point is drawn at any level.
weight_range weights_of(const draw_request* request) {
  const draw_weights* same = request->same_weight;
  if (same != nullptr && same->weights == request->weights && same->count == request->count && same->weight >= 0.0f)
    return weight_range{same->weight, false};
  return range_of_weights(request->weights, request->count);
}

// One point of the fast path: skipped (its weight negative, its pixel
// outside the image), coloured from the block, or outside the block,
// where the run stops.
enum class run_step { skipped, coloured, left };

inline run_step colour_point(const cached_block& b, const raster_image& image, const qz_point& point, float weight,
                             std::uint32_t* colour) {
  if (weight < 0) return run_step::skipped;
  const std::int32_t px = pixel_of(point.x * image.pitch);
  const std::int32_t py = pixel_of(point.y * image.pitch);
  if (px < 0 || py < 0 || px >= image.width || py >= image.height) return run_step::skipped;
  if (px < b.x0 || px >= b.x1 || py < b.y0 || py >= b.y1) return run_step::left;
  const std::int32_t ix = (px - b.x0) >> b.shift0;
  const std::int32_t iy = (py - b.y0) >> b.shift1;
  // A block smaller than its node's area (an edge node, or data that came
  // short) has no colour beyond its sizes.
  *colour = ix < b.size0 && iy < b.size1 ? b.data[ix + static_cast<std::int64_t>(iy) * b.size0] : kNoColourCell;
  return run_step::coloured;
}

#if defined(__SSE2__)
// Four points at a time where all four have weights that are not negative
// and pixels inside both the image and the block: the same products,
// roundings and shifts as colour_point, four lanes wide. The row offset is
// one 16-bit multiply-add (iy x size0 + ix), so blocks of 2^15 cells or
// more a side take colour_point.
struct four_lanes {
  explicit four_lanes(const cached_block& b, const raster_image& image)
      : pitch(_mm_set1_ps(image.pitch)),
        below_x(_mm_set1_epi32(std::max(b.x0, 0) - 1)),
        end_x(_mm_set1_epi32(std::min(b.x1, image.width))),
        below_y(_mm_set1_epi32(std::max(b.y0, 0) - 1)),
        end_y(_mm_set1_epi32(std::min(b.y1, image.height))),
        x0(_mm_set1_epi32(b.x0)),
        y0(_mm_set1_epi32(b.y0)),
        size0(_mm_set1_epi32(b.size0)),
        size1(_mm_set1_epi32(b.size1)),
        shift0(_mm_cvtsi32_si128(b.shift0)),
        shift1(_mm_cvtsi32_si128(b.shift1)),
        row(_mm_set1_epi32(b.size0 | 1 << 16)),
        last_x(_mm_set1_epi32(image.width - 1)),
        last_y(_mm_set1_epi32(image.height - 1)) {}
  static bool usable(const cached_block& b) {
    return b.size0 >= 0 && b.size1 >= 0 && b.size0 < 32768 && b.size1 < 32768 &&
           (b.x1 - b.x0) >> b.shift0 <= 32768 && (b.y1 - b.y0) >> b.shift1 <= 32768;
  }
  // Colours points[0..3] and answers 4; answers 0 when all four are
  // skipped (rows above or below the image), -1 to leave them to
  // colour_point. Null weights: none is negative.
  int colour(const cached_block& b, const qz_point* points, const float* weights, std::uint32_t* colours) const {
    const __m128 first = _mm_loadu_ps(&points[0].x), second = _mm_loadu_ps(&points[2].x);
    const __m128i px = _mm_cvtps_epi32(_mm_mul_ps(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)), pitch));
    const __m128i py = _mm_cvtps_epi32(_mm_mul_ps(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)), pitch));
    const __m128i negative = weights != nullptr
                                 ? _mm_castps_si128(_mm_cmplt_ps(_mm_loadu_ps(weights), _mm_setzero_ps()))
                                 : _mm_setzero_si128();
    const __m128i inside = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(px, below_x), _mm_cmpgt_epi32(end_x, px)),
                                         _mm_and_si128(_mm_cmpgt_epi32(py, below_y), _mm_cmpgt_epi32(end_y, py)));
    if (_mm_movemask_epi8(_mm_andnot_si128(negative, inside)) != 0xFFFF) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i outside_image =
          _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(zero, px), _mm_cmpgt_epi32(px, last_x)),
                       _mm_or_si128(_mm_cmpgt_epi32(zero, py), _mm_cmpgt_epi32(py, last_y)));
      return _mm_movemask_epi8(_mm_or_si128(negative, outside_image)) == 0xFFFF ? 0 : -1;
    }
    const __m128i ix = _mm_srl_epi32(_mm_sub_epi32(px, x0), shift0);
    const __m128i iy = _mm_srl_epi32(_mm_sub_epi32(py, y0), shift1);
    const __m128i fits = _mm_and_si128(_mm_cmpgt_epi32(size0, ix), _mm_cmpgt_epi32(size1, iy));
    alignas(16) std::int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_madd_epi16(_mm_or_si128(iy, _mm_slli_epi32(ix, 16)), row));
    if (_mm_movemask_epi8(fits) == 0xFFFF) {
      colours[0] = b.data[at[0]];
      colours[1] = b.data[at[1]];
      colours[2] = b.data[at[2]];
      colours[3] = b.data[at[3]];
    } else {
      alignas(16) std::int32_t fit[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(fit), fits);
      for (int k = 0; k < 4; ++k) colours[k] = fit[k] != 0 ? b.data[at[k]] : kNoColourCell;
    }
    return 4;
  }
  __m128 pitch;
  __m128i below_x, end_x, below_y, end_y, x0, y0, size0, size1, shift0, shift1, row, last_x, last_y;
};
#if defined(__x86_64__)
// Eight points at a time where the processor has AVX2: the tests of
// four_lanes eight lanes wide (the row offset by a 32-bit multiply), the
// cells read one by one. Colours groups from *at while they fit before
// `end` and `limit`; a group that is all skipped is passed over, one with
// some skipped points or one outside the block goes point by point.
// Answers false when a point left the block (*at is that point).
__attribute__((target("avx2"))) bool colour_eight_lanes(const cached_block& b, const raster_image& image,
                                                        const qz_point* points, const float* weights,
                                                        std::uint32_t* colours, std::int32_t* at, std::int32_t end,
                                                        std::int32_t limit, std::int32_t* coloured) {
  const __m256 pitch = _mm256_set1_ps(image.pitch);
  const __m256i below_x = _mm256_set1_epi32(std::max(b.x0, 0) - 1);
  const __m256i end_x = _mm256_set1_epi32(std::min(b.x1, image.width));
  const __m256i below_y = _mm256_set1_epi32(std::max(b.y0, 0) - 1);
  const __m256i end_y = _mm256_set1_epi32(std::min(b.y1, image.height));
  const __m256i last_x = _mm256_set1_epi32(image.width - 1), last_y = _mm256_set1_epi32(image.height - 1);
  const __m256i x0 = _mm256_set1_epi32(b.x0), y0 = _mm256_set1_epi32(b.y0);
  const __m256i size0 = _mm256_set1_epi32(b.size0), size1 = _mm256_set1_epi32(b.size1);
  const __m128i shift0 = _mm_cvtsi32_si128(b.shift0), shift1 = _mm_cvtsi32_si128(b.shift1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i seven = _mm256_set1_epi32(7), fifteen = _mm256_set1_epi32(15);
  const __m256i no_colour = _mm256_set1_epi32(static_cast<std::int32_t>(kNoColourCell));
  const std::int64_t cells = static_cast<std::int64_t>(b.size0) * b.size1;
  std::int32_t i = *at, n = *coloured;
  while (i + 8 <= end && n + 8 <= limit) {
    const __m256 first = _mm256_loadu_ps(&points[i].x), second = _mm256_loadu_ps(&points[i + 4].x);
    // The shuffles give x0 x1 x4 x5 | x2 x3 x6 x7; the permute puts them in order.
    const __m256 xs = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
    const __m256 ys = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
    const __m256i px = _mm256_cvtps_epi32(_mm256_mul_ps(xs, pitch));
    const __m256i py = _mm256_cvtps_epi32(_mm256_mul_ps(ys, pitch));
    const __m256i negative =
        weights != nullptr
            ? _mm256_castps_si256(_mm256_cmp_ps(_mm256_loadu_ps(weights + i), _mm256_setzero_ps(), _CMP_LT_OQ))
            : zero;
    const __m256i inside =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(px, below_x), _mm256_cmpgt_epi32(end_x, px)),
                         _mm256_and_si256(_mm256_cmpgt_epi32(py, below_y), _mm256_cmpgt_epi32(end_y, py)));
    if (_mm256_movemask_epi8(_mm256_andnot_si256(negative, inside)) == -1) {
      const __m256i ix = _mm256_srl_epi32(_mm256_sub_epi32(px, x0), shift0);
      const __m256i iy = _mm256_srl_epi32(_mm256_sub_epi32(py, y0), shift1);
      // Points along a row mostly read cells of one block row within 16
      // of the first point's (at the level drawn a point steps about one
      // or two cells): two loads of 8 cells from there, and each lane
      // takes its own by a permute, instead of a load and a store per
      // point; other groups read cell by cell below. With
      // both indices below 2^15 (four_lanes::usable), iy x 2^16 + ix less
      // the first lane's is 0 to 15 exactly when a lane is in that window.
      const __m256i key = _mm256_or_si256(_mm256_slli_epi32(iy, 16), ix);
      const __m256i offset = _mm256_sub_epi32(key, _mm256_broadcastd_epi32(_mm256_castsi256_si128(key)));
      const auto corner = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(key)));
      const auto row_x = static_cast<std::int32_t>(corner & 0xFFFF), row_y = static_cast<std::int32_t>(corner >> 16);
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_min_epu32(offset, fifteen), offset)) == -1 &&
          row_y < b.size1) {
        const std::int64_t window = static_cast<std::int64_t>(row_y) * b.size0 + row_x;
        const std::uint32_t* from = b.data + window;
        // The cells of the groups to come along the row, asked for early:
        // a load that waits for memory holds back every group behind it.
        // (A prefetch past the block is harmless: it never faults.)
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(from) + 256), _MM_HINT_T0);
        if (row_x + 16 <= b.size0 || window + 16 <= cells) {
          const __m256i low =
              _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)), offset);
          const __m256i high =
              _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 8)), offset);
          __m256i picked = _mm256_blendv_epi8(low, high, _mm256_cmpgt_epi32(offset, seven));
          // Cells beyond the block's row have no colour.
          if (row_x + 16 > b.size0) picked = _mm256_blendv_epi8(no_colour, picked, _mm256_cmpgt_epi32(size0, ix));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(colours + i), picked);
          i += 8;
          n += 8;
          continue;
        }
      }
      const __m256i fits = _mm256_and_si256(_mm256_cmpgt_epi32(size0, ix), _mm256_cmpgt_epi32(size1, iy));
      alignas(32) std::int32_t cell[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(cell), _mm256_add_epi32(_mm256_mullo_epi32(iy, size0), ix));
      if (_mm256_movemask_epi8(fits) == -1) {
        for (int k = 0; k < 8; ++k) colours[i + k] = b.data[cell[k]];
      } else {
        alignas(32) std::int32_t fit[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(fit), fits);
        for (int k = 0; k < 8; ++k) colours[i + k] = fit[k] != 0 ? b.data[cell[k]] : kNoColourCell;
      }
      i += 8;
      n += 8;
      continue;
    }
    const __m256i outside_image =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(zero, px), _mm256_cmpgt_epi32(px, last_x)),
                        _mm256_or_si256(_mm256_cmpgt_epi32(zero, py), _mm256_cmpgt_epi32(py, last_y)));
    if (_mm256_movemask_epi8(_mm256_or_si256(negative, outside_image)) == -1) {
      i += 8;
      continue;
    }
    for (const std::int32_t stop = i + 8; i < stop; ++i) {
      const run_step step = colour_point(b, image, points[i], weights != nullptr ? weights[i] : 0.0f, colours + i);
      if (step == run_step::left) {
        *at = i;
        *coloured = n;
        return false;
      }
      if (step == run_step::coloured) ++n;
    }
  }
  *at = i;
  *coloured = n;
  return true;
}
#endif
#endif

int widest_lanes() {
#if defined(__SSE2__) && defined(__x86_64__)
  // Run from a static initialiser: the feature table may not be filled yet.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? 8 : 4;
#elif defined(__SSE2__)
  return 4;
#else
  return 1;
#endif
}

// The fast path over a run of points, from `begin` to at most `end`: each
// point with a weight that is not negative and a pixel inside the image
// takes its colour from the block, until one falls outside the block or
// `limit` points are coloured. Null weights: none is negative. Answers
// where the run stopped (the first point not handled) and the number
// coloured.
std::int32_t colour_block_run(const cached_block& b, const raster_image& image, const qz_point* points,
                              const float* weights, std::uint32_t* colours, std::int32_t begin, std::int32_t end,
                              std::int32_t limit, std::int32_t* coloured) {
  std::int32_t n = 0;
  std::int32_t i = begin;
#if defined(__SSE2__)
  if (luster_draw_lanes >= 4 && four_lanes::usable(b)) {
#if defined(__x86_64__)
    if (luster_draw_lanes >= 8 && !colour_eight_lanes(b, image, points, weights, colours, &i, end, limit, &n)) {
      *coloured = n;
      return i;
    }
#endif
    const four_lanes lanes(b, image);
    while (i + 4 <= end && n + 4 <= limit) {
      const int done = lanes.colour(b, points + i, weights != nullptr ? weights + i : nullptr, colours + i);
      if (done >= 0) {
        i += 4;
        n += done;
        continue;
      }
      // A group with a skipped point or one outside the block.
      for (const std::int32_t stop = i + 4; i < stop; ++i) {
        const run_step step = colour_point(b, image, points[i], weights != nullptr ? weights[i] : 0.0f, colours + i);
        if (step == run_step::left) {
          *coloured = n;
          return i;
        }
        if (step == run_step::coloured) ++n;
      }
    }
  }
#endif
  for (; i < end; ++i) {
    // The point after the last one allowed goes to the slow path.
    if (n == limit) break;
    const run_step step = colour_point(b, image, points[i], weights != nullptr ? weights[i] : 0.0f, colours + i);
    if (step == run_step::left) break;
    if (step == run_step::coloured) ++n;
  }
  *coloured = n;
  return i;
}

}  // namespace

std::int32_t luster_level_for(float w, float p, std::int32_t levels) {
  if (w >= p / 2) return 0;
  std::int32_t level = 0;
  float q = p;
  while (w <= q && level < levels) {
    q /= 2;
    ++level;
  }
  return level - 1;
}

void release_lookup_cache(luster_lookup_cache* cache) {
  if (cache->node != nullptr) {
    matrix_node_channel_unlock(cache->node, 0);
    unlock_node(cache->node, nullptr);
  }
  std::memset(cache, 0, sizeof *cache);
}

std::uint32_t get_mtx_data(luster_lookup_cache* cache, resource_entry* resource, std::int32_t level, std::int32_t x,
                           std::int32_t y, std::int32_t* level_out) {
  matrix* m = matrix_of(resource);
  if (cache->node != nullptr) {
    if (cache->level == level && cache->x0 <= x && x < cache->x1 && cache->y0 <= y && y < cache->y1)
      return cached_cell(cache, m, x, y);
    release_lookup_cache(cache);
  }
  if (m == nullptr) {
    *level_out = 0;
    return kNoColourCell;
  }
  dim_code code[3] = {level, x, y};
  int r = 0;
  matrix_node* node = nullptr;
  void* block = get_matrix_node_channel(&r, &node, m, code, 1, 1, 0, nullptr);
  if (block == nullptr) {
    std::memset(cache, 0, sizeof *cache);
    *level_out = m->total_levels;
    return kNoColourCell;
  }
  const std::int64_t k = node->code[0];
  const int s0 = m->block_bits[0] + static_cast<int>(k) * m->divide_bits[0];
  const int s1 = m->block_bits[1] + static_cast<int>(k) * m->divide_bits[1];
  const std::int64_t x0 = node->code[1] & ~((std::int64_t{1} << s0) - 1);
  const std::int64_t y0 = node->code[2] & ~((std::int64_t{1} << s1) - 1);
  const std::int64_t x1 = std::min<std::int64_t>(x0 + (std::int64_t{1} << s0), static_cast<std::int64_t>(m->pixel_sizes[0]));
  const std::int64_t y1 = std::min<std::int64_t>(y0 + (std::int64_t{1} << s1), static_cast<std::int64_t>(m->pixel_sizes[1]));
  if (x < x0 || x >= x1 || y < y0 || y >= y1) er_panic("get_mtx_data");
  cache->node = node;
  cache->x0 = static_cast<std::int32_t>(x0);
  cache->y0 = static_cast<std::int32_t>(y0);
  cache->x1 = static_cast<std::int32_t>(x1);
  cache->y1 = static_cast<std::int32_t>(y1);
  cache->level = static_cast<std::int32_t>(k);
  cache->block_bits = m->block_bits[0];
  // Channel 1 holds colour cells; a block of another kind has none.
  const bool cells = vec_code(block) == kUint32VectorCode && vec_dims(block) == 2;
  cache->size0 = cells ? vec_size(block, 0) : 0;
  cache->size1 = cells ? vec_size(block, 1) : 0;
  cache->data = reinterpret_cast<const std::uint32_t*>(vec_data(block));
  *level_out = cache->level;
  return cached_cell(cache, m, x, y);
}

namespace {

// get_mtx_data with the pass's table of blocks at its level: the cached
// node at that level goes into the table when a point leaves it, and a
// point in a block of the table takes that block instead of a walk.
std::uint32_t find_cell(luster_lookup_cache* cache, luster_block_table* blocks, resource_entry* resource,
                        std::int32_t level, std::int32_t x, std::int32_t y, std::int32_t* found) {
  if (cache->node != nullptr) {
    if (cache->level == level && cache->x0 <= x && x < cache->x1 && cache->y0 <= y && y < cache->y1)
      return get_mtx_data(cache, resource, level, x, y, found);
    if (cache->level == level)
      keep_in_block_table(blocks, cache);
    else
      release_lookup_cache(cache);
  }
  if (take_from_block_table(blocks, cache, level, x, y)) {
    *found = level;
    return cached_cell(cache, matrix_of(resource), x, y);
  }
  return get_mtx_data(cache, resource, level, x, y, found);
}

}  // namespace

int draw_pixel_data(frame_context*, resource_entry* resource, draw_request* request, const resource_ops*) {
  pixel_map_r64& raster = resource->luster;
  if (raster.exit_lock != 0) return 0;
  // Requests without points (the plot layers') have no cells to fill; a
  // raster whose kind no opener knows has no matrix.
  if (request->points == nullptr || request->weights == nullptr || request->colours == nullptr) return 0;
  if (raster.tile_matrix == nullptr) return 0;
  if (luster_moved(request->frame, request->layer_id) != 0) return 0;
  const float pitch = raster.resolution;
  request->resolution_met = pitch;
  if (request->count > 0 && request->points != nullptr) {
    const qz_point& middle = request->points[request->count / 2];
    request->resolution_point[0] = middle.x;
    request->resolution_point[1] = middle.y;
  }
  ++raster.request_word;
  request->content |= 0x4000;
  const weight_range weights_range = weights_of(request);
  const std::int32_t level = luster_level_for(weights_range.largest, pitch, raster.levels);
  const raster_image image{pitch, raster.widths[0], raster.heights[0]};
  matrix* m = static_cast<matrix*>(raster.tile_matrix);

  i_lock_task(luster_lock);
  luster_lookup_cache cache{};
  luster_block_table blocks;
  clear_block_table(&blocks);
  std::int32_t found = level;
  int reuse = 0;
  std::uint32_t second = matrix_now();
  const int shift0 = m != nullptr ? m->divide_bits[0] : 0, shift1 = m != nullptr ? m->divide_bits[1] : 0;
  const qz_point* points = request->points;
  const float* weights = request->weights;
  std::uint32_t* colours = request->colours;
  const std::int32_t count = request->count;
  // Set by another task's exit operation. Tasks switch only inside calls
  // that may wait (the matrix's look-ups, the moving test), so the flag is
  // read after each of them and at every point the slow path handles.
  const volatile std::int32_t* exit_flag = &raster.exit_lock;
  bool put = false;
  std::int32_t i = 0;
  while (i < count && *exit_flag == 0) {
    // The moving test once a second: the clock is read every 1024 points.
    if ((i & 1023) == 0) {
      const std::uint32_t now = matrix_now();
      if (now != second) {
        second = now;
        if (luster_moved(request->frame, request->layer_id) != 0) break;
        if (*exit_flag != 0) break;
      }
    }
    // Points in the cached block: answered in one run up to the next clock
    // reading. At the chosen level every such point is the cache's (where
    // the reuse counter has wrapped, the slow path's look-up would answer
    // from the cache too); at a coarser level only until the counter
    // wraps, when the slow path asks the matrix again whether the wanted
    // level has come. Without such a block the run has an empty one: it
    // passes over skipped points (rows above the image before the first
    // look-up) and stops at the first point the slow path must answer.
    const bool cached = cache.node != nullptr && cache.level == found && (reuse != 0 || cache.level == level);
    const std::int32_t limit = !cached || cache.level == level || reuse >= 100 ? count : 100 - reuse;
    const cached_block block = cached ? cached_block{cache.x0,
                                                     cache.y0,
                                                     cache.x1,
                                                     cache.y1,
                                                     cache.level * shift0,
                                                     cache.level * shift1,
                                                     cache.size0,
                                                     cache.size1,
                                                     cache.data}
                                      : cached_block{0, 0, 0, 0, 0, 0, 0, 0, nullptr};
    std::int32_t coloured = 0;
    const std::int32_t end = std::min(count, (i | 1023) + 1);
    const std::int32_t next = colour_block_run(block, image, points, weights_range.any_negative ? weights : nullptr,
                                               colours, i, end, limit, &coloured);
    if (coloured != 0) {
      put = true;
      // The counter of the point-by-point path after `coloured` fast
      // points: it counts up to 100 and starts again at 0, except past a
      // slow-path step onto 100, from where it never wraps.
      reuse = reuse < 100 ? (reuse + coloured) % 100 : reuse + coloured;
    }
    i = next;
    if (i == end) continue;
    // Point i leaves the block, or the counter wrapped: the slow path.
    const std::int32_t k = i++;
    if (weights[k] < 0) continue;
    const std::int32_t px = pixel_of(points[k].x * pitch);
    const std::int32_t py = pixel_of(points[k].y * pitch);
    if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
    std::uint32_t colour;
    if (reuse != 0 && cache.x0 <= px && px < cache.x1 && cache.y0 <= py && py < cache.y1 && cache.node != nullptr &&
        cache.level == found) {
      const std::int32_t ix = (px - cache.x0) >> (cache.level * shift0);
      const std::int32_t iy = (py - cache.y0) >> (cache.level * shift1);
      colour = ix < cache.size0 && iy < cache.size1 ? cache.data[ix + static_cast<std::int64_t>(iy) * cache.size0]
                                                     : kNoColourCell;
      if (++reuse == 100) reuse = 0;
    } else {
      colour = find_cell(&cache, &blocks, resource, level, px, py, &found);
      if (found != level) ++request->missing;
      ++reuse;
    }
    colours[k] = colour;
    put = true;
  }
  if (put) request->content |= kDrawPutSomething;
  release_lookup_cache(&cache);
  release_block_table(&blocks);
  i_unlock_task(luster_lock, "draw_pixel_data");
  return 0;
}
