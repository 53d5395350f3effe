// A full redraw of an 800 x 600 frame over the Natural Earth countries
// (filled, outlined) after a move: the plane frame (longitude and latitude
// as plane coordinates, 2.2 cells a degree) and the orthographic globe
// frame (radius 250 cells about 137 E, 36 N). Each round moves the view
// (a 10-cell drag, back and forth), marks the whole layer dirty, lets the
// layer draw every block of its spiral through its resource's draw
// operation (which, as a vector resource, picks the polygons meeting the
// block's sample rectangles, projects them through the frame's chain and
// fills and outlines them) and composes the frame. The "RasterPath" runs
// draw the same with the layer counting as a raster, so that every cell's
// point is also converted into the resource's coordinates.
//
// Beside each, cairo fills (even-odd, no antialiasing) and strokes the same
// polygons, projected beforehand (plate carree for the plane, PROJ's
// proj_trans_generic for the globe, points behind the globe taken to its
// rim), into an 800 x 600 ARGB32 surface. Both sides paint the whole
// surface with sea first.
// The pairs are registered alternately; run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true. Aims: at least 60 full
// redraws a second for both frames, and at least half cairo's rate.
#include "bench/bench_runtime.h"
#include "tools/frame_start/frame_start.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/task.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/gesture/gestures.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/frame/view_step.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/resource/overlay/overlay.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/vector/polygon.h"
#include "viewer/vector/trailer_polygons.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr int kW = 800, kH = 600;
constexpr std::uint32_t kSea = 600u | 700u << 10 | 900u << 20;
constexpr std::uint32_t kLand = 520u | 520u << 10 | 260u << 20;
constexpr std::uint32_t kCoast = 80u | 120u << 10 | 400u << 20;

struct Countries {
  vector_store store;
  std::vector<vector_object*> objects;
  bool loaded = false;

  Countries() {
    init_vector_store(&store, kEmptyRect);
    const std::string command =
        std::string("python3 ") + KELDAR_LAND_POLYGONS_SCRIPT + " stream " + KELDAR_NATURAL_EARTH_SHP;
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
    for (auto& [code, object] : store.codes) {
      object->padding_color = object_color{kLand, 1.0f, 0.0f};
      object->line_color = object_color{kCoast, 1.0f, 0.0f};
      objects.push_back(object);
    }
  }
};

Countries& countries() {
  static Countries* c = new Countries();
  return *c;
}

// ---- The frame's side ----

struct block_map {
  mh* chain;
  float x0, y0;
};

float to_block(const void* context, float x, float y, float* ox, float* oy) {
  const auto* m = static_cast<const block_map*>(context);
  qz_point p{x, y};
  float w = 1;
  map_from_resource(m->chain, &p, &w, 1);
  *ox = p.x - m->x0;
  *oy = p.y - m->y0;
  return w < 0 ? -1.0f : w;
}

// The frames whose layer is made to convert every cell's point into the
// resource's coordinates, as a raster layer's is (the countries' draw does
// not use them).
std::vector<const resource_entry*>& raster_entries() {
  static auto* entries = new std::vector<const resource_entry*>;
  return *entries;
}

