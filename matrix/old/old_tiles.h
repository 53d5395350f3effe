// The older raster tile formats: CR replies (sub-tiles coded 'j' JPEG or
// 'n' uncompressed, below the root as differences against the decoded
// parent level) and R64 items (three-byte or grey pixels), decoded into
// 2-dimensional uint32 vectors of colour cells.
#pragma once

#include "lang/values/value.h"

#include <cstdint>

// A cell no tile covers.
constexpr std::uint32_t kNoColourCell = 0x40000000;
// The side of a node block of an old matrix; replies naming larger blocks
// or tiles are refused, so a server cannot size an allocation.
constexpr int kOldBlockSide = 256;

// 8-bit red, green and blue as a colour cell.
inline std::uint32_t colour_cell(unsigned r, unsigned g, unsigned b) { return r << 2 | g << 12 | b << 22; }

// Packs width x height three-byte (red, green, blue) or grey pixels into
// cells.
void copy_buf_p_of(std::uint32_t* cells, const unsigned char* bytes, int width, int height);
void copy_buf_g_of(std::uint32_t* cells, const unsigned char* bytes, int width, int height);

// A CR tile raw value unpacked into tw x th four-byte pixels (malloc'd,
// the caller frees them) and its three signed biases; null for a coding
// other than 'j' and 'n', a short or broken payload, or a tile larger
// than a block.
unsigned char* unpack_cr_tile(const unsigned char* data, std::int32_t length, int* tw, int* th, std::int8_t bias[3]);

// The reply record (width height positions item) of a CR node decoded
// into a width x height uint32 vector (allocation kind `kind`): the root
// (parent null) takes the tile bytes, a lower node adds each decoded
// difference to its parent's cell at (x / 2, y / 2), clamped to 0..255.
// Cells no usable tile covers stay kNoColourCell. Null for a parent that
// is not 2-dimensional or a record whose sizes are not 1 to 256.
void* uncompress_cr(const void* parent, qn_sexp* record, int kind);

// The R64 item (width height kind data): kind "P..." three bytes a pixel,
// anything else grey. Data shorter than the pixels leave the rest without
// colour; sizes outside 1 to 256 give null.
void* uncompress_r64(qn_sexp* item, int kind);

struct qnisp_env;
// Registers mxUncompressOldFormat among the cal builtins.
void init_mxUncompressOldFormat(qnisp_env* env);
