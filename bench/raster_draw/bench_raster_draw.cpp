// A full 800 x 600 raster layer drawn from a warm matrix: every cell's
// point through draw_pixel_data (level choice, look-up cache, fast path)
// at three zooms, its weights said to be one value as a plane frame says
// (and, for comparison, scanned as a child request's are), beside pixman's
// nearest-neighbour scaled SRC composite of the same decoded level into
// an 800 x 600 image. Pairs of
// one draw of each side alternate (the side that goes first swapped), by
// cpu time; it prints the median and range per zoom and exits 1 when a
// median rate of ours is below half pixman's.
#include "bench/bench_runtime.h"
#include "bench/cpu_figures.h"
#include "builtins/registry/registration.h"
#include "host/interp/interp.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "matrix/core/matrix.h"
#include "matrix/old/old_tiles.h"
#include "matrix/types/descriptors.h"
#include "runtime/scheduler/task.h"
#include "viewer/frame/raster/raster_row.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/raster/luster_env.h"
#include "viewer/resource/raster/pixel_map_r64.h"

#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 2048, kHeight = 1024, kLevels = 4, kBlock = 256;
constexpr int kOutW = 800, kOutH = 600;
constexpr float kPitch = kWidth / 360.0f;
constexpr double kAim = 0.5;
constexpr int kPairs = 15;

int never_moved(daviri_flame*, std::int32_t) { return 0; }

std::uint32_t pattern(int level, int x, int y) {
  return colour_cell((x * 7 + level * 30) & 255, (y * 5) & 255, ((x ^ y) + level) & 255);
}

struct bench_state {
  resource_entry entry{};
  matrix* m = nullptr;
  int status = 0;
  bool done = false;
};

void fill_matrix(bench_state* s) {
  s->m = open_matrix(nullptr, nullptr, nullptr, nullptr, nullptr);
  matrix_param p{};
  p.word[kParamChannels] = 2;
  p.word[kParamDimensions] = 2;
  p.word[kParamLevels] = kLevels;
  set_matrix_param(s->m, &p);
  for (int d = 0; d < 2; ++d) {
    set_matrix_block_size(s->m, d, 8);
    set_matrix_dim_divide(s->m, d, 1);
  }
  set_matrix_pixel_size(s->m, 0, kWidth);
  set_matrix_pixel_size(s->m, 1, kHeight);
  const std::uint32_t none = kNoColourCell;
  for (int c = 0; c < 2; ++c) {
    matrix_channel_info info{&mx_type_uint32_v, 0, &none, 0};
    set_matrix_channel_info(s->m, c, &info);
  }
  set_matrix_mode(s->m, kMatrixOpen);
  // Every node of every level loaded, coarsest first.
  i_lock_task(matrix_lock);
  for (int level = kLevels - 1; level >= 0; --level) {
    const int span = kBlock << level;
    for (int y = 0; y < kHeight; y += span)
      for (int x = 0; x < kWidth; x += span) {
        dim_code code[3] = {level, x, y};
        int r = 0;
        matrix_node* node = _get_matrix_node(&r, s->m, code, 2);
        void* block = mxt_alloc_vector_by_dim_code(s->m, &mx_type_uint32_v, kAllocDebug, node->code, nullptr);
        auto* cells = reinterpret_cast<std::uint32_t*>(vec_data(block));
        const int bw = vec_size(block, 0), bh = vec_size(block, 1);
        for (int j = 0; j < bh; ++j)
          for (int i = 0; i < bw; ++i) cells[i + bw * j] = pattern(level, (x >> level) + i, (y >> level) + j);
        node->channels[1].block = block;
        node_set_state(node, kNodeOk);
        ++node->lock_count;  // warm: kept in memory for the whole bench
        if (level + 1 < kLevels) {
          dim_code up[3] = {level + 1, x, y};
          matrix_node* parent = _get_matrix_node(&r, s->m, up, -1);
          if (parent != nullptr) _insert_dim_code_index(parent, code, 0);
        }
      }
  }
  i_unlock_task(matrix_lock, "bench fill");
  s->entry.type = kResourceLuster;
  s->entry.luster.resolution = kPitch;
  s->entry.luster.layer_kind = 'P';
  set_luster_levels(&s->entry.luster, kWidth, kHeight, kLevels);
  s->entry.luster.tile_matrix = s->m;
}

