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

// The rows of an interlaced image come in four passes.
constexpr int kPassStart[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};

struct FirstImage {
  int transparent = NO_TRANSPARENT_COLOR;
  ColorMapObject* map = nullptr;  // the image's own, else the screen's
  bool found = false;
};

// Reads up to the first image, painting its indices into the screen's and
// taking the transparency of the control block before it. Rows are read one
// at a time into a buffer of the image's width, so no size in the file sizes
// more than one checked line.
bool read_first_image(GifFileType* file, std::vector<int>* indices, FirstImage* first) {
  const int w = file->SWidth;
  const int h = file->SHeight;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(file, &type) != GIF_OK) return false;
    if (type == TERMINATE_RECORD_TYPE) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(file, &code, &block) != GIF_OK) return false;
      GraphicsControlBlock control;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
          DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
        first->transparent = control.TransparentColor;
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(file, &block) != GIF_OK) return false;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(file) != GIF_OK) return false;
    const GifImageDesc& desc = file->Image;
    if (desc.Width <= 0 || desc.Height <= 0 ||
        std::int64_t{desc.Width} * desc.Height > kDecodePixelLimit) {
      return false;
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    auto paint = [&](int row) {
      const int y = desc.Top + row;
      if (y < 0 || y >= h) return;
      for (int column = 0; column < desc.Width; ++column) {
        const int x = desc.Left + column;
        if (x >= 0 && x < w) (*indices)[static_cast<std::size_t>(y) * w + x] = line[column];
      }
    };
    if (desc.Interlace) {
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = kPassStart[pass]; row < desc.Height; row += kPassStep[pass]) {
          if (DGifGetLine(file, line.data(), desc.Width) != GIF_OK) return false;
          paint(row);
        }
      }
    } else {
      for (int row = 0; row < desc.Height; ++row) {
        if (DGifGetLine(file, line.data(), desc.Width) != GIF_OK) return false;
        paint(row);
      }
    }
    first->map = desc.ColorMap != nullptr ? desc.ColorMap : file->SColorMap;
    first->found = true;
    return true;
  }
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
  if (file->SWidth > 0 && file->SHeight > 0 && screen <= kDecodePixelLimit) {
    std::vector<int> indices(static_cast<std::size_t>(screen), file->SBackGroundColor);
    FirstImage first;
    if (read_first_image(file, &indices, &first) && first.map != nullptr) {
      const ColorMapObject* map = first.map;
      pixels->resize(static_cast<std::size_t>(screen) * 4);
      for (std::size_t i = 0; i < indices.size(); ++i) {
        const int index = indices[i];
        unsigned char* out = pixels->data() + 4 * i;
        if (index >= 0 && index < map->ColorCount) {
          out[0] = map->Colors[index].Red;
          out[1] = map->Colors[index].Green;
          out[2] = map->Colors[index].Blue;
        } else {
          out[0] = out[1] = out[2] = 0;
        }
        out[3] = index == first.transparent ? 0 : 255;
      }
      *width = file->SWidth;
      *height = file->SHeight;
      *transparency = first.transparent;
      ok = true;
    }
  }
  DGifCloseFile(file, &error);
  return ok;
}
