/*
 * Sizes, converts and reads the packed records of a trailer stream. The order per record is fixed:
 * trailer_stream_length works on stream-order bytes and comes first, change_endian_trailer_to_host
 * then rewrites the record in place, and get_trailer and the readers give right values only after
 * that. Converting a record twice on a little-endian host would swap its fields back. The
 * conversions and readers check no bounds; they rely on the caller having compared the length with
 * the bytes it has.
 */
#include "viewer/resource/trailer/trailer.h"

#include <bit>
#include <cstring>

namespace {

// Copies the bytes rather than casting the pointer, so alignment and aliasing do not matter. The
// value is taken in host order, so the field must be converted already.
std::uint16_t load16(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::uint32_t load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

float load_float(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Builds the value by shifts, so the result is the same on any host: bytes 01 02 give 258.
std::uint16_t big16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t big32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Swaps a 16- or 32-bit field in place; nothing on a big-endian host.
void swap16(unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    // Reading as big-endian and storing natively reverses the bytes: 01 02 becomes 02 01, which
    // load16 then reads as 0x0102.
    std::uint16_t v = big16(p);
    std::memcpy(p, &v, sizeof v);
  }
}

void swap32(unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t v = big32(p);
    std::memcpy(p, &v, sizeof v);
  }
}

// Number and x, y of each point from `first`, `size` bytes apart; the
// number sits at `number_at` with `number_bytes` bytes.
void swap_points(unsigned char* first, std::uint32_t count, std::size_t size, std::size_t number_at,
                 bool short_number) {
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned char* point = first + std::size_t{i} * size;
    if (short_number) {
      swap16(point + number_at);
    } else {
      swap32(point + number_at);
    }
    // Both layouts end with x and y, so counting back from the point's end fits both: offsets 4
    // and 8 of a 12-byte point, 8 and 12 of a 16-byte one. The single-byte lod fields need no
    // swap.
    swap32(point + size - 8);
    swap32(point + size - 4);
  }
}

}  // namespace

std::uint64_t trailer_stream_length(const unsigned char* record, std::size_t available) {
  if (available < 1) return 0;
  switch (record[0]) {
    case kTrailerColor:
      return kColorTrailerBytes;
    case kTrailerShortPoints: {
      // With a cut-off header the count cannot be read. The header size is returned instead, which
      // exceeds `available` (5 bytes left give 12), so the caller's length check rejects the
      // record.
      if (available < kShortTrailerHeader) return kShortTrailerHeader;
      auto count = static_cast<std::int16_t>(big16(record + 6));
      // The short count is signed: ff ff reads as -1 and yields 0, the same answer as an unknown
      // type.
      if (count < 0) return 0;
      return kShortTrailerHeader + kShortPointBytes * static_cast<std::uint64_t>(count);
    }
    case kTrailerLongPoints: {
      if (available < kLongTrailerHeader) return kLongTrailerHeader;
      // Computed in 64 bits so that the largest count, 0xffffffff, gives 2^36 instead of wrapping
      // to a small length that would pass the check.
      return kLongTrailerHeader + kLongPointBytes * std::uint64_t{big32(record + 8)};
    }
    default:
      return 0;
  }
}

void change_endian_col_trailer(unsigned char* record) {
  swap16(record + 2);
  // The four floats at offsets 4, 8, 12 and 16 are swapped as plain 32-bit words.
  for (int i = 0; i < 4; ++i) swap32(record + 4 + 4 * i);
}

void change_endian_s_p2d_trailer_to_host(unsigned char* record) {
  swap16(record + 2);
  swap16(record + 4);
  swap16(record + 6);
  swap32(record + 8);
  // The count is read after its own conversion.
  auto count = static_cast<std::int16_t>(load16(record + 6));
  // A negative count must not reach the cast: -1 would become 4294967295 points.
  if (count > 0) {
    swap_points(record + kShortTrailerHeader, static_cast<std::uint32_t>(count), kShortPointBytes, 2,
                true);
  }
}

