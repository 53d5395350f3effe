// The per-size character tables of a resolved style: a page per block of
// codes, every code of it decided when the page is built, and the sharing
// of identical tables between styles and sizes.
#include "runtime/style/style_internal.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"

#include <cstring>

namespace {

std::uint32_t u(l_char c) { return static_cast<std::uint32_t>(c); }

// The page of a code: its block, or the 65536-code page of the scalar
// range and of blocks larger than that.
l_char page_mask(l_char code) {
  const std::uint32_t m = u(get_lc_mask(code));
  return static_cast<l_char>(m < 0xFFFF0000u ? 0xFFFF0000u : m);
}

wct* wct_for_size(cws* variant, int size) {
  for (wct* t = variant->tables; t != nullptr; t = t->next) {
    if (t->size == -1 || t->size == size) return t;
  }
  auto* t = static_cast<wct*>(d_calloc(1, sizeof(wct)));
  t->size = variant->tables == nullptr ? -1 : size;
  t->next = variant->tables;
  variant->tables = t;
  return t;
}

lc_table* build_table(const cws_font* candidates, l_char block, l_char mask, int size) {
  const int count = static_cast<int>(~u(mask) + 1);
  auto* table = static_cast<lc_table*>(d_calloc(1, sizeof(lc_table)));
  table->is_new = 1;
  table->refs = 1;
  table->count = count;
  table->entries = static_cast<lc_entry*>(d_alloc(count * static_cast<int>(sizeof(lc_entry))));
  for (int i = 0; i < count; ++i) {
    table->entries[i] = _search_ws_font(candidates, static_cast<l_char>(u(block) + i), size);
  }
  table->next = lc_table_list;
  lc_table_list = table;
  return table;
}

wct_page* _wct_setup(cws* variant, wct* t, l_char code, int size) {
  auto* page = static_cast<wct_page*>(d_calloc(1, sizeof(wct_page)));
  page->mask = page_mask(code);
  page->block = static_cast<l_char>(u(code) & u(page->mask));
  const cws_font* candidates = fitting_font_pri(variant, page->block);
  page->table = candidates != nullptr ? build_table(candidates, page->block, page->mask, size) : nullptr;
  page->next = t->pages;
  t->pages = page;
  // A table for any size becomes one for this size once a font of fixed
  // sizes has been chosen in it.
  if (t->size == -1 && page->table != nullptr) {
    for (int i = 0; i < page->table->count; ++i) {
      const wfont* f = page->table->entries[i].font;
      if (f != nullptr && f->sizes != nullptr && f->sizes->size != -1) {
        t->size = size;
        break;
      }
    }
  }
  return page;
}

bool same_entries(const lc_table* a, const lc_table* b) {
  if (a->count != b->count) return false;
  for (int i = 0; i < a->count; ++i) {
    const lc_entry& x = a->entries[i];
    const lc_entry& y = b->entries[i];
    if (x.code != y.code || x.font != y.font || x.size != y.size) return false;
  }
  return true;
}

lc_table* chain_end(lc_table* t) {
  while (t->duplicate_of != nullptr) t = t->duplicate_of;
  return t;
}

}  // namespace

lc_entry _wct_convert(cws* variant, l_char code, int size) {
  wct* t = wct_for_size(variant, size);
  wct_page* page = t->pages;
  while (page != nullptr && (u(code) & u(page->mask)) != u(page->block)) page = page->next;
  if (page == nullptr) page = _wct_setup(variant, t, code, size);
  if (page->table == nullptr) return {LC_NONE, nullptr, 0};
  return page->table->entries[u(code) - u(page->block)];
}

void tick_lc_table() {
  i_lock_task(wct_lock);
  // New tables are at the head of the list; each finds its model among the
  // older ones.
  bool any = false;
  for (lc_table* t = lc_table_list; t != nullptr && t->is_new; t = t->next) {
    t->is_new = 0;
    for (lc_table* older = t->next; older != nullptr; older = older->next) {
      if (older->duplicate_of == nullptr && same_entries(t, older)) {
        t->duplicate_of = older;
        any = true;
        break;
      }
    }
  }
  if (any) {
    for (lc_writing_style* ws = ws_list; ws != nullptr; ws = ws->next) {
      for (cws* v = ws->variants; v != nullptr; v = v->next) {
        for (wct* w = v->tables; w != nullptr; w = w->next) {
          for (wct_page* p = w->pages; p != nullptr; p = p->next) {
            if (p->table != nullptr && p->table->duplicate_of != nullptr) {
              p->table = chain_end(p->table);
              ++p->table->refs;
            }
          }
        }
      }
    }
    for (lc_table** link = &lc_table_list; *link != nullptr;) {
      lc_table* t = *link;
      if (t->duplicate_of != nullptr) {
        *link = t->next;
        d_f_ree(t->entries);
        d_f_ree(t);
      } else {
        link = &t->next;
      }
    }
  }
  i_unlock_task(wct_lock, "tick_lc_table");
}
