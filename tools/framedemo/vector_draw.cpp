/*
 * Draws a base's vector children into a layer's cells by way of an off-screen longitude-latitude
 * raster. load_vector_children has to run first: it prepares drawing, opens the session that
 * pictures are fetched over and starts the fetch task. draw_vector_children then sizes a raster to
 * the request, paints polygons and marks into it and samples it for each usable cell. Both sides
 * meet in one raw-image cache; a mark whose picture is not there yet is left out, and the cache
 * holds a callback that marks the layer dirty.
 */
#include "tools/framedemo/vector_draw.h"

#include "builtins/session/session_switch.h"
#include "host/session/session_qnp.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/url/url.h"
#include "viewer/frame/frame_types.h"
#include "viewer/frame/layer.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/resource/entry/resource_entry.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/vector/draw_pass.h"
#include "viewer/vector/mark.h"
#include "viewer/vector/polygon.h"
#include "viewer/vector/raw_image.h"
#include "viewer/vector/vector_resource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Counts the Gets that came back from remote_session, including those whose reply held no picture.
int g_fetched = 0;
int g_session = 0;

// Null text and text that cannot be converted both give an empty string, so callers need no null
// test.
std::string text_of(const l_char* text) {
  if (text == nullptr) return std::string();
  const char* bytes = n_string(&utf8_cm, text);
  return bytes != nullptr ? std::string(bytes) : std::string();
}

// One Get of the picture's path at its server; the raw pieces joined.
bool fetch_picture(const std::string& url_text, std::vector<unsigned char>* bytes) {
  std::vector<l_char> text(url_text.begin(), url_text.end());
  text.push_back(0);
  url_t url{};
  if (get_url2(&url, text.data()) != 0) {
    // The url is freed on this path too, as it may be partly filled when parsing fails.
    free_url(&url);
    return false;
  }
  GcScope scope("fetch_picture");
  l_char* path = get_url_filepath(&url);
  // Builds a list of one form, itself a list of the symbol Get and the path. The path's text is
  // copied into the form, so it can be freed on the next line.
  qn_sexp* body = list(list(n_get_symbol("Get"), n_get_string(text_of(path).c_str())));
  d_f_ree(path);
  qnp_request request;
  request.env = Env0;
  request.url = &url;
  request.agent = LIT("standard");
  request.user = LIT("user");
  request.method = LIT("Get");
  request.forms = body;
  qn_sexp* reply = remote_session(g_session, request);
  free_url(&url);
  ++g_fetched;
  if (get_type(reply) != SEXP_PAIR) return false;
  // The reply holds the value of each form: here one list of raw pieces.
  qn_sexp* pieces = get_type(as_pair(reply)->car) == SEXP_PAIR ? as_pair(reply)->car : reply;
  // Appends the raw pieces in order and skips other values: pieces of 1000, 1000 and 200 bytes
  // give 2200.
  for (qn_sexp* cell = pieces; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* piece = as_pair(cell)->car;
    if (get_type(piece) != SEXP_RAW) continue;
    bytes->insert(bytes->end(), as_raw(piece)->data, as_raw(piece)->data + as_raw(piece)->length);
  }
  // A reply without bytes counts as a failure, so the caller does not get an empty picture as a
  // success.
  return !bytes->empty();
}

// Built on first use and then shared by the drawing code and the fetch task. The wake-up callback
// uses the cache's own address as the thing to wake on.
raw_image_cache& cache() {
  static raw_image_cache instance{{
      &fetch_picture,
      [](void* frame, std::int32_t layer) {
        // 0x2000 marks the marks; the demo layer reports raster content, so
        // every content bit is named.
        win_flame_dirty(static_cast<daviri_flame*>(frame), layer, nullptr, 0x3800, 0);
      },
      nullptr,
      [] { wakeup_task(&cache()); },
  }};
  return instance;
}

void fetch_task(void*) { ri_fetch_loop(&cache()); }

