// Converting a text into the codes of the fonts chosen for it, and
// choosing one font for a whole text.
#include "runtime/style/style_internal.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"

#include <cstdio>
#include <vector>

namespace {

std::uint32_t u(l_char c) { return static_cast<std::uint32_t>(c); }

bool is_none(l_char code) { return (u(code) & 0xFFFF0000u) == 0xDFFF0000u; }

// The styles of a traversal resolved one by one, as far as a caller needs.
struct visited_styles {
  std::vector<lc_writing_style*> order;
  std::vector<cws*> variants;
  const ws_cond* cond;

  visited_styles(lc_writing_style* style, const ws_cond* c) : order(ws_traversal(style)), cond(c) {}
  int size() const { return static_cast<int>(order.size()); }
  cws* at(int i) {
    while (static_cast<int>(variants.size()) <= i) {
      variants.push_back(__get_cws(order[variants.size()], cond));
    }
    return variants[i];
  }
};

lc_entry convert_one(visited_styles& styles, l_char code, int size) {
  for (int i = 0; i < styles.size(); ++i) {
    const lc_entry e = _wct_convert(styles.at(i), code, size);
    if (!is_none(e.code)) return e;
  }
  return {LC_NONE, nullptr, size};
}

l_char* combined(const l_char* text, int count, std::int32_t flags, int* out_count) {
  l_char* work = nullptr;
  if (flags & WS_NO_COMBINE) {
    work = static_cast<l_char*>(d_alloc((count + 1) * static_cast<int>(sizeof(l_char))));
    for (int i = 0; i < count; ++i) work[i] = text[i];
    work[count] = 0;
    *out_count = count;
  } else {
    work = combine(text, count);
    *out_count = l_strlen(work);
  }
  return work;
}

}  // namespace

lcf* ws_convert(lc_writing_style* style, const ws_cond* cond, int size, const l_char* text, int count,
                std::int32_t flags) {
  i_lock_task(wct_lock);
  int n = 0;
  l_char* work = combined(text, count, flags, &n);
  visited_styles styles(style, cond);
  std::vector<lcf> out;
  out.reserve(n + 1);
  for (int i = 0; i < n; ++i) {
    const lc_entry e = convert_one(styles, work[i], size);
    if (!is_none(e.code)) {
      out.push_back({e.code, e.font, e.size});
      continue;
    }
    // No font draws it: its escape text stands in its place, each character
    // converted the same way. A character of that text that cannot be drawn
    // either stays as no character instead of being escaped again.
    std::fputs("CONVERT ERROR\n", stderr);
    char escape[16];
    std::snprintf(escape, sizeof escape, "&cx%x;", u(work[i]));
    for (const char* p = escape; *p != 0; ++p) {
      const lc_entry x = convert_one(styles, static_cast<unsigned char>(*p), size);
      out.push_back(is_none(x.code) ? lcf{LC_NONE, nullptr, size} : lcf{x.code, x.font, x.size});
    }
  }
  d_f_ree(work);
  out.push_back({0, nullptr, 0});
  lcf* result;
  if (flags & WS_NO_UNCOMBINE) {
    result = static_cast<lcf*>(d_alloc(static_cast<int>(out.size() * sizeof(lcf))));
    for (std::size_t i = 0; i < out.size(); ++i) result[i] = out[i];
  } else {
    result = uncombine_lcf(out.data(), static_cast<int>(out.size()) - 1);
  }
  i_unlock_task(wct_lock, "ws_convert");
  return result;
}

wfont* lc_select_font(int* out_size, const l_char* text, int count, lc_writing_style* style, int size,
                      const ws_cond* cond, std::int32_t flags) {
  if (style == nullptr) return nullptr;
  i_lock_task(wct_lock);
  int n = 0;
  l_char* work = combined(text, count, flags, &n);
  visited_styles styles(style, cond);
  struct select_entry {
    wfont* font;
    int size;
    int points;
    int best;
  };
  std::vector<select_entry> scores;  // in order of first appearance
  wfont* chosen = nullptr;
  for (int depth = 1;; ++depth) {
    scores.clear();
    bool ended = false;
    for (int i = 0; i < n; ++i) {
      // The fitting lists of at least depth styles, and more until the
      // candidates are not empty.
      std::vector<cws_font> candidates;
      int taken = 0;
      while (taken < styles.size() && (taken < depth || candidates.empty())) {
        const cws* v = styles.at(taken++);
        for (const cws_font* c = fitting_font_pri(v, work[i]); c != nullptr && c->font != nullptr; ++c) {
          candidates.push_back(*c);
        }
      }
      if (taken >= styles.size()) ended = true;
      for (std::size_t j = 0; j < candidates.size(); ++j) {
        const cws_font one[2] = {candidates[j], {nullptr, 0}};
        const lc_entry e = _search_ws_font(one, work[i], size);
        if (is_none(e.code)) continue;
        select_entry* s = nullptr;
        for (select_entry& x : scores) {
          if (x.font == e.font && x.size == e.size) s = &x;
        }
        if (s == nullptr) {
          scores.push_back({e.font, e.size, 0, static_cast<int>(j)});
          s = &scores.back();
        }
        ++s->points;
        if (static_cast<int>(j) < s->best) s->best = static_cast<int>(j);
      }
    }
    if (!scores.empty()) {
      // Most points, then the lower best position; a full tie goes to the
      // pair that appeared last.
      const select_entry* win = &scores[0];
      for (const select_entry& s : scores) {
        if (s.points > win->points || (s.points == win->points && s.best <= win->best)) win = &s;
      }
      chosen = win->font;
      *out_size = win->size;
      break;
    }
    if (ended || n == 0) break;
  }
  d_f_ree(work);
  i_unlock_task(wct_lock, "lc_select_font");
  return chosen;
}
