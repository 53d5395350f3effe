#include "viewer/resource/status/image_decode.h"

#include <gif_lib.h>

#include <cstring>

namespace {

struct MemoryReader {
  const unsigned char* bytes;
  std::size_t length;
  std::size_t at;
};

int read_memory(GifFileType* file, GifByteType* out, int count) {
  auto* reader = static_cast<MemoryReader*>(file->UserData);
  if (count < 0) return 0;
  std::size_t take = static_cast<std::size_t>(count);
  if (take > reader->length - reader->at) take = reader->length - reader->at;
  std::memcpy(out, reader->bytes + reader->at, take);
  reader->at += take;
  return static_cast<int>(take);
}

int transparent_index(const SavedImage& image) {
  GraphicsControlBlock control;
  for (int i = 0; i < image.ExtensionBlockCount; ++i) {
    const ExtensionBlock& block = image.ExtensionBlocks[i];
    if (block.Function == GRAPHICS_EXT_FUNC_CODE &&
        DGifExtensionToGCB(block.ByteCount, block.Bytes, &control) == GIF_OK) {
      return control.TransparentColor;
    }
  }
  return NO_TRANSPARENT_COLOR;
}

}  // namespace

bool gif_uncompress(int* width, int* height, int* transparency, std::vector<unsigned char>* pixels,
                    const unsigned char* bytes, std::size_t length) {
  pixels->clear();
  MemoryReader reader{bytes, length, 0};
  int error = 0;
  GifFileType* file = DGifOpen(&reader, read_memory, &error);
  if (file == nullptr) return false;
  bool ok = false;
  const std::int64_t screen = std::int64_t{file->SWidth} * file->SHeight;
  // The screen size bounds every image DGifSlurp accepts; refuse a huge
  // one before it allocates.
  if (file->SWidth > 0 && file->SHeight > 0 && screen <= kDecodePixelLimit &&
      DGifSlurp(file) == GIF_OK && file->ImageCount > 0) {
    const SavedImage& image = file->SavedImages[0];
    const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap
                                                                     : file->SColorMap;
    if (map != nullptr) {
      const int w = file->SWidth;
      const int h = file->SHeight;
      const int transparent = transparent_index(image);
      std::vector<int> indices(static_cast<std::size_t>(screen), file->SBackGroundColor);
      const GifImageDesc& desc = image.ImageDesc;
      for (int row = 0; row < desc.Height; ++row) {
        int y = desc.Top + row;
        if (y < 0 || y >= h) continue;
        for (int column = 0; column < desc.Width; ++column) {
          int x = desc.Left + column;
          if (x < 0 || x >= w) continue;
          indices[static_cast<std::size_t>(y) * w + x] =
              image.RasterBits[static_cast<std::size_t>(row) * desc.Width + column];
        }
      }
      pixels->resize(static_cast<std::size_t>(screen) * 4);
      for (std::size_t i = 0; i < indices.size(); ++i) {
        int index = indices[i];
        unsigned char* out = pixels->data() + 4 * i;
        if (index >= 0 && index < map->ColorCount) {
          out[0] = map->Colors[index].Red;
          out[1] = map->Colors[index].Green;
          out[2] = map->Colors[index].Blue;
        } else {
          out[0] = out[1] = out[2] = 0;
        }
        out[3] = index == transparent ? 0 : 255;
      }
      *width = w;
      *height = h;
      *transparency = transparent;
      ok = true;
    }
  }
  DGifCloseFile(file, &error);
  return ok;
}
