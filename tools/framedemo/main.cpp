// framedemo: opens a frame over coordinate systems loaded from a data
// server, draws a checkerboard in each layer's own coordinates and writes
// the composed frame as a PNG picture at every redraw event.
//
//   framedemo --server qnp://127.0.0.1:P --base /world/world.crd
//             --layer /japan/jp-tm.crd@0.5 --size 800x600 --out DIR
//
// Further options: --centre X,Y and --resolution S (the view in the base's
// coordinates, cells per base unit), --cells N (print N cells of the frame
// with the base coordinates the view step gives and each layer's
// coordinates through its chain), --grid-base and --grid-layer (the
// checkerboard squares in base and layer units), --vectors (the base's
// children drawn by the frame through the coordinate row instead of its
// checkerboard: polygons, shorelines and marks), --plate (the base's own
// coordinates shown linearly, longitude and latitude as plate carree for
// an angular base, instead of the globe; centre 0,0 and the whole width
// over 360 units unless --centre and --resolution say otherwise),
// --labels (with --vectors: the on-map labels the draw pass places for
// the marks and polygons, from their information, laid out by the text
// engine from the on-map resolution up),
// --click LON,LAT (with --vectors, repeatable: the objects at the base
// point found by the demo, their information cards and the answer
// printed); a script's click-at steps click through the frame itself.
#include "tools/framedemo/city_labels.h"
#include "tools/framedemo/clicks.h"
#include "tools/framedemo/png_out.h"
#include "tools/framedemo/query_option.h"
#include "tools/framedemo/raster_option.h"
#include "tools/framedemo/script.h"
#include "tools/framedemo/tiles_option.h"
#include "tools/framedemo/vector_children.h"
#include "tools/frame_start/frame_start.h"
#include "tools/tool_args.h"

#include "app/application.h"
#include "builtins/session/session_switch.h"
#include "host/log/log_system.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "platform/event_loop.h"
#include "runtime/scheduler/task.h"
#include "viewer/frame/coordinate/picture_fetch.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/radar/radar.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/overlay/overlay.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/routing/routing.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct layer_option {
  std::string path;
  float opacity = 1.0f;
};

struct options {
  std::string server;
  std::string base;
  std::vector<layer_option> layers;
  std::string raster;  // a raster resource shown over the base
  std::string cache;   // the disk-cache folder, or none
  int width = 800, height = 600;
  std::string out;
  float cx = 137, cy = 36;
  float resolution = 30;
  int cells = 0;
  std::vector<qz_point> at;  // base points whose cells are printed
  double grid_base = 10, grid_layer = 100000;
  bool vectors = false;
  bool tiles = false;
  bool labels = false;
  std::vector<qz_point> clicks;  // base points clicked, in order
  std::string script;
  std::string query, query_script;  // --query: the radar finds the map
  std::string log;                   // --log FILE: the program's own log lines
  bool plate = false;
  int soak = 0;  // seconds of laps of the script (with --tiles)
  bool step_times = false;  // each step's first and last redraw, in ms
  bool centre_given = false, resolution_given = false;
};

struct demo {
  options o;
  int status = 1;
  bool finished = false;
  daviri_flame* frame = nullptr;
  std::vector<std::uint32_t> image;
  int pictures = 0;
  std::vector<std::int32_t> sequences;
  resource_entry* base = nullptr;
  std::vector<resource_entry*> shown;
  std::vector<std::int32_t> ids;
  std::map<std::int32_t, int> draws;  // draw requests by layer id
  std::vector<overlay_entry> overlays;
  std::vector<resource_entry*> vector_children;
  gesture_script gestures;
  // --step-times: when the step began and its first and last redraw.
  std::chrono::steady_clock::time_point step_start{};
  double first_redraw_ms = -1, last_redraw_ms = -1;
  int steps_timed = 0;
  // With --tiles: the first redraw composed after the first tile reply of
  // the step reached the resource (its tiles are in that picture), and
  // the loader's counts when the step began.
  double first_tiles_ms = -1;
  long long requests_at_start = 0, applied_at_start = 0;
  // With --step-times the redraw pictures wait here until the step's times
  // are taken: writing one (tens of ms) on the event loop would hold the
  // draws up and count in the step's redraw times.
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> pending_pictures;
};

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

