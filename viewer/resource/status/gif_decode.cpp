/*
 * Decodes a GIF through the codec and hands its pixels over in a vector, with the index of the
 * transparent colour.
 */
#include "viewer/resource/status/image_decode.h"

#include "matrix/codec/gif_codec.h"
#include "runtime/memory/d_alloc.h"

#include <cstring>

bool gif_uncompress(int* width, int* height, int* transparency, std::vector<unsigned char>* pixels,
                    const unsigned char* bytes, std::size_t length) {
  pixels->clear();
  int w = 0;
  int h = 0;
  gif_palette palette;
  // The palette argument selects the codec's overload, whose buffer is copied and then released
  // here.
  std::uint32_t* decoded = ::gif_uncompress(&w, &h, &palette, bytes, length);
  if (decoded == nullptr) return false;
  // Widened first, so the product is not computed in int.
  const std::size_t count = std::size_t(w) * h;
  pixels->resize(count * 4);
  std::memcpy(pixels->data(), decoded, count * 4);
  d_f_ree(decoded);
  // The palette makes at most one entry transparent.
  *transparency = -1;
  for (int i = 0; i < 256 && *transparency < 0; ++i) {
    if (palette.entries[i][3] == 0) *transparency = i;
  }
  *width = w;
  *height = h;
  return true;
}
