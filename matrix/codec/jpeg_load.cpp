#include "matrix/codec/jpeg_codec.h"
#include "matrix/codec/jpeg_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <bit>

namespace {

// A progressive stream may hold any number of scans, each a pass over the
// whole image; past this many the stream is taken as hostile.
constexpr int kScanLimit = 500;

// The fourth byte of a pixel read as a 32-bit word.
constexpr std::uint32_t kFourthByte = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;

// Rows decoded per call into a buffer of our own, and the room between
// rows of the buffer beyond their length (rows a multiple of 4 KB apart
// slow the stores down).
constexpr int kBatchRows = 16;
constexpr std::size_t kRowPadding = 64;
// The buffer's rows start this far past a 16-byte boundary. libjpeg-turbo's
// colour converters write rows that start on a 16 or 32-byte boundary with
// non-temporal stores, which bypass the cache: reading such a row back
// (to set the fourth bytes) then comes from main memory and costs more
// than the decoding of it. Rows off the boundary are written through the
// cache and copied out while they are still there.
constexpr std::size_t kRowMisalignment = 4;

// Eight pixels at a time: one AVX2 word where the processor has it, two
// SSE2 words (or a plain loop) elsewhere.
using PixelOctet = std::uint32_t __attribute__((vector_size(32)));

void count_scans(j_common_ptr common) {
  auto* codec = reinterpret_cast<j_decompress_ptr>(common);
  if (codec->input_scan_number > kScanLimit) ERREXIT(common, JERR_NOTIMPL);
}

// The grey palette handed to the header callback: entry i is i, i, i, 0.
unsigned char* grey_palette() {
  auto* palette = static_cast<unsigned char*>(std::malloc(256 * 4));
  if (palette == nullptr) return nullptr;
  for (int i = 0; i < 256; ++i) {
    palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<unsigned char>(i);
    palette[4 * i + 3] = 0;
  }
  return palette;
}

// `fresh`: the target holds nothing yet and stands for a zeroed one, so
// its fourth bytes are written 0; otherwise they keep their values.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void copy_colour_row(const JSAMPLE* from, unsigned char* to, JDIMENSION width, bool fresh) {
  const std::size_t count = width;
  constexpr std::uint32_t c = ~kFourthByte;
  const PixelOctet colour = {c, c, c, c, c, c, c, c};
  std::size_t x = 0;
  if (fresh) {
    for (; x + 8 <= count; x += 8) {
      PixelOctet octet;
      std::memcpy(&octet, from + 4 * x, sizeof octet);
      octet &= colour;
      std::memcpy(to + 4 * x, &octet, sizeof octet);
    }
  } else {
    for (; x + 8 <= count; x += 8) {
      PixelOctet octet;
      PixelOctet kept;
      std::memcpy(&octet, from + 4 * x, sizeof octet);
      std::memcpy(&kept, to + 4 * x, sizeof kept);
      octet = (octet & colour) | (kept & ~colour);
      std::memcpy(to + 4 * x, &octet, sizeof octet);
    }
  }
  for (; x < count; ++x) {
    std::uint32_t pixel;
    std::uint32_t kept = 0;
    std::memcpy(&pixel, from + 4 * x, 4);
    if (!fresh) std::memcpy(&kept, to + 4 * x, 4);
    pixel = (pixel & ~kFourthByte) | (kept & kFourthByte);
    std::memcpy(to + 4 * x, &pixel, 4);
  }
}

void convert_row(J_COLOR_SPACE space, const JSAMPLE* from, unsigned char* to, JDIMENSION width, bool fresh) {
  switch (space) {
    case JCS_GRAYSCALE:
      std::memcpy(to, from, width);
      break;
    case JCS_EXT_RGBX:
      copy_colour_row(from, to, width, fresh);
      break;
    case JCS_CMYK:
      // Each colour byte scaled by the fourth (K) byte, as stored.
      for (JDIMENSION x = 0; x < width; ++x, from += 4, to += 4) {
        const unsigned k = from[3];
        to[0] = static_cast<unsigned char>(from[0] * k / 255);
        to[1] = static_cast<unsigned char>(from[1] * k / 255);
        to[2] = static_cast<unsigned char>(from[2] * k / 255);
        if (fresh) to[3] = 0;
      }
      break;
    default:
      break;
  }
}

// Reads `count` rows into `lines` and converts each call's rows into
// `targets` at once, while the codec's stores are still in the cache. The
// codec never suspends with the memory source; a call giving no row would
// loop, so it counts as a failure.
void read_rows(j_decompress_ptr codec, JSAMPROW* lines, unsigned char* const* targets, JDIMENSION count,
               bool fresh) {
  JDIMENSION done = 0;
  while (done < count) {
    const JDIMENSION got = jpeg_read_scanlines(codec, lines + done, count - done);
    if (got == 0) ERREXIT(codec, JERR_INPUT_EOF);
    for (JDIMENSION i = done; i < done + got; ++i) {
      convert_row(codec->out_color_space, lines[i], targets[i], codec->output_width, fresh);
    }
    done += got;
  }
}

