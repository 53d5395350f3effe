// Blocks of bytes (element type 13): the compressed forms of node blocks.
//   record (16 bytes): 0, 13, 0, 0 | data length (int32) | data pointer
// The type code sits where vector blocks keep theirs (byte 1), so a block
// record and a vector block tell apart by it.
#pragma once

#include "matrix/types/mx_type.h"

#include <cstddef>
#include <cstdint>

struct mx_block_record {
  std::uint8_t header[4];
  std::int32_t length;
  unsigned char* data;
};
static_assert(sizeof(mx_block_record) == 16);

extern const mx_type mx_type_block;

inline bool is_block_record(const void* p) { return p != nullptr && static_cast<const std::uint8_t*>(p)[1] == kMxBlock; }
// A block record in collector memory whose data (a copy of the bytes)
// share its allocation, so that one mark keeps both.
mx_block_record* new_collected_block(const unsigned char* bytes, std::size_t length);
// The block record a pointer value carries, or for a raw value one made
// of its bytes; null for anything else.
mx_block_record* block_record_of(qn_sexp* value);
