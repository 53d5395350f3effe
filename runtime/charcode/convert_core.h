// The conversions behind the public string functions: byte text into a
// debug-allocated l-string and back, with the allocation charged to a
// given source site. The public functions add the release ring or the
// literal cache on top.
#pragma once

#include "runtime/charcode/code_manager.h"

#include <cstddef>

// Decodes n bytes; a zero-terminated, debug-allocated l-string holding the
// completed codes. Their number is stored through count when it is given.
l_char* decode_to_block(const code_manager* cm, const unsigned char* bytes, std::size_t n,
                        std::size_t* count, const char* file, int line);

// Encodes len codes; a debug-allocated byte string followed by four zero
// bytes, so that it ends in a zero unit of any of the encodings. A code the
// encoding cannot carry is written as the escape "&Cx%x;", itself encoded
// through the same state. The byte count (without the zeros) is stored
// through size when it is given.
char* encode_to_block(const code_manager* cm, const l_char* l, std::size_t len, std::size_t* size,
                      const char* file, int line);