struct view {
  const char* name;
  float cx, cy;  // raster units (degrees from the top left)
  float cells_per_unit;
};

void run(void* argument) {
  auto* s = static_cast<bench_state*>(argument);
  minit();
  init_qzlisp_env();
  init_parse_system();
  init_gc_task();
  init_script_language();
  static char prog[] = "bench_raster_draw";
  static char* argv[] = {prog, nullptr};
  init_function(Env0, Env1, 1, argv);
  init_interpreter();
  init_matrix();
  if (luster_lock == nullptr) i_new_lock(&luster_lock, kLockNumberLuster);
  luster_moved = &never_moved;
  fill_matrix(s);
  const view views[] = {{"whole world (level 1)", 180, 90, 800.0f / 360.0f},
                        {"Europe (level 0)", 190, 45, 12.0f},
                        {"Italy, 10x zoom (level 0)", 192, 48, 60.0f}};
  std::printf("%d alternating pairs per zoom, cpu ms per 800x600 draw: median [lowest, highest] (loaded machine)\n", kPairs);
  for (const view& v : views) {
    // The request as a plane frame's redraw makes it: every cell stale,
    // its point the cell taken through the view's linear step (cells to
    // raster units), and the weights said to be one value.
    std::vector<qz_point> points(kOutW * kOutH);
    std::vector<float> weights(points.size(), 1.0f);
    std::vector<std::uint32_t> colours(points.size());
    for (int j = 0; j < kOutH; ++j)
      for (int i = 0; i < kOutW; ++i) points[j * kOutW + i] = {static_cast<float>(i), static_cast<float>(j)};
    const float unit = 1.0f / v.cells_per_unit;
    ln_param view_step{};
    view_step.forward = {{v.cx - kOutW / 2 * unit, v.cy - kOutH / 2 * unit}, unit, 0.0f, 0.0f, unit};
    view_step.forward_factor = v.cells_per_unit;
    mh* chain = new_mh_linear(view_step, 0, nullptr);
    map_from_flame(chain, points.data(), weights.data(), static_cast<int>(points.size()));
    draw_weights same{weights.data(), static_cast<std::int32_t>(points.size()), 0.0f};
    if (!chain_weight(chain, 1.0f, &same.weight)) std::abort();
    free_mh(chain);
    const int level = luster_level_for(v.cells_per_unit, kPitch, kLevels);
    // pixman's side: the decoded level as one image, scaled by nearest
    // neighbour into the destination.
    const int lw = kWidth >> level, lh = kHeight >> level;
    std::vector<std::uint32_t> source(static_cast<std::size_t>(lw) * lh);
    for (int y = 0; y < lh; ++y)
      for (int x = 0; x < lw; ++x) {
        const std::uint32_t c = pattern(level, x, y);
        source[static_cast<std::size_t>(y) * lw + x] = ((c >> 2) & 0xFF) << 16 | ((c >> 12) & 0xFF) << 8 | ((c >> 22) & 0xFF);
      }
    std::vector<std::uint32_t> target(kOutW * kOutH);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, lw, lh, source.data(), lw * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kOutW, kOutH, target.data(), kOutW * 4);
    const double step = kPitch / static_cast<double>(1 << level) / v.cells_per_unit;  // level pixels per cell
    // pixman samples at cell centres and rounds down; the draw rounds
    // each point's level-0 pixel to nearest: the same pixels.
    const double x0 = (v.cx * kPitch) / (1 << level) - kOutW / 2 * step - 0.5 * step + 0.5 / (1 << level);
    const double y0 = (v.cy * kPitch) / (1 << level) - kOutH / 2 * step - 0.5 * step + 0.5 / (1 << level);
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    pixman_transform_scale(&t, nullptr, pixman_double_to_fixed(step), pixman_double_to_fixed(step));
    pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(x0), pixman_double_to_fixed(y0));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    auto draw = [&](const draw_weights* said) {
      draw_request r{};
      r.points = points.data();
      r.weights = weights.data();
      r.colours = colours.data();
      r.count = static_cast<std::int32_t>(points.size());
      r.same_weight = said;
      draw_pixel_data(nullptr, &s->entry, &r, nullptr);
    };
    auto ours = [&] { draw(&same); };
    auto from_arrays = [&] { draw(nullptr); };
    // What the point interface alone costs: each point's pixel computed
    // from its array and a colour written, no cell read.
    auto interface_only = [&] {
      const float pitch = kPitch;
      std::uint32_t* out = colours.data();
      const qz_point* in = points.data();
      for (std::size_t k = 0; k < points.size(); ++k)
        out[k] = static_cast<std::uint32_t>(static_cast<std::int32_t>(in[k].x * pitch) +
                                            static_cast<std::int32_t>(in[k].y * pitch)) |
                 (weights[k] < 0 ? 1u : 0u);
    };
    auto theirs = [&] {
      pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kOutW, kOutH);
    };
    // The frame's word gives the scan's picture cell for cell.
    from_arrays();
    const std::vector<std::uint32_t> by_arrays = colours;
    ours();
    if (colours != by_arrays) {
      std::fprintf(stderr, "%s: the draw with the weights said differs from the draw that scans them\n", v.name);
      s->status = 1;
    }
    theirs();
    // The two sides draw the same picture (colour order aside).
    int differ = 0;
    for (std::size_t k = 0; k < colours.size(); k += 97) {
      const std::uint32_t c = colours[k], p = target[k];
      const std::uint32_t as_x8 = ((c >> 2) & 0xFF) << 16 | ((c >> 12) & 0xFF) << 8 | ((c >> 22) & 0xFF);
      if (as_x8 != (p & 0xFFFFFF)) ++differ;
    }
    std::vector<double> our_runs, their_runs, bare_runs, their_bare_runs, array_runs, their_array_runs;
    keldar_bench::alternate_pairs(kPairs, ours, theirs, our_runs, their_runs);
    keldar_bench::alternate_pairs(kPairs, from_arrays, theirs, array_runs, their_array_runs);
    keldar_bench::alternate_pairs(kPairs, interface_only, theirs, bare_runs, their_bare_runs);
    const keldar_bench::Figures a = keldar_bench::figures(our_runs), b = keldar_bench::figures(their_runs);
    const keldar_bench::Figures bare = keldar_bench::figures(bare_runs);
    const keldar_bench::Figures arrays = keldar_bench::figures(array_runs), b2 = keldar_bench::figures(their_array_runs);
    const double rate = b.median / a.median;
    std::printf("%-28s draw_pixel_data %.2f [%.2f, %.2f]  pixman %.2f [%.2f, %.2f]  rate %.2f of pixman's (aim %.1f) %s; "
                "%d of %zu sampled cells differ\n",
                v.name, a.median, a.low, a.high, b.median, b.low, b.high, rate, kAim, rate >= kAim ? "met" : "MISSED",
                differ, colours.size() / 97 + 1);
    std::printf("%-28s scanning the weights (as a child request) %.2f [%.2f, %.2f]  pixman %.2f  rate %.2f\n", "",
                arrays.median, arrays.low, arrays.high, b2.median, b2.median / arrays.median);
    std::printf("%-28s the point arrays alone (read, one colour written a point) %.2f [%.2f, %.2f]\n", "", bare.median,
                bare.low, bare.high);
    if (rate < kAim) s->status = 1;
    pixman_image_unref(src);
    pixman_image_unref(dst);
  }
  s->done = true;
}

}  // namespace

int main() {
  bench_state s;
  platform::HeadlessLoop& event_loop = keldar_bench::loop();
  create_task(&run, &s, 3, "bench_raster_draw");
  event_loop.run_until([&] { return s.done; }, static_cast<platform::Nanos>(600e9));
  return s.done ? s.status : 1;
}