// Kept free of objects with destructors: an error leaves by longjmp.
// `fresh_places`: the places the row callback gives hold nothing yet and
// stand for zeroed ones (jpeg_uncompress's pixels), so every byte of a
// colour pixel is written, the fourth 0, as a zeroed place left alone would
// hold.
int load(const unsigned char* data, std::size_t length, jpeg_header_callback header, jpeg_row_callback place,
         void* user, bool fresh_places) {
  jpeg_decompress_struct codec;
  jpeg_jump_error error;
  jpeg_progress_mgr progress;
  unsigned char* volatile palette = nullptr;
  unsigned char* volatile rows = nullptr;
  codec.err = jpeg_jump_error_init(&error);
  if (setjmp(error.jump) != 0) {
    std::free(palette);
    std::free(rows);
    jpeg_destroy_decompress(&codec);
    return 0;
  }
  jpeg_create_decompress(&codec);
  progress.progress_monitor = count_scans;
  codec.progress = &progress;
  jpeg_memory_src(&codec, data, length);
  jpeg_read_header(&codec, TRUE);
  jpeg_image_info info{codec.image_width, codec.image_height, 0, 0, nullptr};
  if (codec.out_color_space == JCS_GRAYSCALE && codec.num_components == 1) {
    palette = grey_palette();
    if (palette != nullptr) {
      info.bits_per_pixel = 8;
      info.palette_count = 256;
      info.palette = palette;
    }
  } else if (codec.out_color_space == JCS_RGB && codec.num_components == 3) {
    // Four bytes a pixel straight from the colour converter.
    codec.out_color_space = JCS_EXT_RGBX;
    info.bits_per_pixel = 24;
  } else if (codec.out_color_space == JCS_CMYK && codec.num_components == 4) {
    info.bits_per_pixel = 24;
  }
  if (info.bits_per_pixel != 0 && header(&info, user) == 0) info.bits_per_pixel = 0;
  std::free(palette);
  palette = nullptr;
  if (info.bits_per_pixel == 0) {
    jpeg_destroy_decompress(&codec);
    return 0;
  }
  jpeg_start_decompress(&codec);
  // Rows are read a batch at a time into a buffer of our own, its rows
  // off the 16-byte boundaries (kRowMisalignment), and copied to their
  // places as each call gives them.
  const std::size_t row_bytes = std::size_t{codec.output_width} * codec.output_components;
  std::size_t stride = (row_bytes + 15) / 16 * 16 + kRowPadding;
  if (stride % 4096 == 0) stride += kRowPadding;
  JSAMPROW lines[kBatchRows];
  unsigned char* targets[kBatchRows];
  rows = static_cast<unsigned char*>(std::malloc(stride * kBatchRows + kRowMisalignment));
  if (rows == nullptr) ERREXIT1(&codec, JERR_OUT_OF_MEMORY, 2);
  for (int i = 0; i < kBatchRows; ++i) lines[i] = rows + kRowMisalignment + stride * i;
  bool stopped = false;
  while (codec.output_scanline < codec.output_height && !stopped) {
    const JDIMENSION first = codec.output_scanline;
    const JDIMENSION wanted = std::min<JDIMENSION>(kBatchRows, codec.output_height - first);
    JDIMENSION asked = 0;
    for (; asked < wanted; ++asked) {
      targets[asked] = place(first + asked, user);
      if (targets[asked] == nullptr) {
        stopped = true;
        break;
      }
    }
    read_rows(&codec, lines, targets, asked, fresh_places);
  }
  std::free(rows);
  rows = nullptr;
  // Finishing with rows unread is an error to the codec; a stop is not.
  if (stopped) {
    jpeg_abort_decompress(&codec);
  } else {
    jpeg_finish_decompress(&codec);
  }
  jpeg_destroy_decompress(&codec);
  return 1;
}

}  // namespace

int LoadJPGFromMemory(const unsigned char* data, std::size_t length, jpeg_header_callback header,
                      jpeg_row_callback row, void* user) {
  if (header == nullptr || row == nullptr) return 0;
  return load(data, length, header, row, user, false);
}

int HeaderCallback(jpeg_image_info* info, void* user) {
  auto* buffer = static_cast<jpeg_pixel_buffer*>(user);
  buffer->width = info->width;
  buffer->height = info->height;
  if (info->bits_per_pixel != 24) return 0;
  const std::int64_t pixels = std::int64_t{info->width} * info->height;
  if (pixels <= 0 || pixels > kJpegPixelLimit) return 0;
  buffer->pixels = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(pixels), 4));
  return buffer->pixels != nullptr;
}

unsigned char* ReadCallback(std::uint32_t row, void* user) {
  auto* buffer = static_cast<jpeg_pixel_buffer*>(user);
  return buffer->pixels + std::size_t{row} * buffer->width * 4;
}

namespace {

// HeaderCallback without the clearing: the loader writes every byte of
// fresh places itself, so zeroing them first would only cost time.
int fresh_pixels(jpeg_image_info* info, void* user) {
  auto* buffer = static_cast<jpeg_pixel_buffer*>(user);
  buffer->width = info->width;
  buffer->height = info->height;
  if (info->bits_per_pixel != 24) return 0;
  const std::int64_t pixels = std::int64_t{info->width} * info->height;
  if (pixels <= 0 || pixels > kJpegPixelLimit) return 0;
  buffer->pixels = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(pixels) * 4));
  return buffer->pixels != nullptr;
}

}  // namespace

unsigned char* jpeg_uncompress(int* width, int* height, const unsigned char* data, std::size_t length) {
  jpeg_pixel_buffer buffer{nullptr, 0, 0};
  // LoadJPGFromMemory with HeaderCallback and ReadCallback, the same
  // pixels made without zeroing them first: every row is written (a cut-off
  // stream ends in rows the codec fills), or the decoding fails.
  const int done = load(data, length, fresh_pixels, ReadCallback, &buffer, true);
  *width = static_cast<int>(buffer.width);
  *height = static_cast<int>(buffer.height);
  if (done == 0) {
    std::free(buffer.pixels);
    return nullptr;
  }
  return buffer.pixels;
}