// Copies a mark's picture into the block, clipped to it. Positions are made relative to the
// block's origin: with block.x 100 and p.x0 98, the first two columns fall at -2 and -1 and are
// skipped, and the third lands in column 0. Cells of kNoColor let what lies below show through.
// The picture must hold width * height cells.
void blit(const cell_block& block, const mark_placement& p, const std::vector<std::uint32_t>& cells) {
  for (int k = 0; k < p.height; ++k) {
    const int y = p.y0 + k - block.y;
    if (y < 0 || y >= block.height) continue;
    for (int j = 0; j < p.width; ++j) {
      const int x = p.x0 + j - block.x;
      const std::uint32_t c = cells[std::size_t(k) * p.width + j];
      if (x < 0 || x >= block.width || c == kNoColor) continue;
      block.cells[std::int64_t{block.stride} * y + x] = c;
    }
  }
}

}  // namespace

int fetched_pictures() { return g_fetched; }

// Each call opens a session and creates a fetch task, so call it once.
int load_vector_children(int session, resource_entry* base, std::vector<resource_entry*>* children) {
  init_draw_qz();
  // Opened before the task is created, because fetch_picture reads g_session from that task.
  g_session = open_session(1);
  create_task(&fetch_task, nullptr, 4, "fetch_task");
  if ((base->flags & kEntryExtensionDone) == 0) {
    lr_extend(base, nullptr);
    for (int i = 0; i < 30 && (base->flags & kEntryExtensionDone) == 0; ++i) sleep_sec(1);
  }
  std::vector<url_t*> urls;
  for (c_link* link = base->coordinate.children.next; link != nullptr && link != &base->coordinate.children;
       link = link->next)
    urls.push_back(&link->source_url);
  for (url_t* url : urls) {
    resource_entry* child = load_resource(session, url, 0);
    if (child != nullptr && child->type == kResourceVector) children->push_back(child);
  }
  return static_cast<int>(children->size());
}

