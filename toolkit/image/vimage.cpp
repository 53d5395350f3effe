/*
 * Manages the life, sharing and exclusive use of 32-bit pixel images, the common part first and
 * the Qt-backed part below it. An image starts with one reference and is freed when the last is
 * dropped. A task takes the image before touching pixels: taking sets the pixel pointer and row
 * length, releasing clears the pointer and wakes the tasks asleep on the image. Copying and
 * cutting out take both images in this way.
 */
#include "toolkit/image/vimage.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/panic.h"

#include <cstring>
#include <limits>
#include <new>

namespace {
int live_images = 0;
constexpr int kSideLimit = std::numeric_limits<std::int16_t>::max();
}  // namespace

VImage* v_image_new(int width, int height, int depth) {
  if (depth != 32) er_panic("non 32 bit image is not yet supported");
  // The sides are signed 16-bit: a larger picture is refused, not wrapped.
  if (width < 0 || height < 0 || width > kSideLimit || height > kSideLimit) return nullptr;
  auto* image = new (d_alloc(sizeof(VImage))) VImage;
  image->width = static_cast<std::int16_t>(width);
  image->height = static_cast<std::int16_t>(height);
  v_image_new_m(image);
  if (image->offscreen == nullptr) {
    // The object was built in d_alloc memory, so it is destroyed and given back by hand.
    // v_image_free would also lower live_images, which has not been raised yet.
    image->~VImage();
    d_f_ree(image);
    return nullptr;
  }
  ++live_images;
  return image;
}

VImage* _v_image_ref(VImage* image) {
  if (image != nullptr) ++image->reference_count;
  return image;
}

void _v_image_unref(VImage* image) {
  if (image == nullptr) return;
  if (image->reference_count == 1) {
    v_image_free(image);
    return;
  }
  --image->reference_count;
}

void v_image_free(VImage* image) {
  v_image_free_m(image);
  image->~VImage();
  d_f_ree(image);
  --live_images;
}

int v_image_live_count() { return live_images; }

int _v_image_draw_start(VImage* image, int no_wait, const char* file, int line) {
  // Waking up is no promise: another waiter may have taken the image first, so the lock is tried
  // again after each sleep.
  while (v_image_lock(image) == 0) {
    if (no_wait) return -1;
    _i_sleep_task(image, nullptr, file, line);
  }
  image->holder = get_tid();
  image->start_file = file;
  image->start_line = line;
  return 0;
}

void _v_image_draw_end(VImage* image, const char* file, int line) {
  // Cleared before the unlock, so it cannot wipe out the holder that the next task to take the
  // image writes.
  image->holder = nullptr;
  image->end_file = file;
  image->end_line = line;
  v_image_unlock(image);
}

int v_image_lock(VImage* image) {
  if (image->locked) return 0;
  image->locked = 1;
  v_image_draw_start_m(image);
  return 1;
}

void v_image_unlock(VImage* image) {
  if (!image->locked) er_panic("v_image_unlock");
  v_image_draw_end_m(image);
  image->locked = 0;
  // Every waiter retries; one of them gets it, the others sleep again.
  wakeup_task(image);
}

VImage* v_image_copy(VImage* image) {
  VImage* copy = v_image_new(image->width, image->height, 32);
  if (copy == nullptr || image->width * image->height == 0) return copy;
  // The caller must not hold image already, or it would sleep waiting for itself. The copy is new
  // and unknown to others, so taking it does not wait.
  v_image_draw_start(image, 0);
  v_image_draw_start(copy, 0);
  // Same sides, same row length: one block.
  std::memcpy(copy->pixels, image->pixels,
              static_cast<std::size_t>(image->row_length) * static_cast<std::size_t>(image->height) * 4);
  v_image_draw_end(copy);
  v_image_draw_end(image);
  return copy;
}

VImage* v_image_partial(VImage* image, const s_rect* rect) {
  if (rect->left < 0 || rect->top < 0 || rect->right > image->width || rect->bottom > image->height ||
      rect->right < rect->left || rect->bottom < rect->top)
    return nullptr;
  int w = rect->right - rect->left;
  int h = rect->bottom - rect->top;
  VImage* part = v_image_new(w, h, 32);
  if (part == nullptr || image->width * image->height == 0) return part;
  v_image_draw_start(image, 0);
  v_image_draw_start(part, 0);
  std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
  // With left 2, top 1, right 5 and bottom 3 this copies rows 1 and 2, 12 bytes each, starting at
  // column 2. Each image is stepped by its own row length.
  for (int y = rect->top; y < rect->bottom; ++y) {
    std::memcpy(part->pixels + static_cast<std::ptrdiff_t>(y - rect->top) * part->row_length,
                image->pixels + static_cast<std::ptrdiff_t>(y) * image->row_length + rect->left, row_bytes);
  }
  v_image_draw_end(part);
  v_image_draw_end(image);
  return part;
}

// The platform layer: the pixel memory is a Qt image of 32-bit words.
void v_image_new_m(VImage* image) {
  image->pixels = nullptr;
  image->row_length = 0;
  auto* offscreen = new QImage(image->width, image->height, QImage::Format_ARGB32);
  // Qt gives a null image both for an empty size and when memory fails. Only the second is a
  // failure here, so a 0 x 5 image is valid and merely has no pixels.
  if (offscreen->isNull() && image->width * image->height != 0) {
    delete offscreen;
    offscreen = nullptr;
  }
  image->offscreen = offscreen;
}

void v_image_free_m(VImage* image) {
  delete image->offscreen;
  image->offscreen = nullptr;
}

void v_image_draw_start_m(VImage* image) {
  QImage* offscreen = image->offscreen;
  if (offscreen->depth() != 32 && !offscreen->isNull()) er_panic("unknown bit depth");
  // bits() of an image nobody shares is its own memory, never a copy.
  image->pixels = offscreen->isNull() ? nullptr : reinterpret_cast<std::uint32_t*>(offscreen->bits());
  // Whole bytes per row divided by 4: rows of 4096 pixels and more need
  // every bit of the count.
  image->row_length = static_cast<std::int16_t>(offscreen->bytesPerLine() >> 2);
}

void v_image_draw_end_m(VImage* image) { image->pixels = nullptr; }

QImage v_image_qimage_view(const VImage* image) {
  // Pixels are null when the image is not taken, and also when it is empty.
  if (image->pixels == nullptr) return {};
  return QImage(reinterpret_cast<uchar*>(image->pixels), image->width, image->height,
                static_cast<qsizetype>(image->row_length) * 4, QImage::Format_ARGB32);
}