demo* g_demo = nullptr;

std::vector<l_char> ltext(const std::string& text) {
  std::vector<l_char> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

int usage(const char* message) {
  std::fprintf(stderr, "framedemo: %s\n", message);
  std::fprintf(stderr,
               "usage: framedemo --server qnp://HOST:PORT --base PATH [--layer PATH[@OPACITY]]... --size WxH --out DIR\n"
               "       [--centre X,Y] [--resolution S] [--cells N] [--grid-base U] [--grid-layer U] [--vectors [--labels] [--click LON,LAT]...]\n"
               "       [--plate] [--script FILE [--step-times]] [--tiles [--soak SECONDS]] [--raster PATH [--cache DIR]]\n"
               "       framedemo --server qnp://HOST:PORT --query TEXT [--query-script FILE] [--cache DIR] [--log FILE] --size WxH --out DIR\n");
  return 2;
}

bool parse(int argc, char** argv, options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--vectors") {
      o->vectors = true;
      continue;
    }
    if (a == "--step-times") {
      o->step_times = true;
      continue;
    }
    if (a == "--tiles") {
      o->tiles = o->vectors = true;
      continue;
    }
    if (a == "--labels" || a == "--plate") {
      (a == "--labels" ? o->labels : o->plate) = true;
      continue;
    }
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (v == nullptr) return false;
    ++i;
    if (a == "--server") {
      o->server = v;
    } else if (a == "--base") {
      o->base = v;
    } else if (a == "--layer") {
      layer_option l;
      std::string text = v;
      const std::size_t at = text.rfind('@');
      l.path = text.substr(0, at);
      double opacity = 1;
      if (at != std::string::npos && !parse_number_argument(text.substr(at + 1).c_str(), 0, 1, &opacity)) return false;
      l.opacity = static_cast<float>(opacity);
      o->layers.push_back(l);
    } else if (a == "--size") {
      int w = 0, h = 0;
      char tail = 0;
      if (std::sscanf(v, "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 || w > kFrameMaxSide || h > kFrameMaxSide)
        return false;
      o->width = w;
      o->height = h;
    } else if (a == "--cache") {
      o->cache = v;
    } else if (a == "--raster") {
      o->raster = v;
    } else if (a == "--out") {
      o->out = v;
    } else if (a == "--centre") {
      char tail = 0;
      if (std::sscanf(v, "%f,%f%c", &o->cx, &o->cy, &tail) != 2) return false;
      o->centre_given = true;
    } else if (a == "--resolution") {
      double s = 0;
      if (!parse_number_argument(v, 1e-12, 1e12, &s)) return false;
      o->resolution = static_cast<float>(s);
      o->resolution_given = true;
    } else if (a == "--cells") {
      std::int64_t n = 0;
      if (!parse_integer_argument(v, 0, 10000, &n)) return false;
      o->cells = static_cast<int>(n);
    } else if (a == "--at") {
      qz_point p{};
      char tail = 0;
      if (std::sscanf(v, "%f,%f%c", &p.x, &p.y, &tail) != 2) return false;
      o->at.push_back(p);
    } else if (a == "--click") {
      qz_point p{};
      char tail = 0;
      if (std::sscanf(v, "%f,%f%c", &p.x, &p.y, &tail) != 2) return false;
      o->clicks.push_back(p);
    } else if (a == "--grid-base") {
      if (!parse_number_argument(v, 1e-12, 1e12, &o->grid_base)) return false;
    } else if (a == "--script") {
      o->script = v;
    } else if (a == "--query") {
      o->query = v;
      o->vectors = true;
    } else if (a == "--query-script") {
      o->query_script = v;
    } else if (a == "--log") {
      o->log = v;
    } else if (a == "--soak") {
      double seconds = 0;
      if (!parse_number_argument(v, 1, 86400, &seconds)) return false;
      o->soak = static_cast<int>(seconds);
    } else if (a == "--grid-layer") {
      if (!parse_number_argument(v, 1e-12, 1e12, &o->grid_layer)) return false;
    } else {
      return false;
    }
  }
  if (!o->query.empty()) return !o->server.empty() && !o->out.empty();
  return !o->server.empty() && !o->base.empty() && !o->out.empty();
}

// The demo's own drawing: a checkerboard of squares of `grid` units in the
// resource's coordinates, two colours per resource.
std::uint32_t cell_of(int r, int g, int b) {
  return static_cast<std::uint32_t>(r) << 2 | static_cast<std::uint32_t>(g) << 12 | static_cast<std::uint32_t>(b) << 22;
}

int demo_draw(frame_context*, resource_entry* entry, draw_request* request, const resource_ops*) {
  demo* d = g_demo;
  ++d->draws[request->layer_id];
  if (request->colours == nullptr || request->points == nullptr) return 0;
  const bool is_base = entry == d->base;
  const double grid = is_base ? d->o.grid_base : d->o.grid_layer;
  const std::uint32_t dark = is_base ? cell_of(30, 60, 140) : cell_of(220, 40, 40);
  const std::uint32_t light = is_base ? cell_of(200, 220, 250) : cell_of(250, 230, 60);
  bool put = false;
  for (int i = 0; i < request->count; ++i) {
    if (!(request->weights[i] >= 0.0f)) continue;
    const qz_point p = request->points[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    // The plane layer stays within its coordinate system's own rectangle.
    if (!is_base && entry->minrect.x0 <= entry->minrect.x1 &&
        (p.x < entry->minrect.x0 || p.x > entry->minrect.x1 || p.y < entry->minrect.y0 || p.y > entry->minrect.y1))
      continue;
    const long ix = static_cast<long>(std::floor(p.x / grid)), iy = static_cast<long>(std::floor(p.y / grid));
    request->colours[i] = ((ix + iy) & 1) != 0 ? dark : light;
    put = true;
  }
  if (put) request->content |= kDrawPutSomething;
  return 0;
}

int demo_check(resource_entry*, check_counters* counters, const resource_ops*) {
  // The checkerboard counts as raster content: layers stay plane layers.
  counters->count[kResourceLuster] += 1;
  return 0;
}

void on_event(daviri_flame* frame, int kind, void* data, std::intptr_t) {
  demo* d = g_demo;
  if (kind == 3) {
    print_click_answer(data);
    return;
  }
  if (kind != 1) return;
  daviri_plane plane;
  const std::int32_t seq = wf_redraw(frame, &plane, 0, 0, d->o.width, d->o.height);
  if (seq == 0) return;
  if (d->steps_timed > 0) {
    d->last_redraw_ms = ms_since(d->step_start);
    if (d->first_redraw_ms < 0) d->first_redraw_ms = d->last_redraw_ms;
    if (d->o.tiles && d->first_tiles_ms < 0 && tile_replies_applied() > d->applied_at_start)
      d->first_tiles_ms = d->last_redraw_ms;
  }
  const int w = plane.x1 - plane.x0;
  for (int y = plane.y0; y < plane.y1; ++y)
    std::memcpy(&d->image[static_cast<std::size_t>(y) * d->o.width + plane.x0],
                &plane.pixels[static_cast<std::size_t>(y - plane.y0) * w], static_cast<std::size_t>(w) * 4);
  wf_free_plane(&plane);
  d->sequences.push_back(seq);
  char name[64];
  std::snprintf(name, sizeof name, "/redraw-%04d.png", ++d->pictures);
  if (d->o.step_times && d->steps_timed > 0) {
    d->pending_pictures.emplace_back(d->o.out + name, d->image);
    std::printf("redraw %d: sequence %d, rectangle (%d %d %d %d)\n", d->pictures, seq, plane.x0, plane.y0, plane.x1,
                plane.y1);
    return;
  }
  const bool ok = write_png(d->o.out + name, d->image.data(), d->o.width, d->o.height);
  std::printf("redraw %d: sequence %d, rectangle (%d %d %d %d)%s\n", d->pictures, seq, plane.x0, plane.y0, plane.x1,
              plane.y1, ok ? "" : " (not written)");
}

// The redraw pictures kept while a step was timed.
void write_pending_pictures(demo* d) {
  for (const auto& [path, cells] : d->pending_pictures)
    if (!write_png(path, cells.data(), d->o.width, d->o.height)) std::printf("%s could not be written\n", path.c_str());
  d->pending_pictures.clear();
}

resource_entry* load(int session, const std::string& server, const std::string& path) {
  url_t url{};
  if (get_url2(&url, ltext(server + path).data()) != 0) return nullptr;
  resource_entry* entry = load_resource(session, &url, 0);
  free_url(&url);
  return entry;
}

void print_cells(demo* d, const std::vector<mh*>& chains) {
  std::vector<qz_point> cells;
  for (int i = 0; i < d->o.cells; ++i) {
    // Five to a row, spread over the middle fifth of the frame.
    const float x = static_cast<float>(d->o.width) * (0.4f + 0.2f * static_cast<float>(i % 5) / 4.0f);
    const float y = static_cast<float>(d->o.height) *
                    (0.4f + 0.2f * static_cast<float>(i / 5) / std::max(1.0f, static_cast<float>((d->o.cells - 1) / 5)));
    cells.push_back({x, y});
  }
  // The cells that show the given base points.
  for (qz_point p : d->o.at) {
    float w = 1;
    wf_lock(d->frame);
    map_from_resource(&d->frame->view, &p, &w, 1);
    wf_unlock(d->frame);
    if (w >= 0) cells.push_back(p);
  }
  for (const qz_point& cell : cells) {
    const float x = cell.x, y = cell.y;
    qz_point base{x, y};
    float w = 1;
    wf_lock(d->frame);
    map_from_flame(&d->frame->view, &base, &w, 1);
    wf_unlock(d->frame);
    std::printf("cell %.4f %.4f base %.9g %.9g", x, y, base.x, base.y);
    for (mh* chain : chains) {
      qz_point p = base;
      float pw = w;
      map_from_flame(chain, &p, &pw, 1);
      if (pw >= 0)
        std::printf(" layer %.6f %.6f", p.x, p.y);
      else
        std::printf(" layer - -");
    }
    std::printf("\n");
  }
}

// Until the frame's load tasks have drawn everything and the last redraw
// is composed.
void wait_drawn(demo* d) {
  if (d->o.step_times) {
    // The gesture has just been given: its redraws count from here.
    d->step_start = std::chrono::steady_clock::now();
    d->first_redraw_ms = d->last_redraw_ms = d->first_tiles_ms = -1;
    if (d->o.tiles) {
      d->requests_at_start = tile_requests_sent();
      d->applied_at_start = tile_replies_applied();
    }
    ++d->steps_timed;
  }
  int quiet = 0;
  int load_tasks = 0, wakes = 0;
  bool redraw_pending = false, tiles_busy = false, raster_busy = false;
  for (int second = 0; second < 120 && quiet < 2; ++second) {
    sleep_sec(1);
    wf_lock(d->frame);
    load_tasks = d->frame->load_tasks;
    wakes = d->frame->wake_count;
    redraw_pending = d->frame->rx0 < d->frame->rx1 && d->frame->ry0 < d->frame->ry1;
    wf_unlock(d->frame);
    tiles_busy = d->o.tiles && tile_loading_busy();
    raster_busy = !d->o.raster.empty() && raster_loading_busy();
    const bool busy = load_tasks > 0 || wakes > 0 || redraw_pending || tiles_busy || raster_busy;
    quiet = busy ? 0 : quiet + 1;
  }
  // A view that never settles is worth telling: what was still busy.
  if (quiet < 2)
    std::fprintf(stderr, "framedemo: the view did not settle in 120 s (load tasks %d, wakes %d, redraw %d, tiles %d, raster %d)\n",
                 load_tasks, wakes, redraw_pending, tiles_busy, raster_busy);
  if (d->o.step_times && d->o.tiles) {
    // -1: tiles were asked for and none arrived; a view that asked for
    // none drew from the tiles it held (0 requests).
    std::printf("step-time %d: first redraw %.1f ms, first tiles %.1f ms (%lld requests), last redraw %.1f ms, "
                "pyramid level %s\n",
                d->steps_timed, d->first_redraw_ms, d->first_tiles_ms, tile_requests_sent() - d->requests_at_start,
                d->last_redraw_ms, pyramid_levels_drawn().c_str());
  } else if (d->o.step_times) {
    std::printf("step-time %d: first redraw %.1f ms, last redraw %.1f ms\n", d->steps_timed, d->first_redraw_ms,
                d->last_redraw_ms);
  }
  write_pending_pictures(d);
}

int run_script(demo* d) {
  script_target target{d->frame, d->o.server, d->o.out,
                       [d](int w, int h) {
                         d->o.width = w;
                         d->o.height = h;
                         d->image.assign(static_cast<std::size_t>(w) * h, 0x40000000u);
                       },
                       [d] { wait_drawn(d); },
                       script_clicks_at(d->gestures) ? std::function<int()>(&click_answers) : nullptr};
  if (d->o.soak <= 0 || !d->o.tiles) return run_gesture_script(d->gestures, target);
  start_soak();
  const auto start = std::chrono::steady_clock::now();
  int status = 0, laps = 0;
  while (status == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(d->o.soak)) {
    status = run_gesture_script(d->gestures, target);
    ++laps;
  }
  stop_soak();
  std::printf("soak: %d laps of the script\n", laps);
  return status;
}

// --query: a frame without a base whose radar finds the map for the query.
void run_query(demo* d) {
  // Every entry of the log (the radar's own reports among them) is saved
  // in one file, without rotation.
  if (!d->o.log.empty()) set_log_path(d->o.log, 0, 1);
  init_radar();
  d->image.assign(static_cast<std::size_t>(d->o.width) * d->o.height, 0x40000000u);
  d->frame = wf_open();
  frame_status record;
  wf_init_status(&record);
  record.s.flags = kStatusWidth | kStatusHeight | kStatusCallback | kStatusOption;
  record.s.width = d->o.width;
  record.s.height = d->o.height;
  record.callback = &on_event;
  record.option = 1;
  if (wf_set_status(d->frame, &record) <= 0 || d->frame->radar == nullptr) {
    std::fprintf(stderr, "framedemo: the frame refused its size or has no radar\n");
    d->finished = true;
    return;
  }
  query_run q{d->frame, d->o.server, d->o.out, d->o.query, d->o.query_script, d->o.cache, [d] { wait_drawn(d); },
              [d](const std::string& path) { return write_png(path, d->image.data(), d->o.width, d->o.height); }};
  const int status = run_query_script(q);
  wf_close(d->frame);
  d->status = status == 0 && d->pictures > 0 ? 0 : 1;
  drain_log();
  d->finished = true;
}

void run(void* argument) {
  demo* d = static_cast<demo*>(argument);
  static char prog[] = "framedemo";
  start_frame_tool(prog);
  frame_qv_event = nullptr;
  if (d->o.tiles) start_tile_loading();
  if (!d->o.raster.empty()) start_raster_row();
  // A query run sets up the caches of its own radar (see query_option).
  if (!d->o.cache.empty() && d->o.query.empty()) use_cache_folder(d->o.cache.c_str());
  if (d->o.labels) start_city_labels();
  if (!d->o.clicks.empty() || script_clicks_at(d->gestures)) start_clicks();
  // With --vectors the frame draws the base through the coordinate row
  // start_frame_tool installed; otherwise every system is a checkerboard.
  if (!d->o.vectors) {
    resource_table[kResourceCoordinate].draw = &demo_draw;
    resource_table[kResourceCoordinate].check = &demo_check;
  }
  if (!d->o.query.empty()) {
    run_query(d);
    return;
  }
  const int session = open_session(1);
  d->base = load(session, d->o.server, d->o.base);
  if (d->base == nullptr || d->base->type != kResourceCoordinate) {
    std::fprintf(stderr, "framedemo: %s%s is not a coordinate system that loads\n", d->o.server.c_str(), d->o.base.c_str());
    d->finished = true;
    return;
  }
  prepare_script_base(d->gestures, d->base);
  // The labels and clicks look at the vector children themselves.
  if (d->o.vectors && (d->o.labels || !d->o.clicks.empty()))
    std::printf("vector children of %s: %d\n", d->o.base.c_str(), load_vector_children(session, d->base, &d->vector_children));
  if (d->o.plate) {
    // The base's own coordinates, linearly: a plane kind word with the
    // axis bits kept.
    d->base->coordinate.geometry = (d->base->coordinate.geometry & 0x00ffffffu) | 0x01000000u;
    if (!d->o.centre_given) d->o.cx = d->o.cy = 0;
    if (!d->o.resolution_given) d->o.resolution = static_cast<float>(d->o.width) / 360.0f;
  }
  std::vector<mh*> chains;
  for (const layer_option& l : d->o.layers) {
    resource_entry* entry = load(session, d->o.server, l.path);
    if (entry == nullptr || entry->type != kResourceCoordinate) {
      std::fprintf(stderr, "framedemo: %s%s is not a coordinate system that loads\n", d->o.server.c_str(), l.path.c_str());
      d->finished = true;
      return;
    }
    mh* chain = resolve_mappath(session, ltext(d->o.server + d->o.base).data(), ltext(d->o.server + l.path).data(), 3);
    if (chain == mh_unavailable() || chain == nullptr) {
      std::fprintf(stderr, "framedemo: no mapping from %s to %s\n", d->o.base.c_str(), l.path.c_str());
      d->finished = true;
      return;
    }
    std::printf("layer %s: a chain of %d steps from the base\n", l.path.c_str(), mh_length(chain));
    d->shown.push_back(entry);
    chains.push_back(chain);
  }
  resource_entry* raster = nullptr;
  if (!d->o.raster.empty()) {
    raster = load(session, d->o.server, d->o.raster);
    if (raster == nullptr || raster->type != kResourceLuster || raster->luster.tile_matrix == nullptr) {
      std::fprintf(stderr, "framedemo: %s%s is not a raster that loads\n", d->o.server.c_str(), d->o.raster.c_str());
      d->finished = true;
      return;
    }
    std::printf("raster %s: %d x %d pixels, %d levels, %.4f pixels a degree, kind %c\n", d->o.raster.c_str(),
                raster->luster.widths[0], raster->luster.heights[0], raster->luster.levels, raster->luster.resolution,
                raster->luster.layer_kind);
  }
  // The base is opaque; each layer blends with its opacity.
  d->overlays.resize(d->o.layers.size() + 1);
  d->overlays[0] = overlay_entry{nullptr, 1, &ovf_transparent, {}, 1.0f};
  d->base->coordinate.overlay = &d->overlays[0];
  for (std::size_t i = 0; i < d->shown.size(); ++i) {
    d->overlays[i + 1] = overlay_entry{nullptr, 1, &ovf_transparent, {}, d->o.layers[i].opacity};
    d->shown[i]->coordinate.overlay = &d->overlays[i + 1];
  }
  d->image.assign(static_cast<std::size_t>(d->o.width) * d->o.height, 0x40000000u);
  d->frame = wf_open();
  frame_status record;
  wf_init_status(&record);
  record.s.flags = kStatusWidth | kStatusHeight | kStatusCallback | kStatusOption;
  record.s.width = d->o.width;
  record.s.height = d->o.height;
  record.callback = &on_event;
  record.option = 1;
  if (wf_set_status(d->frame, &record) <= 0) {
    std::fprintf(stderr, "framedemo: the frame refused its size\n");
    d->finished = true;
    return;
  }
  std::int32_t id = 0;
  new_win_flame(&id, d->frame, 1.0f, d->base, nullptr, d->o.cx, d->o.cy, 0.0f, d->o.resolution);
  d->ids.push_back(id);
  std::printf("base %s: layer %d, %s view\n", d->o.base.c_str(), id, d->frame->view.kind == 2 ? "globe" : "plane");
  for (std::size_t i = 0; i < d->shown.size(); ++i) {
    new_win_flame(&id, d->frame, 2.0f + static_cast<float>(i), d->shown[i], chains[i], 0, 0, 0, 1);
    d->ids.push_back(id);
    std::printf("layer %s: layer %d, opacity %.2f\n", d->o.layers[i].path.c_str(), id, d->o.layers[i].opacity);
  }
  if (raster != nullptr) {
    // Under the base: the base's vectors are drawn over the image.
    new_win_flame(&id, d->frame, 0.5f, raster, raster_chain(), 0, 0, 0, 1);
    std::printf("raster %s: layer %d\n", d->o.raster.c_str(), id);
  }
  // Until the frame's load tasks have drawn everything and the last
  // redraw is composed.
  auto settle_frame = [d] {
    int quiet = 0;
    for (int second = 0; second < 120 && quiet < 3; ++second) {
      sleep_sec(1);
      wf_lock(d->frame);
      const bool busy = d->frame->load_tasks > 0 || d->frame->wake_count > 0 ||
                        (d->frame->rx0 < d->frame->rx1 && d->frame->ry0 < d->frame->ry1) ||
                        (!d->o.raster.empty() && raster_loading_busy());
      wf_unlock(d->frame);
      quiet = busy ? 0 : quiet + 1;
    }
  };
  settle_frame();
  if (d->o.vectors && d->o.labels) {
    // The draw pass placed them as their information arrived.
    const std::vector<placed_label> labels = report_city_labels();
    std::printf("labels: worst overlap %.1f%%\n", worst_label_overlap(labels));
  }
  for (const qz_point& p : d->o.clicks) {
    if (!d->o.vectors) break;
    const int before = click_answers();
    click_at(d->frame, d->vector_children, p.x, p.y);
    // The answer comes on the tick task once every card is ready.
    for (int second = 0; second < 30 && click_answers() == before; ++second) sleep_sec(1);
    if (click_answers() == before) std::printf("click %g,%g: no answer within 30 s\n", p.x, p.y);
  }
  print_cells(d, chains);
  const int script_status = d->o.script.empty() ? 0 : run_script(d);
  if (d->o.vectors) std::printf("pictures fetched: %d\n", picture_gets());
  if (d->o.tiles) report_tile_loading();
  if (raster != nullptr) {
    report_raster_loading();
    // With a cache folder the decoded nodes are saved for the next run.
    if (!d->o.cache.empty()) close_raster_matrices();
  }
  std::printf("spiral_count %d\n", spiral_count);
  std::printf("sequence numbers:");
  for (std::int32_t s : d->sequences) std::printf(" %d", s);
  std::printf("\n");
  // With --vectors the frame's own row draws: the demo counts nothing.
  for (std::size_t i = 0; i < d->ids.size() && !d->o.vectors; ++i)
    std::printf("draw requests of layer %d (%s): %d\n", d->ids[i], i == 0 ? d->o.base.c_str() : d->o.layers[i - 1].path.c_str(),
                d->draws[d->ids[i]]);
  write_pending_pictures(d);
  const bool written = write_png(d->o.out + "/frame.png", d->image.data(), d->o.width, d->o.height);
  std::printf("%s/frame.png%s\n", d->o.out.c_str(), written ? "" : " could not be written");
  for (mh* chain : chains) free_mh(chain);
  close_session(session);
  wf_close(d->frame);
  if (d->o.soak > 0 && d->o.tiles) finish_soak();
  d->status = written && d->pictures > 0 && script_status == 0 ? 0 : 1;
  drain_log();
  d->finished = true;
}

}  // namespace

int main(int argc, char** argv) {
  demo d;
  if (!parse(argc, argv, &d.o)) return usage("bad or missing options");
  if (!d.o.script.empty() && !read_gesture_script(d.o.script, &d.gestures)) return 2;
  g_demo = &d;
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  create_task(&run, &d, 3, "framedemo");
  loop.run_until([&] { return d.finished; }, static_cast<platform::Nanos>(600 * 1e9));
  std::fflush(stdout);
  return d.finished ? d.status : 1;
}