// The countries' resource: fills the block with sea, then every polygon
// (on the globe up to the horizon) whose box meets the block's sample rectangles
// (widened by a tenth, as the vector row does), or, where every cell's
// point was converted (the raster variants), the box of those points. At
// the globe's rim a block's sample points may miss part of what its cells
// show: there the first choice draws a few land cells fewer (61,023
// against 61,051).
int draw_countries(frame_context*, resource_entry* entry, draw_request* request, const resource_ops*) {
  if (request->colours == nullptr || request->rect == nullptr) return 0;
  std::fill(request->colours, request->colours + request->count, kSea);
  const int bw = static_cast<int>(request->rect[2] - request->rect[0]);
  const int bh = static_cast<int>(request->rect[3] - request->rect[1]);
  request->content |= kDrawPutSomething;
  int count = 0;
  qz_rect* rects = nullptr;
  const auto& raster = raster_entries();
  if (std::find(raster.begin(), raster.end(), entry) != raster.end() && request->points != nullptr) {
    // Cells are sampled at their corners: a margin of a cell or two.
    qz_rect box = kEmptyRect;
    for (int i = 0; i < request->count; ++i)
      if (request->weights[i] >= 0.0f) grow_box(&box, request->points[i].x, request->points[i].y);
    if (!rect_is_empty(box)) {
      const float mx = (box.x1 - box.x0) / std::max(1, bw) * 2 + 1e-3f, my = (box.y1 - box.y0) / std::max(1, bh) * 2 + 1e-3f;
      rects = static_cast<qz_rect*>(d_alloc(sizeof(qz_rect)));
      rects[0] = {box.x0 - mx, box.y0 - my, box.x1 + mx, box.y1 + my};
      count = 1;
    }
  } else {
    rects = get_surp_rect_rate(&count, &request->sample, 0.1f, nullptr);
  }
  block_map m{request->chain, request->rect[0], request->rect[1]};
  polygon_draw draw{};
  draw.block = cell_block{request->colours, 0, 0, bw, bh, bw};
  draw.map = point_map{&to_block, &m};
  draw.mode = 1;
  // On the globe, as the vector row draws: rings crossing the horizon are
  // filled up to it (the disc in the block's cells).
  horizon_circle globe{};
  if (request->frame != nullptr && request->frame->view.kind == kStepProjection) {
    globe = {kW / 2.0f - request->rect[0], kH / 2.0f - request->rect[1], globe_radius(request->frame)};
    draw.horizon = &globe;
  }
  for (vector_object* o : countries().objects) {
    bool meets = false;
    for (int k = 0; k < count && !meets; ++k)
      meets = !(o->box.x1 < rects[k].x0 || o->box.x0 > rects[k].x1 || o->box.y1 < rects[k].y0 || o->box.y0 > rects[k].y1);
    if (meets) draw_polygon2d(o, draw);
  }
  if (rects != nullptr) d_f_ree(rects);
  return 0;
}

// A vector resource with polygons, or (for the raster variants) one that
// counts as a raster.
int countries_check(resource_entry* entry, check_counters* counters, const resource_ops*) {
  const auto& raster = raster_entries();
  if (std::find(raster.begin(), raster.end(), entry) != raster.end()) {
    counters->count[kResourceLuster] += 1;
  } else {
    counters->count[kResourceVector] += 1;
    counters->content[kResourceVector] |= 1;
  }
  return 0;
}

struct Frame {
  daviri_flame* frame = nullptr;
  resource_entry entry{};
  overlay_entry overlay{nullptr, 1, &ovf_transparent, {}, 1.0f};
  std::vector<l_char> unit;
  std::int32_t id = 0;
};

// Runs body as a task and waits.
void in_task(const std::function<void()>& body) {
  platform::HeadlessLoop& event_loop = keldar_bench::loop();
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
      &run, 3, "bench_frames_redraw");
  event_loop.run_until([&] { return run.done; }, static_cast<platform::Nanos>(3600e9));
}

void start() {
  static bool started = false;
  if (started) return;
  started = true;
  in_task([] {
    static char program[] = "bench_frames_redraw";
    start_frame_tool(program);
    frame_qv_event = nullptr;
    // The bench's resources are made in memory: nothing to extend.
    frame_extension_loader = nullptr;
    resource_table[kResourceCoordinate].draw = &draw_countries;
    resource_table[kResourceCoordinate].check = &countries_check;
  });
}

