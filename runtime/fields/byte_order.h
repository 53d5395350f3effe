// The program's files keep their fixed-layout records (points, rectangles,
// colours, affine transforms: all fields 32 bits wide) in big-endian order;
// these turn them into the host's order and back, in place.
#pragma once

#include <cstdint>
#include <cstring>

// 0 on a big-endian host (nothing is swapped), non-zero on a little-endian
// one. Set by check_endian, which start-up calls first of all.
extern int endian_flag;
void check_endian();

// Reverses the bytes of each of count 32-bit words at record, when
// endian_flag is set.
void change_endian_words(void* record, int count);

// The records are the map code's own types; only their sizes are fixed
// here: a point is two words, a rectangle four, a colour four and an
// affine transform six.
template <class Point>
Point* change_endian_qz_point(Point* point) {
  static_assert(sizeof(Point) == 8, "a point is two 32-bit fields");
  change_endian_words(point, 2);
  return point;
}

template <class Rect>
Rect* change_endian_qz_rect(Rect* rect) {
  static_assert(sizeof(Rect) == 16, "a rectangle is four 32-bit fields");
  change_endian_words(rect, 4);
  return rect;
}

template <class Color>
Color* change_endian_qz_color(Color* color) {
  static_assert(sizeof(Color) == 16, "a colour is four 32-bit words");
  change_endian_words(color, 4);
  return color;
}

template <class Affine>
Affine* change_endian_affen2d(Affine* transform) {
  static_assert(sizeof(Affine) == 24, "an affine transform is six 32-bit fields");
  change_endian_words(transform, 6);
  return transform;
}
