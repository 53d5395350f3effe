// A laid-out sequence's pieces drawn on white into an RGB PNG.
#pragma once

#include "text/pic/string_pic_op.h"

#include <string>

// 0, or -1 when the file cannot be written. A margin of `margin` pixels
// goes round the picture's bounds.
int write_pieces_png(const std::string& path, const sp_string_pic& picture, int margin);
