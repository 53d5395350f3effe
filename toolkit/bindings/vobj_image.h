// Image specifications ("file:NAME.jpg", "raw:gif:SYMBOL", ...) decoded
// into toolkit images, and image elements: rectangles inside a picture
// given by four numbers or as a cell hIvJ of a grid hNvM.
#pragma once

#include "lang/values/env.h"
#include "toolkit/image/vimage.h"
#include "toolkit/s_rect.h"

#include <cstdint>
#include <string>

// The most pixels, and the longest side, of an image a specification may
// give; larger ones are refused from their header, before decoding.
constexpr std::int64_t kVobjImagePixelLimit = std::int64_t{1} << 24;
constexpr int kVobjImageMaxSide = 16000;

int get_image_type(const std::string& text);   // "raw" 0, "file" 1, else -1
int get_format_type(const std::string& text);  // "jpg"/"jpeg" 1, "gif" 2, else -1

// A new image (one reference, the caller's) or null. *error is set only
// when evaluating a raw symbol gave an error value. `script_file` is the
// file of the calling form: relative paths are tried against its folder.
VImage* get_image_from_lchar(qn_sexp** error, qnisp_env* env, const std::string& script_file, const l_char* text);
VImage* get_image_from_sf(qn_sexp** error, qnisp_env* env, const std::string& script_file,
                          const qn_sym_field* attributes);
// Decodes JPEG (format 1) or GIF (format 2) bytes; null when they do not
// decode or the image is over the limits.
VImage* vobj_decode_image(int format, const unsigned char* bytes, std::size_t length);

// A grid cell for a text starting with "h" or "v", else four numbers. The
// rectangle is clipped to the image; false for a rectangle with negative
// width or height, or a grid count of 0.
bool get_elr(s_rect* out, const std::string& text, const VImage* image);
// Every cell of the grid hNvM: row by row, or column by column when the
// text starts with "v". False for counts of 0 or more than `room` cells.
bool get_elr_ary(s_rect* out, int room, const std::string& text, const VImage* image);
void get_elr_spot(s_rect* out, std::uint32_t size, int rows, int columns, int row, int column);
