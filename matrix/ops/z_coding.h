// Any block through zlib. The payload before compression:
//   block record: the byte 13, then the record's data
//   vector block: its type code byte and the header byte after it, then
//                 the block's stored form (its descriptor's convert_to_net)
// Reading takes the first byte as the type code and the stored form from
// byte 2 on for vectors, so writer and reader agree on the two-byte piece.
#pragma once

#include "matrix/types/mx_type.h"

#include <cstddef>
#include <vector>

inline constexpr int kZDefaultLevel = 7;

// The zlib stream of the block's payload; false for a block of no known
// kind or a failing compression.
bool mx_compress_z(std::vector<unsigned char>* out, const void* block, int level);
// The block a stream holds (a block record, or a vector of the registered
// type in the given kind), read within the inflated bytes; null when the
// stream does not inflate, names no registered type or is cut short.
void* mx_uncompress_z(const unsigned char* stream, std::size_t length, int kind);
