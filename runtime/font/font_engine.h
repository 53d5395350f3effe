// The platform font engine: the system's font families (fontconfig) drawn
// with FreeType into 8-bit grey string pictures. It tells the writing
// styles which character set each family draws (its script, chosen from
// the family's language coverage) and draws runs of characters in that
// set's codes.
#pragma once

#include "runtime/style/style.h"

#include <cstdint>
#include <string>

// One platform family, made once and kept for the life of the program.
struct v_font_family {
  std::string name;          // the family name, UTF-8
  std::string file;          // the face the family draws with
  int face_index;
  std::int16_t script;       // script code (0 Roman, 1 Japanese, ...)
  std::int16_t family_id;
  std::int16_t default_size; // from the last font name that opened it; 0 none
};

struct v_font_node {
  l_char* unicode_name;  // the family name's UTF-16 code units
  v_font_family* family;
  v_font_node* next;
};

// A script's code ranges (the masks -1 where the code is none) and the
// offsets its fonts cover.
struct mac_script_row {
  std::int32_t script;  // -1 ends the table
  l_char lcz0, lcz1;
  std::int32_t mask0, mask1;
  std::int32_t lowest, highest;
};

extern v_font_node* v_font_list;
// The engine's trace of building its family list and opening each font, on
// standard error; off unless a program asks for it (strpic -v).
extern bool font_engine_chatter;
extern const mac_script_row* sc_tbl[256];
extern const font_engine_type platform_font_engine_type;
extern font_engine main_font_engine;

// Registers the engine (the toolkit's start-up does this before any style
// resolves fonts).
void init_platform_font_engine();

// The family list and the script table, built on first use.
void v_font_make_list();
int v_get_font(wfont* font, font_engine* engine);
void v_get_string_pic(string_pic* picture, int value, const lcf* records, int count);

// The script whose set a family with these languages (fontconfig's
// language list, "|" separated) draws.
int script_of_languages(const std::string& languages);

// Draws codes of one font (as ws_convert gives them) at one size through
// the font's first engine that can draw pictures.
void get_string_pic_font(string_pic* picture, wfont* font, int size, const l_char* codes, int count, int value);

// A new picture turned a quarter turn clockwise (for vertical text); the
// destination gets the bounds, its pixels are returned (malloc'd).
unsigned char* pic_rotate_90(string_pic* destination, const string_pic* source);
