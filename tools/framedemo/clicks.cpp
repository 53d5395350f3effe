/*
 * Turns a base point into information cards for the objects under it and asks the frame for the
 * answer. That answer arrives later through the frame's event callback, which passes it to
 * print_click_answer. A caller that waits for it reads click_answers before click_at and watches
 * for the number to change.
 */
#include "tools/framedemo/clicks.h"

#include "lang/heap/gc.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/info/click_info.h"
#include "viewer/radar/style/style_cache.h"
#include "viewer/radar/style/style_format.h"
#include "viewer/resource/chains/mh.h"
#include "viewer/vector/draw_pass.h"
#include "viewer/vector/mark.h"
#include "viewer/vector/polygon.h"
#include "viewer/vector/vector_resource.h"

#include <cstdio>
#include <set>

namespace {

// Rises with each event 3 printed, references and errors included.
int g_answers = 0;
// The city mark's picture (icons/city.gif) is 9 x 9 cells.
constexpr int kMarkSide = 9;

// Codes outside 1 to 0x7F, negative ones included, become '?'; a null text gives an empty string.
std::string ascii(const l_char* text) {
  std::string out;
  for (const l_char* p = text; p != nullptr && *p != 0; ++p) out += *p > 0 && *p < 0x80 ? static_cast<char>(*p) : '?';
  return out;
}

}  // namespace

void start_clicks() {
  init_style();
  init_click_info();
}

int click_at(daviri_flame* frame, const std::vector<resource_entry*>& children, float lon, float lat) {
  qz_point cell{lon, lat};
  float w = 1;
  wf_lock(frame);
  // Turns the point into a frame cell. A weight below 0 afterwards rules out marks, which are
  // tested in cells, but not polygons, which are tested in base coordinates.
  map_from_resource(&frame->view, &cell, &w, 1);
  wf_unlock(frame);
  int cards = 0;
  for (resource_entry* child : children) {
    vector_store* store = vector_store_of(child);
    if (store == nullptr) continue;
    // The search reaches one base unit to each side, because a mark's picture can cover the click
    // while its own point lies beside it.
    const float margin = 1.0f;
    const std::vector<vector_object*> list = collect_draw_list(store, {lon - margin, lat - margin, lon + margin, lat + margin}, 0);
    for (vector_object* o : list) {
      bool hit = false;
      if (o->type == kObjectPolygon) {
        hit = o->kind == kPolygonClosed && get_point_polygon2d(o, lon, lat) == 1;
      } else if (o->type == kObjectMark && w >= 0) {
        qz_point at{o->mark_x, o->mark_y};
        float mw = 1;
        wf_lock(frame);
        map_from_resource(&frame->view, &at, &mw, 1);
        wf_unlock(frame);
        const mark_placement p = place_mark(o->align, at.x, at.y, kMarkSide, kMarkSide);
        // The far edges are excluded: with x0 = 100 and a width of 9, a click hits from 100 up to
        // but not including 109.
        hit = mw >= 0 && cell.x >= static_cast<float>(p.x0) && cell.x < static_cast<float>(p.x0 + p.width) &&
              cell.y >= static_cast<float>(p.y0) && cell.y < static_cast<float>(p.y0 + p.height);
      }
      if (!hit) continue;
      indicate_info_card(frame, child, o);
      ++cards;
    }
    release_draw_list(list);
  }
  // Called once after all children, and also when no card was made.
  const int queued = invoke_indicate(frame, nullptr, nullptr);
  std::printf("click %g,%g: %d card(s)%s\n", lon, lat, cards, queued != 0 ? ", asked the server" : "");
  return cards;
}

void print_click_answer(void* data) {
  auto* status = static_cast<click_status*>(data);
  ++g_answers;
  // The reference flag is tested first, so it wins when the error flag is set as well.
  if ((status->flags & kClickReference) != 0) {
    std::printf("event 3: reference %s\n", ascii(status->reference).c_str());
  } else if ((status->flags & kClickError) != 0) {
    std::printf("event 3: error\n");
  } else {
    int n = 0;
    for (infolist_entry* e = status->infolist; e != nullptr; e = e->next) ++n;
    std::printf("event 3: info list of %d card(s)\n", n);
    GcScope scope("print_click_answer");
    for (infolist_entry* e = status->infolist; e != nullptr; e = e->next)
      std::printf("  card %u: %s\n", e->code, style_printed(e->value).c_str());
  }
  std::fflush(stdout);
}

int click_answers() { return g_answers; }
