// Whole-file checks of a matrix file at its opening, and the guarded
// freeing of records whose positions come from the file.
#pragma once

#include "store/pdb64/pdb64.h"

#include <cstdint>

// The free list, the node index (keys of `dimensions` coordinates, levels
// consistent) and the cache ring (links both ways, the subheader's count)
// are whole and inside the file.
bool mx_file_sound(pdb64* db, std::uint64_t subheader_position, const unsigned char* subheader_body, int dimensions);
// Frees the record at the position when one of the type lies there.
bool mx_free_record(pdb64* db, std::uint64_t position, std::uint16_t type);
