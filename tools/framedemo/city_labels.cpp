/*
 * Gathers the draw pass's label reports in g_labels and sums them up for the demo. Once
 * start_city_labels has registered note_label, each layout reported overwrites the entry with the
 * same code and text. report_city_labels prints the entries and returns those that found room,
 * which worst_label_overlap can then compare. Entries are never cleared, so a report covers
 * everything since start-up.
 */
#include "tools/framedemo/city_labels.h"

#include "lang/values/value.h"
#include "runtime/font/font_engine.h"
#include "text/html/tr_html.h"
#include "text/lang/tr_lang.h"
#include "viewer/frame/info/click_info.h"
#include "viewer/frame/info/onmap_pic.h"
#include "viewer/radar/style/style_cache.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

struct label_seen {
  placed_label label;
  bool placed;
};
// Labels by object code; the latest layout of each. Codes repeat across
// resources (every country's polygon is 0), so the text is part of the key.
std::map<std::pair<std::uint32_t, std::string>, label_seen> g_labels;

// Joins the strings at the top level of the list and skips its other elements. A code from 0x80 up
// becomes a single '?'.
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

void note_label(const onmap_label_report& r) {
  placed_label l{r.code, plain_text(r.content), r.width, r.height, r.at.x0, r.at.y0, r.at.x1, r.at.y1};
  g_labels[{r.code, l.text}] = label_seen{l, r.placed};
}

}  // namespace

void start_city_labels() {
  init_platform_font_engine();
  set_ws_locale("ja");
  init_text_render();
  init_tr_html();
  init_style();
  dsc_init(nullptr);
  // The observer is set before labels are enabled, so that the first layouts are reported too.
  set_onmap_label_observer(&note_label);
  enable_onmap_labels();
}

std::vector<placed_label> report_city_labels() {
  std::vector<placed_label> placed;
  int hidden = 0;
  for (const auto& [key, seen] : g_labels) {
    const placed_label& l = seen.label;
    if (!seen.placed) {
      ++hidden;
      std::printf("label %u \"%s\" %dx%d not shown (no room)\n", l.code, l.text.c_str(), l.width, l.height);
      continue;
    }
    std::printf("label %u \"%s\" %dx%d at (%g %g %g %g)\n", l.code, l.text.c_str(), l.width, l.height, l.x0, l.y0,
                l.x1, l.y1);
    placed.push_back(l);
  }
  std::printf("labels: %zu placed, %d not shown for room\n", placed.size(), hidden);
  return placed;
}

// Compares each pair once; fewer than two labels give 0.
double worst_label_overlap(const std::vector<placed_label>& labels) {
  double worst = 0;
  for (std::size_t i = 0; i < labels.size(); ++i)
    for (std::size_t j = i + 1; j < labels.size(); ++j) {
      const placed_label &a = labels[i], &b = labels[j];
      const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0), h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
      // Zero or less means the rectangles lie apart or only touch at an edge.
      if (w <= 0 || h <= 0) continue;
      // Labels of 10 by 10 and 20 by 10 cells that share 5 by 4 give 100 * 20 / 100 = 20 percent.
      const double smaller = std::min((a.x1 - a.x0) * (a.y1 - a.y0), (b.x1 - b.x0) * (b.y1 - b.y0));
      if (smaller > 0) worst = std::max(worst, 100.0 * w * h / smaller);
    }
  return worst;
}
