// Resolving a style under a writing condition: which fonts of its lists
// the registered engines serve and the condition admits.
#include "runtime/style/style_internal.h"

#include "runtime/memory/d_alloc.h"

#include <cstring>

namespace {

// A null list and an empty one both count as 0, so same_list treats them as equal.
template <class T>
int null_terminated_length(T* const* list) {
  int n = 0;
  if (list != nullptr) {
    while (list[n] != nullptr) ++n;
  }
  return n;
}

// Elements are compared as pointers and in order, so the same engines listed in another order make
// a different condition.
template <class T>
bool same_list(T* const* a, T* const* b) {
  const int n = null_terminated_length(a);
  if (n != null_terminated_length(b)) return false;
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Only the array is copied, while the engines or types it points to stay shared. The zeroed extra
// element ends the copy.
template <class T>
T** copy_list(T* const* list) {
  if (list == nullptr) return nullptr;
  const int n = null_terminated_length(list);
  auto** out = static_cast<T**>(d_calloc(n + 1, sizeof(T*)));
  for (int i = 0; i < n; ++i) out[i] = list[i];
  return out;
}

// A list counts only when its flag is set, so conditions that differ just in an ignored list share
// one variant.
bool same_condition(const ws_cond& a, const ws_cond& b) {
  if (a.flags != b.flags) return false;
  if ((a.flags & WS_LISTED_ENGINES) && !same_list(a.engines, b.engines)) return false;
  if ((a.flags & WS_LISTED_TYPES) && !same_list(a.types, b.types)) return false;
  return true;
}

bool listed_type(const ws_cond& c, const font_engine_type* type) {
  for (int i = 0; c.types != nullptr && c.types[i] != nullptr; ++i) {
    if (c.types[i] == type) return true;
  }
  return false;
}

bool listed_engine_type(const ws_cond& c, const font_engine_type* type) {
  for (int i = 0; c.engines != nullptr && c.engines[i] != nullptr; ++i) {
    if (c.engines[i]->type == type) return true;
  }
  return false;
}

bool listed_engine(const ws_cond& c, const font_engine* engine) {
  for (int i = 0; c.engines != nullptr && c.engines[i] != nullptr; ++i) {
    if (c.engines[i] == engine) return true;
  }
  return false;
}

// Finds the type whose whole name equals the first length characters. For "abc/x" the length is 3:
// a type "ab" stops at 2 and a type "abcd" still has a character at 3, so only "abc" matches.
const font_engine_type* registered_type(const l_char* name, int length) {
  for (font_engine* e = fe_list; e != nullptr; e = e->next) {
    const char* t = e->type->name;
    int i = 0;
    while (i < length && t[i] != 0 && t[i] == name[i]) ++i;
    if (i == length && t[i] == 0) return e->type;
  }
  return nullptr;
}

int slash_at(const l_char* name) {
  for (int i = 0; name[i] != 0; ++i) {
    if (name[i] == '/') return i;
  }
  return -1;
}

// The font of that name, made and offered to the engines when it is new;
// null when no engine serves it.
wfont* _lc_new_font(const font_pri_name& entry, const font_engine_type* type, int slash) {
  // For "abc/x" the slash is at 3 and the bare name starts at 4. Later slashes stay part of the
  // name.
  const l_char* bare = slash >= 0 ? entry.name + slash + 1 : entry.name;
  // Fonts are shared by bare name alone, so a font found here keeps the codes, masks and type of
  // the entry that first made it.
  for (wfont* f = wfont_list; f != nullptr; f = f->next) {
    if (l_strcmp(f->name, bare) == 0) return f;
  }
  auto* font = static_cast<wfont*>(d_calloc(1, sizeof(wfont)));
  font->name = ll_copy_str(bare);
  font->lcz0 = entry.lcz0;
  font->lcz1 = entry.lcz1;
  font->mask0 = entry.mask0;
  font->mask1 = entry.mask1;
  font->type = type;
  for (font_engine* e = fe_list; e != nullptr; e = e->next) {
    if (type != nullptr && e->type != type) continue;
    e->type->open_font(font, e);
  }
  // No engine added an item, so the font is taken apart before it ever reaches wfont_list. Nothing
  // records the failure, and a later request for the name asks the engines again.
  if (font->item_count == 0) {
    d_f_ree(font->name);
    for (lc_font_size* s = font->sizes; s != nullptr;) {
      lc_font_size* next = s->next;
      d_f_ree(s);
      s = next;
    }
    d_f_ree(font);
    return nullptr;
  }
  font->next = wfont_list;
  wfont_list = font;
  return font;
}

// The flags are alternatives: one item that meets one of them is enough. With no flag set, no font
// passes.
bool font_passes(const wfont* font, const ws_cond& c) {
  if (c.flags & WS_ANY_FONT) return true;
  for (int i = 0; i < font->item_count; ++i) {
    const font_engine* e = font->items[i].engine;
    if ((c.flags & WS_PICTURE_ENGINES) && e->type->string_pic != nullptr) return true;
    if ((c.flags & WS_LISTED_ENGINES) && listed_engine(c, e)) return true;
    if ((c.flags & WS_LISTED_TYPES) && listed_type(c, e->type)) return true;
  }
  return false;
}

// The kept fonts stay in the order of the style's list, which is their priority. A null list gives
// null, while a list with nothing kept gives an empty, terminated array.
cws_font* get_font_pri(const font_pri_name* list, const ws_cond& c) {
  if (list == nullptr) return nullptr;
  const int n = fpn_len(list);
  auto* out = static_cast<cws_font*>(d_calloc(n + 1, sizeof(cws_font)));
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const int slash = slash_at(list[i].name);
    const font_engine_type* type = nullptr;
    if (slash >= 0) {
      type = registered_type(list[i].name, slash);
      // A type prefix is tested before the font is looked up, so a rejected entry never opens a
      // font. Here both the type and the engine test must hold if both flags are set, unlike in
      // font_passes.
      if (!(c.flags & WS_ANY_FONT)) {
        if (type == nullptr) continue;
        if ((c.flags & WS_LISTED_TYPES) && !listed_type(c, type)) continue;
        if ((c.flags & WS_LISTED_ENGINES) && !listed_engine_type(c, type)) continue;
      } else if (type == nullptr) {
        continue;  // no engine of that type can serve it
      }
    }
    wfont* font = _lc_new_font(list[i], type, slash);
    if (font == nullptr || !font_passes(font, c)) continue;
    out[kept++] = {font, list[i].method};
  }
  return out;
}

}  // namespace

