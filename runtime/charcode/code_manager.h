// Code managers: one static record per byte encoding, decoding bytes into
// internal character codes and encoding codes into bytes, and the registry
// that finds them by name, by encoding id and by character.
#pragma once

#include "runtime/charcode/code_space.h"

#include <cstdint>

struct code_manager {
  char name[32];
  l_char lccode;                // encoding id, block 0xDFFF0000
  const code_range* main_code;  // what the encoding carries; may be null
  std::int32_t max_bytes;       // most bytes encode writes for one code
  // Makes a conversion state (the hint is unused).
  void* (*open)(void* hint);
  // Writes the encoder's closing sequence when out is given, frees the
  // state; the number of bytes written.
  int (*close)(unsigned char* out, void* state);
  // Takes one byte; 1 when it completed a character (stored through code),
  // 0 when it was consumed without completing one.
  int (*decode)(l_char* code, void* state, unsigned char byte);
  // Writes one code; the number of bytes, or 0 when the encoding cannot
  // carry it.
  int (*encode)(unsigned char* out, void* state, l_char code);
  code_manager* next;  // registry link
};

extern code_manager ascii_cm;
extern code_manager sjis_cm;
extern code_manager jis_cm;
extern code_manager euc_cm;
extern code_manager int_cm;
extern code_manager utf8_cm;
extern code_manager utf16_cm;
extern code_manager ucs4_cm;

// The default code manager, wherever no other encoding is named.
extern code_manager* std_cm;

struct code_abb {
  code_abb* next;
  char name[32];
  code_manager* cm;
  l_char lccode;
};

extern code_manager* code_list_head;
extern code_manager* code_list_tail;
extern code_abb* abb_head;
extern code_abb* abb_tail;

// Registers the eight code managers and the abbreviation "SHIFT-JIS", then
// sets std_cm. Once at start-up; later calls change nothing.
void init_longchar();
void insert_code_list(code_manager* cm);
void insert_code_abb(const char* name, l_char lccode, code_manager* cm);
code_manager* get_default_cm();

// By name, upper-casing a-z first; names then abbreviations; null if none.
code_manager* search_cm(const char* name);
// Exact name, then abbreviation; the encoding id or LC_NONE.
l_char search_lccode(const char* name);
code_manager* search_cm_by_lccode(l_char lccode);
// The first registered manager whose main code holds the code.
code_manager* search_cm_by_main_code(l_char code);
// A charset parameter's name: Shift-JIS, EUC-JP or JIS; null otherwise.
code_manager* get_encoding(const l_char* name);
