// Writing styles: per language, an ordered list of fonts with the character
// ranges each serves and how its size is matched, with child styles as
// fallbacks. A style resolved under a writing condition picks a font for
// each character (cached in per-size character tables that identical
// styles share) and turns text into the chosen fonts' own codes.
//
// Every public operation runs under wct_lock (505); the inner variants with
// a leading underscore expect the caller to hold it.
#pragma once

#include "runtime/charset/charset.h"
#include "runtime/lstring.h"

#include <cstdint>

struct SEM;
struct wfont;
struct font_engine;

// How a font's size is matched to the wanted one.
enum ws_method : std::int32_t { WS_JUST = 0, WS_NEARLY = 1, WS_SMALL = 2, WS_LARGE = 3 };

// One entry of a language's font list; arrays end with a null name. The
// name is a font name, or an engine type name, "/" and a font name.
struct font_pri_name {
  l_char* name;
  l_char lcz0, lcz1;          // the two ranges the font serves (LC_NONE: none)
  std::int32_t mask0, mask1;  // their masks (-1: not given)
  std::int32_t method;        // ws_method
};

// The languages of a style's lists, in order.
enum ws_language : int { WS_DEFAULT = 0, WS_JA = 1, WS_TW = 2, WS_CN = 3, WS_KR = 4, WS_LANGUAGES = 5 };

// An 8-bit grey picture of a run of characters: the baseline at y 0 (top is
// minus the ascent), one byte a pixel, rows from the top, 0 ink and 255
// paper. The pixels are malloc'd; the caller frees them.
struct string_pic {
  std::int32_t left, top, right, bottom;
  std::int16_t row_length;
  std::int16_t value;
  unsigned char* pixels;
};

struct font_engine_type {
  char name[32];
  // 0 after registering the engine's record with insert_font_work and its
  // sizes with _insert_lc_font_size_list; negative when it has no such font.
  int (*open_font)(wfont* font, font_engine* engine);
  // Draws count records (all of one font and size) into the picture.
  void (*string_pic)(string_pic* picture, int value, const lcf* records, int count);
  // Non-zero refuses the character at that size; may be null.
  int (*check_char)(wfont* font, int size, l_char code);
};

struct font_engine {
  font_engine* next;
  const char* name;
  const font_engine_type* type;
  void* data;
};

struct lc_font_size {
  lc_font_size* next;
  std::int32_t size;  // tenths of a point; -1 any size
  l_char lowest, highest;
};

struct font_work {
  void* record;  // the engine's own record of the font
  font_engine* engine;
};

struct wfont {
  wfont* next;
  l_char* name;  // without the engine type prefix
  l_char lcz0, lcz1;
  std::int32_t mask0, mask1;
  lc_font_size* sizes;
  font_work* items;
  std::int32_t item_count;
  const font_engine_type* type;  // the type the name named, or null
};

enum ws_cond_flags : std::int32_t {
  WS_ANY_FONT = 1,
  WS_LISTED_ENGINES = 2,
  WS_LISTED_TYPES = 4,
  WS_PICTURE_ENGINES = 8,
};

struct ws_cond {
  std::int32_t flags;
  font_engine** engines;             // null-terminated, under WS_LISTED_ENGINES
  const font_engine_type** types;    // null-terminated, under WS_LISTED_TYPES
};

struct lc_entry {
  l_char code;  // LC_NONE: none
  wfont* font;
  std::int32_t size;
};

struct lc_table {
  lc_table* next;
  std::int32_t is_new;
  lc_table* duplicate_of;
  std::int32_t refs;
  std::int32_t count;
  lc_entry* entries;
};

struct wct_page {
  wct_page* next;
  l_char block;
  l_char mask;
  lc_table* table;  // null when no font list serves the block
};

struct wct {
  wct* next;
  wct_page* pages;
  std::int32_t size;  // -1: any size
};

struct cws_font {
  wfont* font;
  std::int32_t method;
};

// A style resolved under one condition.
struct cws {
  cws* next;
  wct* tables;
  ws_cond cond;
  cws_font* lists[WS_LANGUAGES];  // ended by a null font; null for a null list
};

struct lc_writing_style;
struct ws_child {
  ws_child* next;
  lc_writing_style* style;
};

struct lc_writing_style {
  lc_writing_style* next;
  l_char* name;
  cws* variants;
  font_pri_name* lists[WS_LANGUAGES];
  ws_child* children;
  ws_child self;
};

extern SEM* wct_lock;
extern lc_writing_style* ws_list;
extern wfont* wfont_list;
extern font_engine* fe_list;
extern lc_table* lc_table_list;

// Creates wct_lock and the 10-second tick that shares identical tables.
void init_wct();

lc_writing_style* new_ws(const l_char* name, const font_pri_name* default_list, const font_pri_name* ja,
                         const font_pri_name* tw, const font_pri_name* cn, const font_pri_name* kr);
lc_writing_style* get_ws(const l_char* name);
int set_ws_child(lc_writing_style* parent, lc_writing_style* child);

void insert_font_engine(font_engine* engine);
int insert_font_work(wfont* font, font_engine* engine, void* record);
void _insert_lc_font_size_list(wfont* font, std::int32_t size, l_char lowest, l_char highest);
void font2lcz(code_range* ranges, const wfont* font);
int fpn_len(const font_pri_name* list);
font_pri_name* copy_font_pri_name(const font_pri_name* list);

// The locale whose list serves the blocks without a language tag: one of
// "ja", "tw", "cn", "kr", or anything else for the default list. "ja"
// unless set.
void set_ws_locale(const char* locale);

enum : std::int32_t { WS_NO_COMBINE = 1, WS_NO_UNCOMBINE = 0x10 };

// count codes into a new debug-allocated array of records ended by a zero
// code, each character in the code of the font chosen for it.
lcf* ws_convert(lc_writing_style* style, const ws_cond* cond, int size, const l_char* text, int count,
                std::int32_t flags);
// One font for the whole text, its size stored through out_size; null when
// none (and for a null style).
wfont* lc_select_font(int* out_size, const l_char* text, int count, lc_writing_style* style, int size,
                      const ws_cond* cond, std::int32_t flags);
// Shares identical character tables (every 10 seconds on the tick).
void tick_lc_table();

// Inner pieces, for the font engine and the tests (wct_lock held).
lc_entry _search_ws_font(const cws_font* candidates, l_char code, int size);
lc_font_size* _get_lc_font_size_list(wfont* font, int method, int size);