Frame* open_world(bool globe, bool raster) {
  auto* f = new Frame;
  if (raster) raster_entries().push_back(&f->entry);
  const char* url = globe ? "http://bench/world-globe.crd" : "http://bench/world-plane.crd";
  std::vector<l_char> codes(url, url + std::strlen(url));
  codes.push_back(0);
  init_resource_entry(&f->entry, kResourceCoordinate, codes.data());
  // Made in memory: loaded and extended already.
  f->entry.flags |= kEntryLoadEnded | kEntryExtensionDone;
  f->entry.coordinate.geometry = globe ? 0x02000000u : 0x01000000u;
  const char* unit = "degree";
  f->unit.assign(unit, unit + std::strlen(unit));
  f->unit.push_back(0);
  f->entry.unit.unit = f->unit.data();
  f->entry.coordinate.overlay = &f->overlay;
  f->frame = wf_open();
  frame_status record;
  wf_init_status(&record);
  record.s.flags = kStatusWidth | kStatusHeight | kStatusOption;
  record.s.width = kW;
  record.s.height = kH;
  record.option = 1;
  wf_set_status(f->frame, &record);
  // The globe's radius is 250 cells: 250 / (180 / pi) cells a degree.
  const float resolution = globe ? static_cast<float>(250 * M_PI / 180) : 2.2f;
  new_win_flame(&f->id, f->frame, 1.0f, &f->entry, nullptr, 137, 36, 0, resolution);
  // The content check the frame's tasks make once the resource is loaded:
  // it tells the layer whether it holds a raster.
  wf_check_resource(f->frame);
  return f;
}

void full_redraw(Frame* f, int round) {
  daviri_flame* frame = f->frame;
  // A 10-cell drag, back and forth.
  const int dx = (round & 1) != 0 ? -10 : 10;
  wf_move(frame, kW / 2, kH / 2, kW / 2 + dx, kH / 2);
  win_flame_dirty(frame, f->id, nullptr, kLayerDirtyBits, 0);
  wf_lock(frame);
  win_flame* layer = _get_wf_ptr(frame, f->id);
  wf_unlock(frame);
  win_flame_redraw(frame, layer);
  daviri_plane plane;
  wf_lock(frame);
  set_redraw_rect(frame, (qz_rect{0, 0, float(kW), float(kH)}));
  wf_unlock(frame);
  wf_redraw(frame, &plane, 0, 0, kW, kH);
  benchmark::DoNotOptimize(plane.pixels.data());
  wf_free_plane(&plane);
}

