// Filing 100,000 node rectangles into one query thread's radar matrix and
// answering 100,000 view look-ups (the nodes filed under the cells of the
// view's band), beside Boost.Geometry's rtree (quadratic<16>) holding the
// same boxes and answering the same windows. The sides run in alternating
// rounds, timed in CPU time; the best of each side is kept. Filing should
// reach the rtree's insertion rate and look-ups half its query rate.
#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar.h"
#include "viewer/radar/radar_matrix.h"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

constexpr int kNodes = 100000;
constexpr int kViews = 100000;
constexpr float kWorld = 100000;
constexpr float kViewSide = 2000;

using point = bg::model::point<float, 2, bg::cs::cartesian>;
using box = bg::model::box<point>;
using rtree = bgi::rtree<std::pair<box, int>, bgi::quadratic<16>>;

// The four floats must stay in this order with nothing between them, because the radar calls
// receive the address of x0 and are given no other part of the rectangle.
struct rect {
  float x0, y0, x1, y1;
};

// Input shared by both sides of the comparison. The seed is fixed and all values come from one
// generator, so adding or reordering a draw changes every value after it.
struct Data {
  std::vector<rect> nodes;
  std::vector<float> resos;
  std::vector<rect> views;
  std::vector<float> view_resos;
  Data() {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> where(0, kWorld);
    // Sides are drawn evenly in the logarithm, so 50 to 100 units is as likely as 200 to 400, and
    // small boxes are not swamped by large ones.
    std::uniform_real_distribution<float> log_side(std::log(50.0f), std::log(500.0f));
    for (int i = 0; i < kNodes; ++i) {
      const float w = std::exp(log_side(random)), h = std::exp(log_side(random));
      const float x = where(random), y = where(random);
      nodes.push_back({x, y, x + w, y + h});
      // A node's cells are a few times its size.
      resos.push_back(1000.0f / std::max(w, h));
    }
    std::uniform_real_distribution<float> view_reso(2.0f, 20.0f);
    for (int i = 0; i < kViews; ++i) {
      const float x = where(random), y = where(random);
      views.push_back({x, y, x + kViewSide, y + kViewSide * 0.75f});
      view_resos.push_back(view_reso(random));
    }
  }
};

// Built on the first call and kept until the process ends; main makes that call before the
// benchmarks start.
Data& data() {
  static Data* d = new Data;
  return *d;
}

// One radar with one query thread, used without the runtime: the
// operations below are the ones a caller runs under radar_lock.
struct Matrix {
  // The radar points at entry and entry at thread, both members of this same object, so a Matrix
  // must not be copied or moved once constructed.
  radar r;
  query_thread thread;
  radar_qt entry;
  std::vector<radar_crd> nodes;
  // The nodes are sized once here, so the addresses handed to the filing call stay put.
  Matrix() : nodes(kNodes) {
    thread.id = 1;
    thread.flags = kQueryActive;
    entry.thread = &thread;
    r.qt_list = &entry;
    r.win_rect[0] = r.win_rect[1] = 0;
    r.win_rect[2] = r.win_rect[3] = kWorld;
    r.win_reso = 1;
  }
  ~Matrix() {
    // The matrix stays null if nothing was filed, and then there is nothing to free.
    if (entry.matrix != nullptr) _free_radar_matrix(&r, entry.matrix);
  }
  void file_all() {
    const Data& d = data();
    for (int i = 0; i < kNodes; ++i) {
      nodes[i].reso = d.resos[i];
      _file_radar_node(&r, &entry, &nodes[i], &d.nodes[i].x0, d.resos[i]);
    }
  }
};

// One filled matrix serves every look-up round, so the cost of filing never enters the look-up
// figure.
Matrix& filed_matrix() {
  static Matrix* m = [] {
    auto* made = new Matrix;
    made->file_all();
    return made;
  }();
  return *m;
}

rtree& filled_rtree() {
  static rtree* t = [] {
    auto* made = new rtree;
    const Data& d = data();
    for (int i = 0; i < kNodes; ++i)
      made->insert({box(point(d.nodes[i].x0, d.nodes[i].y0), point(d.nodes[i].x1, d.nodes[i].y1)), i});
    return made;
  }();
  return *t;
}

