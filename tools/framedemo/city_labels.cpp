#include "tools/framedemo/city_labels.h"

#include "builtins/session/session_switch.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "runtime/url/url.h"
#include "text/html/tr_html.h"
#include "runtime/font/font_engine.h"
#include "text/lang/tr_lang.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/info/info_request.h"
#include "viewer/frame/info/info_schemes.h"
#include "viewer/frame/info/onmap_label.h"
#include "viewer/frame/info/onmap_pic.h"
#include "viewer/frame/layer.h"
#include "viewer/radar/style/style_cache.h"
#include "viewer/radar/style/style_format.h"
#include "viewer/resource/coordinate/coordinate_types.h"
#include "viewer/vector/mark.h"
#include "viewer/vector/vector_resource.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

std::set<vector_object*> g_asked;

void record_label(void*, vector_object* object, float, float) { g_asked.insert(object); }

// Metres in a degree of the base (the catalogue's degree unit).
constexpr double kMetresPerDegree = 111319.49079327357;
// The city mark's picture (icons/city.gif) is 9 x 9 cells.
constexpr int kMarkSide = 9;

std::string plain_text(qn_sexp* content) {
  std::string out;
  for (qn_sexp* cell = content; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* v = as_pair(cell)->car;
    if (get_type(v) == SEXP_STRING) {
      for (const l_char* p = as_string(v)->text; p != nullptr && *p != 0; ++p)
        out += *p < 0x80 ? static_cast<char>(*p) : '?';
    }
  }
  return out;
}

}  // namespace

void start_city_labels() {
  init_platform_font_engine();
  set_ws_locale("ja");
  init_text_render();
  init_tr_html();
  init_style();
  dsc_init(nullptr);
  set_mark_label_hook(&record_label, nullptr);
}

std::vector<placed_label> place_city_labels(daviri_flame* frame, std::int32_t layer_id,
                                            const std::vector<resource_entry*>& children, float cells_per_degree) {
  std::vector<placed_label> placed;
  const int session = open_session(1);
  const float view_dot_per_m = static_cast<float>(cells_per_degree / kMetresPerDegree);
  std::printf("labels: view resolution %.3g dot/m, %zu marks asked for a label\n", view_dot_per_m, g_asked.size());
  int hidden = 0, below_resolution = 0;
  for (resource_entry* child : children) {
    vector_store* store = vector_store_of(child);
    if (store == nullptr) continue;
    std::vector<vector_object*> marks;
    for (vector_object* o : g_asked)
      if (search_obj(store, o->code) == o) marks.push_back(o);
    if (marks.empty()) continue;
    std::sort(marks.begin(), marks.end(), [](vector_object* a, vector_object* b) { return a->code < b->code; });
    std::printf("labels: %d scheme(s) from the meta of a vector of %zu marks\n", schemes_from_meta(child),
                marks.size());
    for (std::size_t from = 0; from < marks.size(); from += kInfoBatchCodes) {
      GcScope scope("place_city_labels");
      std::vector<std::uint32_t> codes;
      for (std::size_t i = from; i < marks.size() && codes.size() < kInfoBatchCodes; ++i) codes.push_back(marks[i]->code);
      qn_sexp* reply = send_getinfo(session, child, codes);
      if (get_type(reply) == SEXP_ERROR || reply == nullptr) {
        std::printf("labels: GetInfo failed: %s\n", style_printed(reply).c_str());
        continue;
      }
      for (const info_answer& a : read_info_reply(reply, codes.size())) {
        if (!a.has_code || a.status != "ok" || a.information == nullptr) continue;
        vector_object* o = search_obj(store, static_cast<std::uint32_t>(a.code));
        if (o == nullptr) continue;
        float resolution = 0;
        qn_sexp* content = get_onmap_info(child, a.information, &resolution);
        if (get_type(content) == SEXP_ERROR) {
          std::printf("ERROR onmap format %s\n", style_printed(content).c_str());
          continue;
        }
        if (resolution != 0 && resolution > view_dot_per_m) {
          ++below_resolution;
          continue;
        }
        // The mark's cell in the frame, and where its label is asked for.
        qz_point p{o->mark_x, o->mark_y};
        float w = 1;
        wf_lock(frame);
        map_from_resource(&frame->view, &p, &w, 1);
        wf_unlock(frame);
        if (w < 0 || p.x < 0 || p.y < 0 || p.x >= static_cast<float>(frame->width) ||
            p.y >= static_cast<float>(frame->height))
          continue;
        const mark_placement m = place_mark(o->align, p.x, p.y, kMarkSide, kMarkSide);
        sp_string_pic picture;
        if (get_onmap_string_pic(&picture, frame, content) != 0 || picture.pieces == nullptr) {
          free_pic(&picture);
          continue;
        }
        placed_label label{o->code, plain_text(content), picture.x1 - picture.x0, picture.y1 - picture.y0, 0, 0, 0, 0};
        std::int32_t key[3];
        onmap_label_key(key, child->rid, o->code, 0);
        qz_rect at{};
        const bool room = choose_onmap_label_rect(frame, layer_id, key, picture, m.label_x, m.label_y, &at);
        if (!place_onmap_label(frame, layer_id, child->rid, o->code, &picture, m.label_x, m.label_y) || !room) {
          ++hidden;
          std::printf("label %u \"%s\" %dx%d not shown (no room)\n", label.code, label.text.c_str(), label.width,
                      label.height);
          continue;
        }
        label.x0 = at.x0;
        label.y0 = at.y0;
        label.x1 = at.x1;
        label.y1 = at.y1;
        std::printf("label %u \"%s\" %dx%d at (%g %g %g %g)\n", label.code, label.text.c_str(), label.width,
                    label.height, at.x0, at.y0, at.x1, at.y1);
        placed.push_back(label);
      }
    }
  }
  close_session(session);
  std::printf("labels: %zu placed, %d not shown for room, %d below their on-map resolution\n", placed.size(), hidden,
              below_resolution);
  return placed;
}

double worst_label_overlap(const std::vector<placed_label>& labels) {
  double worst = 0;
  for (std::size_t i = 0; i < labels.size(); ++i)
    for (std::size_t j = i + 1; j < labels.size(); ++j) {
      const placed_label &a = labels[i], &b = labels[j];
      const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0), h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
      if (w <= 0 || h <= 0) continue;
      const double smaller = std::min((a.x1 - a.x0) * (a.y1 - a.y0), (b.x1 - b.x0) * (b.y1 - b.y0));
      if (smaller > 0) worst = std::max(worst, 100.0 * w * h / smaller);
    }
  return worst;
}
