// Character equivalence tables: the codes of 45 character sets linked into
// rings of equal characters, each ring holding exactly one Unicode member
// (a BMP code of block 0xC012, or a composite code of block 0xC015 that
// stands for a sequence of Unicode characters). On them: conversion of a
// code into another set, combining of character sequences into composite
// codes and back, and the ring queries.
#pragma once

#include "runtime/lstring.h"
#include "runtime/charcode/code_space.h"

#include <cstdint>

// One entry per code of a table's block; next is the index, in the whole
// entry array, of the next entry of the code's ring.
struct ct_entry {
  std::uint32_t code;
  std::uint32_t next;
};

struct code_table {
  const code_table* next;
  l_char block;  // first code of the block
  l_char mask;   // 0xFFFF0000 for a two-byte set, 0xFFFFFF00 for a single-byte one
  std::int32_t size;
  const ct_entry* entries;  // index = code & ~mask
};

// The list of all tables.
extern const code_table* const ct_root;

// A composite code and the zero-terminated sequence it stands for.
struct cb_pair {
  l_char code;
  const l_char* leaf;
};

// A set whose byte or character sequences have composite codes, and the
// block of those codes.
struct cn_entry {
  l_char base;
  l_char composite;
  std::int32_t number;
};

struct wfont;
// A character converted into its font's code, with the font and a size.
struct lcf {
  l_char code;
  wfont* font;
  std::int32_t value;
};

// Composite pairs sorted by leaf sequence (codes compared unsigned), and
// the same pairs sorted by composite code.
extern const cb_pair leaf_to_node[];
extern const cb_pair node_to_leaf[];
extern const int node_count;

const code_table* get_code_table_by_char(l_char code);

// The same character's code in target's block (target is a block code or
// any code of the block); LC_NONE when it has none there.
l_char code_convert(l_char code, l_char target);
// The first conversion landing in one of the ranges of `ranges`, then of
// `extra` (lists ended by LC_NONE); LC_NONE when none does, the code itself
// when both lists are null.
l_char code_convert_set(l_char code, const code_range* ranges, const code_range* extra);

enum : std::int32_t {
  CC_NO_COMBINE = 1,      // do not combine sequences first
  CC_NO_UNCOMBINE = 0x10, // do not expand composite codes afterwards
  CC_KEEP = 0x100,        // keep a code without equivalent in the targets
};
// Converts up to count codes into the target ranges; a new debug-allocated
// l-string the caller frees with d_f_ree.
l_char* code_convert_with_combine(const l_char* text, int count, const code_range* ranges,
                                  std::int32_t flags);

// New debug-allocated l-strings with every leaf sequence replaced by its
// composite code, and every composite code by its leaf sequence.
l_char* combine(const l_char* text, int count);
l_char* uncombine(const l_char* text, int count);
// The same on records ended by a zero code; an expanded sequence repeats
// the font and value of its composite record.
lcf* uncombine_lcf(const lcf* items, int count);

// The pair of the longest leaf sequence at the start of text (at most count
// codes), its length stored through out_length; null when none.
const cb_pair* cb_mutch(int* out_length, const l_char* text, int count);
const cb_pair* cb_mutch_node(l_char code);
const cn_entry* cn_mutch(l_char code);

// 0 when b lies on a's ring, -1 otherwise or when either has no table.
int cmp_l_code(l_char a, l_char b);
// Debug-allocated array of the codes of the code's ring, the code first;
// null and 0 when it has no table.
l_char* get_all_l_char(int* out_count, l_char code);
// Debug-allocated array of count records (plus a zero-code terminator).
lcf* str2lcf(const l_char* codes, int count, wfont* font, std::int32_t value);
