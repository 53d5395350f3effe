// The lists of styles, engines and fonts, and the copies of font lists.
#include "runtime/style/style_internal.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/lock.h"
#include "runtime/system/panic.h"

#include <cstring>
#include <string>

// Null until init_wct makes the lock, and init_wct reads that null as the sign that it has not run
// yet.
SEM* wct_lock = nullptr;
lc_writing_style* ws_list = nullptr;
wfont* wfont_list = nullptr;
font_engine* fe_list = nullptr;
lc_table* lc_table_list = nullptr;

namespace {

constexpr int kWctLockNumber = 505;
constexpr int kShareTickSeconds = 10;

std::string g_locale = "ja";

void share_tick(std::intptr_t) { tick_lc_table(); }

}  // namespace

// A second call returns at once, so the lock is made once and share_tick is registered once.
void init_wct() {
  if (wct_lock != nullptr) return;
  i_new_lock(&wct_lock, kWctLockNumber);
  new_tick(share_tick, kShareTickSeconds, 0);
}

// A null locale is stored as empty text, because a std::string cannot be assigned from a null
// pointer. The pointer ws_locale gives out points into this string, so a later call here can
// invalidate it.
void set_ws_locale(const char* locale) { g_locale = locale != nullptr ? locale : ""; }
const char* ws_locale() { return g_locale.c_str(); }

int fpn_len(const font_pri_name* list) {
  if (list == nullptr) return 0;
  int n = 0;
  while (list[n].name != nullptr) ++n;
  return n;
}

// Each name is copied too, so the copy does not depend on the caller's texts. The zeroed extra
// element supplies the null name that ends the list.
font_pri_name* copy_font_pri_name(const font_pri_name* list) {
  if (list == nullptr) return nullptr;
  const int n = fpn_len(list);
  auto* out = static_cast<font_pri_name*>(d_calloc(n + 1, sizeof(font_pri_name)));
  for (int i = 0; i < n; ++i) {
    out[i] = list[i];
    out[i].name = ll_copy_str(list[i].name);
  }
  return out;
}

lc_writing_style* new_ws(const l_char* name, const font_pri_name* default_list, const font_pri_name* ja,
                         const font_pri_name* tw, const font_pri_name* cn, const font_pri_name* kr) {
  i_lock_task(wct_lock);
  auto* ws = static_cast<lc_writing_style*>(d_calloc(1, sizeof(lc_writing_style)));
  ws->name = ll_copy_str(name);
  // The position here is the language index: 0 is the default list, then ja, tw, cn and kr.
  // __get_cws resolves the lists under the same indices.
  const font_pri_name* lists[WS_LANGUAGES] = {default_list, ja, tw, cn, kr};
  for (int i = 0; i < WS_LANGUAGES; ++i) ws->lists[i] = copy_font_pri_name(lists[i]);
  ws->self = {nullptr, ws};
  ws->next = ws_list;
  ws_list = ws;
  i_unlock_task(wct_lock, "new_ws");
  return ws;
}

// Styles are added at the head of ws_list, so of two styles with one name the newer is found. An
// unknown name gives null.
lc_writing_style* get_ws(const l_char* name) {
  i_lock_task(wct_lock);
  lc_writing_style* ws = ws_list;
  while (ws != nullptr && l_strcmp(ws->name, name) != 0) ws = ws->next;
  i_unlock_task(wct_lock, "get_ws");
  return ws;
}

// The node goes to the tail because ws_traversal visits children in list order, which makes
// earlier children preferred. Loops and repeats are accepted here, since the traversal skips
// styles it has already met.
int set_ws_child(lc_writing_style* parent, lc_writing_style* child) {
  i_lock_task(wct_lock);
  auto* node = static_cast<ws_child*>(d_calloc(1, sizeof(ws_child)));
  node->style = child;
  ws_child** tail = &parent->children;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  i_unlock_task(wct_lock, "set_ws_child");
  return 0;
}

void insert_font_engine(font_engine* engine) {
  engine->next = fe_list;
  fe_list = engine;
}

// Gives the index of the engine's item in the font. An engine has one item per font, so a second
// call for it replaces the record and keeps the index. An engine that is not in fe_list is a
// panic.
int insert_font_work(wfont* font, font_engine* engine, void* record) {
  bool registered = false;
  for (font_engine* e = fe_list; e != nullptr; e = e->next) registered |= e == engine;
  if (!registered) er_panic("insert_font_work");
  for (int i = 0; i < font->item_count; ++i) {
    if (font->items[i].engine == engine) {
      font->items[i].record = record;
      return i;
    }
  }
  // The array grows by exactly one: with 2 items, room for 3 is allocated, the new one goes to
  // index 2, and 2 is returned while the count becomes 3. Pointers into the old array are dead
  // afterwards.
  auto* items = static_cast<font_work*>(d_alloc((font->item_count + 1) * static_cast<int>(sizeof(font_work))));
  if (font->item_count > 0) std::memcpy(items, font->items, font->item_count * sizeof(font_work));
  if (font->items != nullptr) d_f_ree(font->items);
  items[font->item_count] = {record, engine};
  font->items = items;
  return font->item_count++;
}

// The newest entry becomes the head, and the head is the one _wct_setup checks for a size other
// than -1.
void _insert_lc_font_size_list(wfont* font, std::int32_t size, l_char lowest, l_char highest) {
  auto* entry = static_cast<lc_font_size*>(d_alloc(sizeof(lc_font_size)));
  *entry = {font->sizes, size, lowest, highest};
  font->sizes = entry;
}

// The caller's array needs room for three elements, the last being the end mark.
void font2lcz(code_range* ranges, const wfont* font) {
  ranges[0] = {font->lcz0, font->mask0};
  ranges[1] = {font->lcz1, font->mask1};
  ranges[2] = {LC_NONE, -1};
}
