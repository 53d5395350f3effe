// Dividing an l-string into a tree of pieces by separators.
//
// A division is an array of nodes; the last node of every array has
// `more` 0. A node holds either an l-string or an array of child nodes.
#pragma once

#include "runtime/lstring.h"

#include <cstdint>

struct div_str {
  std::uint8_t more;   // 1 when another node follows in the same array
  std::uint8_t list;   // 1: `children` is used; 0: `string` is used
  std::uint8_t owner;  // 1 when the node owns what it points to
  union {
    l_char* string;
    div_str* children;
  };
};

// Splits every string node of the array (recursing into list nodes) at each
// occurrence of `separator`; each split node becomes an owning list node
// over its pieces (owned, debug-allocated l-strings), freeing the string it
// owned. An empty text gives one empty piece, a text ending in the
// separator an empty last piece. An empty separator would divide nothing
// and leaves the array as it is.
void divide_string(div_str* array, const l_char* separator);

// Frees what the node owns, children first, and leaves it owning nothing.
void free_div_str(div_str* node);
// The same for every node of the array; the array itself stays the
// caller's.
void free_div_str_list(div_str* array);