void frame_side(benchmark::State& state, bool globe, bool raster) {
  start();
  if (!countries().loaded) {
    state.SkipWithError("no Natural Earth polygons");
    return;
  }
  in_task([&] {
    Frame* f = open_world(globe, raster);
    full_redraw(f, 0);
    int round = 1;
    for (auto _ : state) full_redraw(f, round++);
    // Odd rounds move the view back: counted there, the cells are those of
    // the same view whatever the number of rounds.
    if ((round & 1) != 0) full_redraw(f, round++);
    // What was drawn, beside cairo's count of the same.
    int land = 0;
    for (int k = 0; k < kW * kH; ++k) land += (f->frame->colours[k] & 0x3fffffffu) == kLand;
    state.counters["land_cells"] = land;
    state.counters["redraws_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    wf_close(f->frame);
  });
}

// ---- cairo's side ----

using ring = std::vector<std::pair<double, double>>;

// Where the orthographic globe (radius 250 about 137 E, 36 N) shows the
// direction of a point behind it: the point's own projection, which falls
// inside the disc, pushed out to the rim. A ring's hidden run so becomes
// a path along the horizon, as the frame draws it.
std::pair<double, double> onto_horizon(double lon, double lat) {
  const double l0 = 137 * M_PI / 180, p0 = 36 * M_PI / 180;
  const double x = std::cos(lat) * std::sin(lon - l0);
  const double y = std::cos(p0) * std::sin(lat) - std::sin(p0) * std::cos(lat) * std::cos(lon - l0);
  const double n = std::hypot(x, y);
  if (!(n > 0)) return {250, 0};
  return {250 * x / n, 250 * y / n};
}

// Every polygon as rings of surface coordinates. On the globe a polygon
// crossing the horizon is drawn up to it (its hidden points taken to the
// rim) and one wholly behind the globe is left out, as the frame's side
// draws them.
std::vector<std::vector<ring>> projected(bool globe) {
  std::vector<std::vector<ring>> out;
  PJ* pj = nullptr;
  if (globe) {
    // Points behind the globe are answered as errors, one line each.
    proj_log_level(PJ_DEFAULT_CTX, PJ_LOG_NONE);
    pj = proj_create(PJ_DEFAULT_CTX, "+proj=ortho +lat_0=36 +lon_0=137 +R=250");
  }
  for (vector_object* o : countries().objects) {
    std::vector<ring> rings(1);
    std::vector<double> xs, ys;
    // PROJ's projections take radians.
    const double k = globe ? M_PI / 180 : 1.0;
    for (const object_point* p = o->ring.next; p != &o->ring; p = p->next) {
      xs.push_back(p->x * k);
      ys.push_back(p->y * k);
    }
    bool shown = true;
    if (globe) {
      const std::vector<double> lons = xs, lats = ys;
      proj_trans_generic(pj, PJ_FWD, xs.data(), sizeof(double), xs.size(), ys.data(), sizeof(double), ys.size(),
                         nullptr, 0, 0, nullptr, 0, 0);
      shown = false;
      for (std::size_t i = 0; i < xs.size(); ++i) {
        if (std::isfinite(xs[i]) && std::fabs(xs[i]) < 1e20 && std::isfinite(ys[i]) && std::fabs(ys[i]) < 1e20) {
          shown = true;
          continue;
        }
        std::tie(xs[i], ys[i]) = onto_horizon(lons[i], lats[i]);
      }
    }
    if (!shown) continue;
    std::size_t i = 0;
    for (const object_point* p = o->ring.next; p != &o->ring; p = p->next, ++i) {
      const double x = globe ? kW / 2 + xs[i] : (xs[i] - 137) * 2.2 + kW / 2;
      const double y = globe ? kH / 2 - ys[i] : kH / 2 - (ys[i] - 36) * 2.2;
      rings.back().emplace_back(x, y);
      if (p->id & kRingEnd) rings.emplace_back();
    }
    out.push_back(std::move(rings));
  }
  if (pj != nullptr) proj_destroy(pj);
  return out;
}

void cairo_side(benchmark::State& state, bool globe) {
  start();
  if (!countries().loaded) {
    state.SkipWithError("no Natural Earth polygons");
    return;
  }
  const auto polygons = projected(globe);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_line_width(cr, 1.0);
  for (auto _ : state) {
    cairo_set_source_rgb(cr, 0.59, 0.68, 0.88);
    cairo_paint(cr);
    for (const auto& rings : polygons) {
      for (const ring& r : rings) {
        if (r.empty()) continue;
        cairo_move_to(cr, r[0].first, r[0].second);
        for (std::size_t i = 1; i < r.size(); ++i) cairo_line_to(cr, r[i].first, r[i].second);
        cairo_close_path(cr);
      }
      cairo_set_source_rgb(cr, 130 / 255.0, 130 / 255.0, 64 / 255.0);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0.08, 0.12, 0.39);
      cairo_stroke(cr);
    }
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  state.counters["redraws_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  int land = 0;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const std::uint32_t px = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
      land += (px & 0xffffffu) == (130u << 16 | 130u << 8 | 64u);
    }
  state.counters["land_cells"] = land;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void BM_FramePlane(benchmark::State& state) { frame_side(state, false, false); }
void BM_CairoPlane(benchmark::State& state) { cairo_side(state, false); }
void BM_FrameGlobe(benchmark::State& state) { frame_side(state, true, false); }
void BM_CairoGlobe(benchmark::State& state) { cairo_side(state, true); }
// The same frames with the layer converting every cell's point, as for a
// raster: the cost of that conversion, beside the figures above.
void BM_FramePlaneRasterPath(benchmark::State& state) { frame_side(state, false, true); }
void BM_FrameGlobeRasterPath(benchmark::State& state) { frame_side(state, true, true); }

}  // namespace

BENCHMARK(BM_FramePlane)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CairoPlane)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FrameGlobe)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_CairoGlobe)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FramePlaneRasterPath)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FrameGlobeRasterPath)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_MAIN();
