// Filling every Natural Earth land polygon (holes included) at 800 x 600
// and 4096 x 2048 in plate carree: `padding` into colour cells beside
// cairo_fill (even-odd, no antialiasing) of the same integer vertices into
// an A8 surface (the aim), and into an ARGB32 surface, four bytes a pixel
// like the colour cells (the like-for-like figure: at 4096 x 2048 the
// stores of the cells themselves weigh). The pairs are registered
// alternately; run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
// to interleave them further. Aim: the fill at least at cairo's rate.
#include "viewer/vector/polygon.h"
#include "viewer/vector/trailer_polygons.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Land {
  vector_store store;
  bool loaded = false;

  Land() {
    init_vector_store(&store, kEmptyRect);
    std::string command = std::string("python3 ") + KELDAR_LAND_POLYGONS_SCRIPT + " stream " + KELDAR_NATURAL_EARTH_SHP;
    std::string stream;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buf[65536];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) stream.append(buf, n);
      pclose(pipe);
    }
    trailer_parse parse;
    loaded = !stream.empty() &&
             parse_trailer_stream(&store, reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), &parse);
    for (auto& [code, object] : store.codes) object->padding_color = object_color{0x3ff00000u, 1.0f, 0.0f};
  }
};

Land& land() {
  static Land instance;
  return instance;
}

// The rings of every polygon as the integer vertices the fill uses.
std::vector<std::vector<std::vector<int_point>>> integer_rings(const point_map& map) {
  std::vector<std::vector<std::vector<int_point>>> out;
  for (auto& [code, object] : land().store.codes) {
    out.emplace_back();
    out.back().emplace_back();
    for (const object_point* p = object->ring.next; p != &object->ring; p = p->next) {
      float x, y;
      map(p->x, p->y, &x, &y);
      out.back().back().push_back(qz2i_point(x, y));
      if (p->id & kRingEnd) out.back().emplace_back();
    }
  }
  return out;
}

void BM_Padding(benchmark::State& state) {
  if (!land().loaded) {
    state.SkipWithError("no land polygons");
    return;
  }
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const scale_map plate{w / 360.0f, w / 2.0f, -h / 180.0f, h / 2.0f};
  // Neither side clears its target between rounds: full-weight fills
  // overwrite what is there, so each round does the same work.
  std::vector<std::uint32_t> cells(std::size_t(w) * h, kNoColor);
  polygon_draw draw{};
  draw.block = {cells.data(), 0, 0, w, h, w};
  draw.map = scale_point_map(&plate);
  draw.mode = 1;
  for (auto _ : state) {
    for (auto& [code, object] : land().store.codes) padding(object, draw);
    benchmark::DoNotOptimize(cells.data());
  }
}

void cairo_fill_land(benchmark::State& state, cairo_format_t format) {
  if (!land().loaded) {
    state.SkipWithError("no land polygons");
    return;
  }
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const scale_map plate{w / 360.0f, w / 2.0f, -h / 180.0f, h / 2.0f};
  const auto polygons = integer_rings(scale_point_map(&plate));
  cairo_surface_t* surface = cairo_image_surface_create(format, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  for (auto _ : state) {
    for (const auto& rings : polygons) {
      for (const auto& ring : rings) {
        if (ring.empty()) continue;
        cairo_move_to(cr, ring[0].x, ring[0].y);
        for (std::size_t i = 1; i < ring.size(); ++i) cairo_line_to(cr, ring[i].x, ring[i].y);
        cairo_close_path(cr);
      }
      cairo_fill(cr);
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// The aim's reference: one byte a pixel.
void BM_CairoFill(benchmark::State& state) { cairo_fill_land(state, CAIRO_FORMAT_A8); }
// The like-for-like figure: four bytes a pixel, as the colour cells are.
void BM_CairoFillArgb32(benchmark::State& state) { cairo_fill_land(state, CAIRO_FORMAT_ARGB32); }

}  // namespace

BENCHMARK(BM_Padding)->Args({800, 600})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CairoFill)->Args({800, 600})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CairoFillArgb32)->Args({800, 600})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Padding)->Args({4096, 2048})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CairoFill)->Args({4096, 2048})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CairoFillArgb32)->Args({4096, 2048})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