bool draw_vector_children(daviri_flame* frame, const std::vector<resource_entry*>& children, draw_request* request) {
  if (request->colours == nullptr || request->points == nullptr || request->count <= 0) return false;
  // The block's cells come with their base coordinates (longitude,
  // latitude) whatever the view's projection: the children are drawn into
  // a longitude-latitude raster at about the cells' density and each cell
  // takes the raster's colour at its point.
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  // Finds the bounds of the usable cells. One cell with a negative weight or an infinite
  // coordinate would otherwise stretch or spoil the whole raster.
  for (int i = 0; i < request->count; ++i) {
    const qz_point p = request->points[i];
    if (!(request->weights == nullptr || request->weights[i] >= 0.0f) || !std::isfinite(p.x) || !std::isfinite(p.y))
      continue;
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  // Without a usable cell the bounds are still the starting infinities, so this test fails and the
  // request's colours stay untouched.
  if (!(x0 <= x1 && y0 <= y1)) return false;
  // The raster's density: the finest spacing of neighbouring cells, so
  // that a picture keeps about its size in cells where the view is finest.
  const int row = request->rect != nullptr ? static_cast<int>(request->rect[2] - request->rect[0]) : request->count;
  float density = 0.5f;
  for (int i = 0; i + 1 < request->count; ++i) {
    // The points run row by row, so the last cell of a row and the first of the next are not
    // neighbours. With rows of 4, the pair 3 and 4 is skipped.
    if (row > 0 && (i + 1) % row == 0) continue;
    const qz_point a = request->points[i], b = request->points[i + 1];
    if (request->weights != nullptr && (request->weights[i] < 0.0f || request->weights[i + 1] < 0.0f)) continue;
    const float d = std::hypot(b.x - a.x, b.y - a.y);
    // A spacing of 0.25 degrees gives 4 raster cells a degree. Equal points are passed over, as
    // they would divide by zero.
    if (d > 0.0f && std::isfinite(d)) density = std::max(density, 1.0f / d);
  }
  // Caps the density, and the loop below then halves it until the raster has at most 8 million
  // cells. A whole world of 360 by 180 degrees at 64 would need about 265 million, so it drops to
  // 8, which is about 4.1 million.
  density = std::min(density, 64.0f);
  while ((x1 - x0) * density * (y1 - y0) * density > 8e6f) density *= 0.5f;
  // The four extra cells make up for the rounding down and for the one-cell border that the map
  // leaves at the top and left.
  const int w = static_cast<int>((x1 - x0) * density) + 4, h = static_cast<int>((y1 - y0) * density) + 4;
  std::vector<std::uint32_t> raster(std::size_t(w) * h, kNoColor);
  const cell_block block{raster.data(), 0, 0, w, h, w};
  // Scale and offset for each axis, with y turned over so that north is at the top. At density 4
  // with x0 10 and y1 50, the point (10, 50) falls at (1, 1) and (12, 48) at (9, 9).
  const scale_map plate{density, 1.0f - x0 * density, -density, 1.0f + y1 * density};
  // Two raster cells all round, so that objects just outside the bounds are collected as well.
  const float margin = 2.0f / density;
  const float view[4] = {x0 - margin, y0 - margin, x1 + margin, y1 + margin};
  // Shorelines by the view's density: the low ones from 4 cells a degree.
  const bool fine = density >= 4.0f;
  polygon_draw draw{};
  draw.block = block;
  draw.map = scale_point_map(&plate);
  draw.mode = 1;
  // Polygons first (countries, then shorelines), marks on top.
  for (int pass = 0; pass < 2; ++pass) {
    for (resource_entry* child : children) {
      const std::string url = text_of(get_url_str2(&child->entry_url));
      const bool coast = url.find("/coast_") != std::string::npos;
      // Of the shoreline children only one sort is drawn: those with "coast_l" in their URL when
      // fine is true, the others when it is false. Other children pass at any density.
      if (coast && (url.find("coast_l") != std::string::npos) != fine) continue;
      vector_store* store = vector_store_of(child);
      // Plain resources draw at level 0, in code order.
      const std::vector<vector_object*> list = collect_draw_list(store, {view[0], view[1], view[2], view[3]}, 0);
      for (vector_object* o : list) {
        if (pass == 0 && o->type == kObjectPolygon) {
          // Writes into the stored object itself, so the colour stays after this draw.
          if (!coast) o->line_color = object_color{0, 0.0f, 1.0f};  // the shorelines outline the land
          draw_polygon2d(o, draw);
        } else if (pass == 1 && o->type == kObjectMark && o->image_url != nullptr) {
          auto picture = cache().get_ri(frame, request->layer_id, o->image_url);
          // No picture at hand: the mark and its label are left out of this draw, and the other
          // objects go on.
          if (picture == nullptr) continue;
          float x, y;
          draw.map(o->mark_x, o->mark_y, &x, &y);
          const mark_placement p = place_mark(o->align, x, y, picture->width, picture->height);
          blit(block, p, mark_cells(picture->cells.data(), picture->cells.size(), o->transparent));
          place_mark_label(o, p.label_x, p.label_y);
        }
      }
      // Pairs with collect_draw_list, which runs anew for each child in each pass. The inner loop
      // must not return early past this line.
      release_draw_list(list);
    }
  }
  // Three 10-bit fields packed from the low end: 600 in bits 0 to 9, 700 in bits 10 to 19 and 900
  // in bits 20 to 29. Each value has to stay below 1024.
  const std::uint32_t sea = 600u | 700u << 10 | 900u << 20;
  for (int i = 0; i < request->count; ++i) {
    const qz_point p = request->points[i];
    if (!(request->weights == nullptr || request->weights[i] >= 0.0f) || !std::isfinite(p.x) || !std::isfinite(p.y))
      continue;
    float rx, ry;
    draw.map(p.x, p.y, &rx, &ry);
    const int ix = static_cast<int>(rx), iy = static_cast<int>(ry);
    // The range test keeps a rounded position from reading outside the raster; such a cell is
    // painted as sea.
    const std::uint32_t c = ix >= 0 && ix < w && iy >= 0 && iy < h ? raster[std::size_t(iy) * w + ix] : kNoColor;
    // Cells skipped above keep the colour they had. The others are painted even where no child
    // reaches, so the result is true whenever the bounds were usable.
    request->colours[i] = c == kNoColor ? sea : c;
  }
  return true;
}
