/*
 * Grows a tree of text pieces one level per call: divide_string walks an array, descends into list
 * nodes and hands string nodes to divide_node, which turns them into lists in place. Calling it
 * again with another separator thus divides the earlier pieces. Freeing follows the same tree,
 * guided by `list` and `owner`.
 */
#include "runtime/util/div_str.h"

#include "runtime/memory/d_alloc.h"

#include <cstring>

namespace {

// Whether the whole separator matches at `at`.
bool separator_at(const l_char* at, const l_char* separator, int separator_length) {
  for (int i = 0; i < separator_length; ++i) {
    if (at[i] != separator[i]) return false;
  }
  return true;
}

// The next match at or after `from`, or null.
const l_char* find_separator(const l_char* from, const l_char* end, const l_char* separator,
                             int separator_length) {
  // The remaining length is tested first, so a comparison never runs past the end.
  for (const l_char* at = from; end - at >= separator_length; ++at) {
    if (separator_at(at, separator, separator_length)) return at;
  }
  return nullptr;
}

l_char* copy_piece(const l_char* from, const l_char* to) {
  auto length = static_cast<std::int32_t>(to - from);
  auto* piece = static_cast<l_char*>(d_alloc((length + 1) * static_cast<std::int32_t>(sizeof(l_char))));
  std::memcpy(piece, from, static_cast<std::size_t>(length) * sizeof(l_char));
  piece[length] = 0;
  return piece;
}

void divide_node(div_str* node, const l_char* separator, int separator_length) {
  const l_char* text = node->string;
  const l_char* end = text + l_strlen(text);
  int pieces = 1;
  // Matches do not overlap, as the search resumes after the whole separator: "aaa" divided by "aa"
  // gives "" and "a".
  for (const l_char* at = find_separator(text, end, separator, separator_length); at != nullptr;
       at = find_separator(at + separator_length, end, separator, separator_length)) {
    ++pieces;
  }
  auto* array = static_cast<div_str*>(d_calloc(pieces, static_cast<std::int32_t>(sizeof(div_str))));
  const l_char* from = text;
  for (int i = 0; i < pieces; ++i) {
    // This repeats the counting scan from the same positions, so a match exists for every piece
    // but the last.
    const l_char* to = i + 1 < pieces ? find_separator(from, end, separator, separator_length) : end;
    array[i].more = i + 1 < pieces ? 1 : 0;
    array[i].list = 0;
    array[i].owner = 1;
    array[i].string = copy_piece(from, to);
    from = to + separator_length;
  }
  // The old text must go before `children` is set, which overwrites the pointer in the union, and
  // after the pieces are copied from it.
  if (node->owner) d_f_ree(node->string);
  node->list = 1;
  node->owner = 1;
  node->children = array;
}

}  // namespace

void divide_string(div_str* array, const l_char* separator) {
  int separator_length = l_strlen(separator);
  // An empty separator would match at the same place forever.
  if (separator_length == 0) return;
  for (div_str* node = array;; ++node) {
    if (node->list) {
      divide_string(node->children, separator);
    } else {
      divide_node(node, separator, separator_length);
    }
    if (!node->more) break;
  }
}

void free_div_str(div_str* node) {
  if (node->owner) {
    if (node->list) {
      free_div_str_list(node->children);
      d_f_ree(node->children);
    } else {
      d_f_ree(node->string);
    }
  }
  // `more` is left alone, since it describes the array and not what the node owned.
  node->owner = 0;
  node->list = 0;
  node->string = nullptr;
}

void free_div_str_list(div_str* array) {
  for (div_str* node = array;; ++node) {
    bool more = node->more != 0;
    free_div_str(node);
    if (!more) break;
  }
}
