// The redraw of a fully dirty 800 x 600 frame with three layers (opacity
// 1, 0.5 and 0.5) beside pixman composing three 800 x 600 a8r8g8b8
// pictures OVER one another with the same constant opacities. The two run
// in alternating rounds; the redraw should reach 0.7 times pixman's rate.
#include "viewer/frame/frame.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"

#include "viewer/resource/overlay/overlay.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Composes the same three random pictures in two ways and turns the two speeds into an exit code.
// Scene builds each picture once in the frame's cell format and once in pixman's, and both
// benchmarks draw from the one instance scene() hands out. RateReporter takes their cells per
// second out of the results and keeps the best of each side, from which main forms the ratio after
// the last round.
constexpr int kW = 800, kH = 600;
constexpr float kOpacity[3] = {1.0f, 0.5f, 0.5f};

// The frame, layers and resources point at the scene's own members and vector buffers, so a Scene
// must stay where it was built: a copy would still point into the first one, and growing a vector
// would leave a stale pointer.
struct Scene {
  daviri_flame frame{};
  win_flame layers[3]{};
  resource_entry resources[3]{};
  overlay_entry overlays[3]{};
  std::vector<std::uint32_t> planes[3];
  std::vector<std::uint8_t> dirty;
  std::vector<std::uint32_t> colours;
  // The same pictures for pixman: a8r8g8b8, opaque.
  std::vector<std::uint32_t> argb[3];
  std::vector<std::uint32_t> target;

  Scene() {
    std::mt19937 random(7);
    dirty.assign(kW * kH, 1);
    colours.assign(kW * kH, kCellNone);
    target.assign(kW * kH, 0);
    frame.width = kW;
    frame.height = kH;
    frame.seq = 1;
    frame.dirty = dirty.data();
    frame.colours = colours.data();
    for (int i = 0; i < 3; ++i) {
      planes[i].resize(kW * kH);
      argb[i].resize(kW * kH);
      for (int c = 0; c < kW * kH; ++c) {
        const std::uint32_t r = random() & 0xff, g = random() & 0xff, b = random() & 0xff;
        // A cell holds three ten-bit channels, r lowest, so each eight-bit value is scaled by four
        // into its field: r = 255 becomes 1020 in bits 0 to 9, and g << 12 is g * 4 moved up to
        // bit 10.
        planes[i][c] = r << 2 | g << 12 | b << 22;
        argb[i][c] = 0xff000000u | r << 16 | g << 8 | b;
      }
      overlays[i] = overlay_entry{nullptr, 1, &ovf_transparent, {}, kOpacity[i]};
      resources[i].type = kResourceCoordinate;
      resources[i].coordinate.overlay = &overlays[i];
      layers[i].id = i + 1;
      layers[i].type = &std_e2d;
      layers[i].resource = &resources[i];
      layers[i].pixels = planes[i].data();
      layers[i].next = i < 2 ? &layers[i + 1] : nullptr;
    }
    frame.layers = &layers[0];
    frame.base = &layers[0];
  }
};

Scene& scene() {
  static Scene* s = new Scene;
  return *s;
}

double g_redraw_rate = 0, g_pixman_rate = 0;

void BM_FrameRedraw(benchmark::State& state) {
  Scene& s = scene();
  daviri_plane plane;
  for (auto _ : state) {
    // Marks and rectangle are set anew inside the timed loop, so that each redraw finds the whole
    // frame dirty whatever the one before left.
    std::memset(s.dirty.data(), 1, s.dirty.size());
    s.frame.rx0 = s.frame.ry0 = 0;
    s.frame.rx1 = kW;
    s.frame.ry1 = kH;
    benchmark::DoNotOptimize(__wf_redraw(&s.frame, &plane, 0, 0, kW, kH));
  }
  // Both sides count 480,000 cells an iteration, which makes their rates comparable: 2 ms a frame
  // is 240 million cells/s.
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_PixmanOver(benchmark::State& state) {
  Scene& s = scene();
  pixman_image_t* target = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, s.target.data(), kW * 4);
  pixman_image_t* sources[3];
  pixman_image_t* masks[3];
  for (int i = 0; i < 3; ++i) {
    sources[i] = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, s.argb[i].data(), kW * 4);
    // pixman's colour channels have 16 bits: 0.5 * 65535 is cut to 32767.
    const pixman_color_t alpha{0, 0, 0, static_cast<std::uint16_t>(kOpacity[i] * 0xffff)};
    masks[i] = pixman_image_create_solid_fill(&alpha);
  }
  std::vector<std::uint32_t> out(kW * kH);
  for (auto _ : state) {
    // The target needs no clearing between iterations: the first picture is opaque and goes in
    // without a mask, so it replaces all that the last iteration left.
    for (int i = 0; i < 3; ++i)
      pixman_image_composite32(PIXMAN_OP_OVER, sources[i], kOpacity[i] >= 1.0f ? nullptr : masks[i], target, 0, 0, 0, 0,
                               0, 0, kW, kH);
    // The redraw hands out a copy of what it composed: so does this side.
    std::memcpy(out.data(), s.target.data(), out.size() * 4);
    benchmark::DoNotOptimize(out.data());
  }
  for (int i = 0; i < 3; ++i) {
    pixman_image_unref(sources[i]);
    pixman_image_unref(masks[i]);
  }
  pixman_image_unref(target);
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

BENCHMARK(BM_FrameRedraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanOver)->Unit(benchmark::kMillisecond);

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto items = run.counters.find("items_per_second");
      if (items == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      // Matched as a prefix, since the library may append options to a benchmark's name.
      if (name.find("BM_FrameRedraw") == 0) g_redraw_rate = std::max(g_redraw_rate, double(items->second));
      if (name.find("BM_PixmanOver") == 0) g_pixman_rate = std::max(g_pixman_rate, double(items->second));
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  // Alternating rounds, the best of each side kept.
  for (int round = 0; round < 3; ++round) {
    benchmark::RunSpecifiedBenchmarks(&reporter, "BM_FrameRedraw");
    benchmark::RunSpecifiedBenchmarks(&reporter, "BM_PixmanOver");
  }
  benchmark::Shutdown();
  if (g_redraw_rate <= 0 || g_pixman_rate <= 0) return 0;
  const double ratio = g_redraw_rate / g_pixman_rate;
  std::printf("redraw %.3g cells/s, pixman OVER %.3g cells/s: %.2fx pixman's rate\n", g_redraw_rate, g_pixman_rate,
              ratio);
  if (ratio < 0.7) {
    std::printf("FAIL: the redraw composes at less than 0.7 times pixman's rate\n");
    return 1;
  }
  return 0;
}