void change_endian_l_p2d_trailer_to_host(unsigned char* record) {
  swap16(record + 2);
  swap16(record + 4);
  swap32(record + 8);
  swap32(record + 12);
  // The count at offset 8 must be swapped before load32 reads it here.
  swap_points(record + kLongTrailerHeader, load32(record + 8), kLongPointBytes, 4, false);
}

void change_endian_trailer_to_host(unsigned char* record) {
  switch (record[0]) {
    case kTrailerColor:
      change_endian_col_trailer(record);
      break;
    case kTrailerShortPoints:
      change_endian_s_p2d_trailer_to_host(record);
      break;
    case kTrailerLongPoints:
      change_endian_l_p2d_trailer_to_host(record);
      break;
    default:
      break;
  }
}

unsigned char* get_col_trailer(trailer_cursor* cursor) {
  cursor->length = kColorTrailerBytes;
  cursor->next = cursor->current + cursor->length;
  return cursor->current;
}

unsigned char* get_s_p2d_trailer(trailer_cursor* cursor) {
  auto count = static_cast<std::int16_t>(load16(cursor->current + 6));
  // A negative count is taken as 0, so the cursor still moves past the header. A count of 3 gives
  // 12 + 36 = 48 bytes.
  cursor->length = kShortTrailerHeader + kShortPointBytes * static_cast<std::size_t>(count < 0 ? 0 : count);
  cursor->next = cursor->current + cursor->length;
  return cursor->current;
}

unsigned char* get_l_p2d_trailer(trailer_cursor* cursor) {
  cursor->length = kLongTrailerHeader + kLongPointBytes * std::size_t{load32(cursor->current + 8)};
  cursor->next = cursor->current + cursor->length;
  return cursor->current;
}

unsigned char* get_trailer(trailer_cursor* cursor) {
  switch (cursor->current[0]) {
    case kTrailerColor:
      return get_col_trailer(cursor);
    case kTrailerShortPoints:
      return get_s_p2d_trailer(cursor);
    case kTrailerLongPoints:
      return get_l_p2d_trailer(cursor);
    default:
      // With no length to step by, `next` becomes null, so callers must test the returned record
      // before advancing.
      cursor->length = 0;
      cursor->next = nullptr;
      return nullptr;
  }
}

trailer_color read_color_trailer(const unsigned char* record) {
  return {load16(record + 2), load_float(record + 4), load_float(record + 8), load_float(record + 12),
          load_float(record + 16)};
}

trailer_points_header read_points_header(const unsigned char* record) {
  trailer_points_header header{};
  header.type = record[0];
  header.shape = record[1];
  header.fill_color = load16(record + 2);
  header.line_color = load16(record + 4);
  // The layouts differ after the line colour: the short one has a 16-bit count at 6 and the code
  // at 8, the long one a 32-bit count at 8 and the code at 12.
  if (header.type == kTrailerShortPoints) {
    auto count = static_cast<std::int16_t>(load16(record + 6));
    header.count = count < 0 ? 0 : static_cast<std::uint32_t>(count);
    header.code = load32(record + 8);
  } else {
    header.count = load32(record + 8);
    header.code = load32(record + 12);
  }
  return header;
}

// The index is not checked against the count; a larger one reads past the record.
trailer_point read_trailer_point(const unsigned char* record, std::uint32_t i) {
  trailer_point point{};
  if (record[0] == kTrailerShortPoints) {
    const unsigned char* p = record + kShortTrailerHeader + std::size_t{i} * kShortPointBytes;
    point.lod_low = p[0];
    point.lod_high = p[1];
    std::uint16_t number = load16(p + 2);
    // Moves the flag from bit 15 to bit 31, so both layouts yield the same form: 0x8005 becomes
    // 0x80000005.
    point.number = (number & 0x7fffu) | ((number & 0x8000u) != 0 ? kPointFlag : 0u);
    point.x = load_float(p + 4);
    point.y = load_float(p + 8);
  } else {
    const unsigned char* p = record + kLongTrailerHeader + std::size_t{i} * kLongPointBytes;
    point.lod_low = p[0];
    point.lod_high = p[1];
    point.number = load32(p + 4);
    point.x = load_float(p + 8);
    point.y = load_float(p + 12);
  }
  return point;
}
