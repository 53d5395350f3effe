// Point conversions per second through a three-step mapping chain: a
// triangle-set map (a 20 x 20 grid of control points from a local plane in
// kilometres onto longitude and latitude, 722 triangles), a linear step
// (a datum shift in degrees) and the orthographic globe projection centred
// at 135 E, 35 N. Beside it, in the same run, PROJ converts the same
// points through its own three-step pipeline (affine shift, degrees to
// radians, orthographic projection) with proj_trans_generic.
//
// The points are a 100 x 100 scan of the map's area, in scan order (as
// drawing and sample points hand them over) and shuffled (the worst case
// for the triangle list's most-recently-used order). After the runs the
// chain's rate in scan order is checked against PROJ's.
#include "bench/bench_runtime.h"
#include "runtime/scheduler/task.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/maps/map.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#ifdef KELDAR_HAVE_PROJ
#include <proj.h>
#endif

namespace {

using keldar_bench::loop;

constexpr int kGrid = 20;  // control points per side
constexpr int kScan = 100; // points per side of the converted scan
constexpr float kCellKm = 100.0f;
constexpr double kShiftLon = 0.003, kShiftLat = -0.002;

std::vector<l_char> ltext(const std::string& text) {
  std::vector<l_char> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// Longitude and latitude of a plane point, the map's own smooth distortion.
qz_point lonlat_of(float x, float y) {
  return {128.0f + x / 100.0f + 0.02f * std::sin(y / 300.0f), 30.0f + y / 111.0f + 0.01f * std::cos(x / 400.0f)};
}

struct Fixture {
  resource_entry map;
  mh* chain = nullptr;
  std::vector<qz_point> scan;
  std::vector<qz_point> shuffled;

  Fixture() {
    init_map_locks();
    init_resource_entry(&map, kResourceMap, nullptr);
    for (int i = 0; i < kGrid; ++i)
      for (int j = 0; j < kGrid; ++j) {
        float x = i * kCellKm, y = j * kCellKm;
        map_add_point(&map, ltext(std::to_string(i * kGrid + j)).data(), {x, y}, lonlat_of(x, y));
      }
    auto id = [](int i, int j) { return ltext(std::to_string(i * kGrid + j)); };
    for (int i = 0; i + 1 < kGrid; ++i)
      for (int j = 0; j + 1 < kGrid; ++j) {
        map_add_triangle(&map, id(i, j).data(), id(i + 1, j).data(), id(i, j + 1).data());
        map_add_triangle(&map, id(i + 1, j).data(), id(i + 1, j + 1).data(), id(i, j + 1).data());
      }
    ln_param shift{{{static_cast<float>(kShiftLon), static_cast<float>(kShiftLat)}, 1, 0, 0, 1},
                   {{static_cast<float>(-kShiftLon), static_cast<float>(-kShiftLat)}, 1, 0, 0, 1},
                   1.0f,
                   1.0f};
    pp_param globe;
    set_pp_centre(&globe, std::numbers::pi_v<float> / 180.0f, 135.0f, 35.0f, kIdentityAffen);
    chain = cons_mh(&map, 0, new_mh_linear(shift, 0, new_mh_projection(globe, 0, nullptr)));
    float span = (kGrid - 1) * kCellKm;
    for (int j = 0; j < kScan; ++j)
      for (int i = 0; i < kScan; ++i) scan.push_back({span * (i + 0.5f) / kScan, span * (j + 0.5f) / kScan});
    shuffled = scan;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(35));
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

double g_chain_rate = 0, g_proj_rate = 0;

// Runs body as a task (the triangle kernel takes the map lock) and waits.
void in_task(const std::function<void()>& body) {
  platform::HeadlessLoop& event_loop = loop();
  struct Run {
    const std::function<void()>* body;
    bool done;
  } run{&body, false};
  create_task(
      [](void* argument) {
        auto* r = static_cast<Run*>(argument);
        (*r->body)();
        r->done = true;
      },
      &run, 3, "bench_maps");
  event_loop.run_until([&] { return run.done; }, static_cast<platform::Nanos>(3600e9));
}

void chain_rate(benchmark::State& state, bool scan_order) {
  in_task([&] {
    Fixture& f = fixture();
    const std::vector<qz_point>& input = scan_order ? f.scan : f.shuffled;
    std::vector<qz_point> points(input.size());
    std::vector<float> resolutions(input.size());
    for (auto _ : state) {
      std::copy(input.begin(), input.end(), points.begin());
      std::fill(resolutions.begin(), resolutions.end(), 1.0f);
      map_from_flame(f.chain, points.data(), resolutions.data(), static_cast<int>(points.size()));
      benchmark::DoNotOptimize(points.data());
    }
    int mapped = 0;
    for (float r : resolutions) mapped += r >= 0 ? 1 : 0;
    state.counters["mapped"] = mapped;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
  });
}

void BM_ChainScanOrder(benchmark::State& state) { chain_rate(state, true); }
void BM_ChainShuffled(benchmark::State& state) { chain_rate(state, false); }
BENCHMARK(BM_ChainScanOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainShuffled)->Unit(benchmark::kMicrosecond);

#ifdef KELDAR_HAVE_PROJ
void BM_ProjPipeline(benchmark::State& state) {
  Fixture& f = fixture();
  PJ_CONTEXT* context = proj_context_create();
  std::string definition = "+proj=pipeline +step +proj=affine +xoff=" + std::to_string(kShiftLon) +
                           " +yoff=" + std::to_string(kShiftLat) +
                           " +step +proj=unitconvert +xy_in=deg +xy_out=rad"
                           " +step +proj=ortho +lat_0=35 +lon_0=135 +R=1";
  PJ* pipeline = proj_create(context, definition.c_str());
  if (pipeline == nullptr) {
    state.SkipWithError("PROJ cannot make the pipeline");
    proj_context_destroy(context);
    return;
  }
  // The same points in longitude and latitude, as the triangle map gives
  // them to the linear step.
  std::vector<double> lon0, lat0;
  {
    std::vector<qz_point> p = f.scan;
    std::vector<float> r(p.size(), 1.0f);
    in_task([&] { map_conv_forward(&f.map, p.data(), r.data(), static_cast<int>(p.size())); });
    for (const qz_point& q : p) {
      lon0.push_back(q.x);
      lat0.push_back(q.y);
    }
  }
  std::vector<double> lon(lon0.size()), lat(lat0.size());
  for (auto _ : state) {
    std::copy(lon0.begin(), lon0.end(), lon.begin());
    std::copy(lat0.begin(), lat0.end(), lat.begin());
    proj_trans_generic(pipeline, PJ_FWD, lon.data(), sizeof(double), lon.size(), lat.data(), sizeof(double),
                       lat.size(), nullptr, 0, 0, nullptr, 0, 0);
    benchmark::DoNotOptimize(lon.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lon0.size()));
  proj_destroy(pipeline);
  proj_context_destroy(context);
}
BENCHMARK(BM_ProjPipeline)->Unit(benchmark::kMicrosecond);
#endif

// Keeps the items-per-second figures of the runs it sees.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto items = run.counters.find("items_per_second");
      if (items == run.counters.end()) continue;
      std::string name = run.benchmark_name();
      if (name.find("BM_ChainScanOrder") == 0) g_chain_rate = items->second;
      if (name.find("BM_ProjPipeline") == 0) g_proj_rate = items->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_chain_rate <= 0 || g_proj_rate <= 0) return 0;
  std::printf("chain %.3g points/s, PROJ pipeline %.3g points/s: %.2fx PROJ's rate\n", g_chain_rate, g_proj_rate,
              g_chain_rate / g_proj_rate);
  if (g_chain_rate < g_proj_rate) {
    std::printf("FAIL: the chain converts points more slowly than PROJ\n");
    return 1;
  }
  return 0;
}
