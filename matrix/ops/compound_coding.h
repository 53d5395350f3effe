// The compound record of mxCompound and mxSeparate: one item per value,
//   code piece | length (compressed integer) | payload
// where the code piece is 13 (block record: its data), 14 (string: its
// UTF-8 text, no terminating zero), 5 (integer: 8 bytes big-endian), 11
// (floating: the IEEE double big-endian), or for a vector block its type
// code byte and the header byte after it (payload: its stored form). The
// length counts the code piece and the payload together; readers take the
// payload as the length minus the code piece, within the record's bytes.
#pragma once

#include "lang/values/value.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Appends the item of a value (a block record, a vector block, a string, an
// integer or a floating): 0, -1 for a value without a block, -2 for a
// value of another kind.
int mx_compound_append(std::vector<unsigned char>* out, qn_sexp* value, void* block);

struct mx_compound_item {
  int code;
  const unsigned char* payload;
  std::size_t length;
};
// The items of a record in order; false when an item is cut short or its
// length does not fit the bytes left.
bool mx_compound_items(std::vector<mx_compound_item>* items, const unsigned char* bytes, std::size_t length);
