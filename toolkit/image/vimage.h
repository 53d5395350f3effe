// The toolkit's one image type: a reference-counted rectangle of 32-bit
// pixels (the native word 0xAARRGGBB) whose memory is that of a Qt image,
// so program code fills it and the screen shows it without a copy. Pixels
// are reached only between taking the image for drawing and releasing it;
// rows are stepped by the row length, never by the width.
#pragma once

#include "runtime/scheduler/task.h"
#include "toolkit/s_rect.h"

#include <QImage>

#include <cstdint>

struct VImage {
  std::uint32_t* pixels = nullptr;  // row 0 while taken, else null
  std::int16_t width = 0;
  std::int16_t height = 0;
  std::int16_t row_length = 0;  // pixels between rows, while taken
  std::int16_t reference_count = 1;
  std::uint8_t locked = 0;
  QImage* offscreen = nullptr;  // owns the pixel memory
  TID holder = nullptr;
  const char* start_file = nullptr;
  int start_line = 0;
  const char* end_file = nullptr;
  int end_line = 0;
};

// A new image with one reference, not taken. Null when a side is negative
// or does not fit the signed 16-bit width and height, or when the memory
// cannot be had. A depth other than 32 stops the program.
VImage* v_image_new(int width, int height, int depth);
VImage* _v_image_ref(VImage* image);
void _v_image_unref(VImage* image);
inline VImage* v_image_ref(VImage* image) { return _v_image_ref(image); }
inline void v_image_unref(VImage* image) { _v_image_unref(image); }
// Frees the image whatever its count.
void v_image_free(VImage* image);
VImage* v_image_copy(VImage* image);
// The part [left, right) x [top, bottom); null outside the image.
VImage* v_image_partial(VImage* image, const s_rect* rect);

// 0 when taken; -1 at once when held by another and no_wait is set;
// otherwise sleeps until it can take it. Not re-entrant.
int _v_image_draw_start(VImage* image, int no_wait, const char* file, int line);
void _v_image_draw_end(VImage* image, const char* file, int line);
#define v_image_draw_start(image, no_wait) _v_image_draw_start((image), (no_wait), __FILE__, __LINE__)
#define v_image_draw_end(image) _v_image_draw_end((image), __FILE__, __LINE__)

// One attempt at the lock: 0 when held already, else 1 with the pixels
// reachable.
int v_image_lock(VImage* image);
// Ends access and wakes every waiter; stops the program when not locked.
void v_image_unlock(VImage* image);

// The platform layer, called from the common one under the image lock.
void v_image_new_m(VImage* image);
void v_image_free_m(VImage* image);
void v_image_draw_start_m(VImage* image);
void v_image_draw_end_m(VImage* image);
inline int v_image_call_lock_m(VImage* image) { return v_image_lock(image); }
inline void v_image_call_unlock_m(VImage* image) { v_image_unlock(image); }

// A Qt image over the same memory (no copy), valid while the image is
// taken by the caller.
QImage v_image_qimage_view(const VImage* image);
// Images alive now (tests).
int v_image_live_count();