// A variant is resolved once per condition and then reused, so engines registered later do not
// change the lists it already has.
cws* __get_cws(lc_writing_style* style, const ws_cond* cond) {
  for (cws* v = style->variants; v != nullptr; v = v->next) {
    if (same_condition(v->cond, *cond)) return v;
  }
  auto* v = static_cast<cws*>(d_calloc(1, sizeof(cws)));
  // The variant outlives the call, so it keeps its own copies of the caller's arrays for later
  // comparisons.
  v->cond = {cond->flags, copy_list(cond->engines), copy_list(cond->types)};
  for (int i = 0; i < WS_LANGUAGES; ++i) v->lists[i] = get_font_pri(style->lists[i], v->cond);
  v->next = style->variants;
  style->variants = v;
  return v;
}

std::vector<lc_writing_style*> ws_traversal(lc_writing_style* style) {
  std::vector<lc_writing_style*> order;
  if (style == nullptr) return order;
  std::vector<lc_writing_style*> stack{style};
  while (!stack.empty()) {
    lc_writing_style* s = stack.back();
    stack.pop_back();
    // The check is made when a style is taken off the stack, not when it is put on, so a style
    // reachable by several ways keeps its first depth-first place.
    bool seen = false;
    for (lc_writing_style* o : order) seen |= o == s;
    if (seen) continue;
    order.push_back(s);
    std::vector<lc_writing_style*> children;
    for (ws_child* c = s->children; c != nullptr; c = c->next) children.push_back(c->style);
    // Pushed in reverse so that the first child is taken next. If A has children B and C, and B
    // has D, the order is A, B, D, C.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return order;
}