void BM_RadarFile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration files into an empty matrix. Allocating the 100,000 nodes and tearing
    // everything down happen with the clock stopped, so only the filing is measured.
    auto m = std::make_unique<Matrix>();
    state.ResumeTiming();
    m->file_all();
    benchmark::DoNotOptimize(m->r.mtx_count);
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
  // This yields the items_per_second counter that RateReporter picks up; without it the benchmark
  // would leave no rate for main to compare.
  state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_RtreeInsert(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<rtree>();
    state.ResumeTiming();
    for (int i = 0; i < kNodes; ++i)
      t->insert({box(point(d.nodes[i].x0, d.nodes[i].y0), point(d.nodes[i].x1, d.nodes[i].y1)), i});
    benchmark::DoNotOptimize(t->size());
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_RadarLookup(benchmark::State& state) {
  Matrix& m = filed_matrix();
  const Data& d = data();
  long found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kViews; ++i) {
      rml* cells = _get_radar_matrix(&m.r, &m.entry, &d.views[i].x0, 0, d.view_resos[i]);
      for (rml* c = cells; c != nullptr; c = c->next)
        for (mtx_link* l = c->matrix->mtx_links; l != nullptr; l = l->next_in_matrix) ++found;
      // The returned list is the caller's to free, and freeing it is part of the timed look-up.
      _free_radar_matrix_list(cells);
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["found_per_view"] = static_cast<double>(found) / (static_cast<double>(state.iterations()) * kViews);
  state.SetItemsProcessed(state.iterations() * kViews);
}

void BM_RtreeQuery(benchmark::State& state) {
  rtree& t = filled_rtree();
  const Data& d = data();
  long found = 0;
  std::vector<std::pair<box, int>> out;
  for (auto _ : state) {
    for (int i = 0; i < kViews; ++i) {
      // Clearing keeps the capacity, so after the first few windows the results are stored without
      // reallocating.
      out.clear();
      // Resolution plays no part on this side: boxes of every size that meet the window are
      // returned. With sides averaging about 195 units, a 2000 by 1500 window meets roughly 2195 x
      // 1695 / 1e10 x 100,000, or about 37 boxes.
      t.query(bgi::intersects(box(point(d.views[i].x0, d.views[i].y0), point(d.views[i].x1, d.views[i].y1))),
              std::back_inserter(out));
      found += static_cast<long>(out.size());
    }
  }
  benchmark::DoNotOptimize(found);
  state.counters["found_per_view"] = static_cast<double>(found) / (static_cast<double>(state.iterations()) * kViews);
  state.SetItemsProcessed(state.iterations() * kViews);
}

BENCHMARK(BM_RadarFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtreeInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadarLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtreeQuery)->Unit(benchmark::kMillisecond);

// Highest rate seen for each benchmark, indexed as kNames; main reads 0 against 1 and 2 against 3,
// so the two arrays must keep the same order.
double g_best[4] = {};
const char* const kNames[4] = {"BM_RadarFile", "BM_RtreeInsert", "BM_RadarLookup", "BM_RtreeQuery"};

// Keeps the best rate of each benchmark across the rounds while still printing the usual console
// output.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto items = run.counters.find("items_per_second");
      // A run that carries no rate is left out of the best figures but is still printed.
      if (items == run.counters.end()) continue;
      for (int k = 0; k < 4; ++k)
        if (run.benchmark_name().find(kNames[k]) == 0) g_best[k] = std::max(g_best[k], double(items->second));
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  // All shared data is built before the first round, so no benchmark pays for it inside its
  // timing.
  data();
  filed_matrix();
  filled_rtree();
  // The anchored pattern selects one benchmark per call, so each round runs the four in kNames
  // order and a slow spell on the machine is less likely to hit one side alone.
  for (int round = 0; round < 3; ++round)
    for (const char* name : kNames) benchmark::RunSpecifiedBenchmarks(&reporter, std::string("^") + name + "$");
  benchmark::Shutdown();
  // Ratios above 1 mean the radar is faster: 3e6 nodes/s against 2e6 boxes/s gives 1.5.
  const double filing = g_best[0] / g_best[1], lookups = g_best[2] / g_best[3];
  std::printf("filing %.3g nodes/s, rtree insertion %.3g boxes/s: %.2fx\n", g_best[0], g_best[1], filing);
  std::printf("look-ups %.3g views/s, rtree queries %.3g windows/s: %.2fx\n", g_best[2], g_best[3], lookups);
  // Both limits are checked before returning, so one run reports both failures. Look-ups at 4e5
  // against 1e6 queries give 0.4 and fail, while exactly 0.5 passes.
  int status = 0;
  if (filing < 1.0) {
    std::printf("FAIL: filing is slower than the rtree's insertion\n");
    status = 1;
  }
  if (lookups < 0.5) {
    std::printf("FAIL: look-ups run at less than half the rtree's query rate\n");
    status = 1;
  }
  return status;
}
