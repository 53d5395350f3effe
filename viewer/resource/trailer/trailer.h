// Trailer records: colour records and short and long point lists, packed
// one after another in a vector resource's trailer stream. Every field is
// big-endian in the stream; a record is converted in place to host order
// before it is read.
#pragma once

#include <cstddef>
#include <cstdint>

enum trailer_type : std::uint8_t {
  kTrailerColor = 1,
  kTrailerShortPoints = 2,
  kTrailerLongPoints = 3,
};

constexpr std::size_t kColorTrailerBytes = 20;
constexpr std::size_t kShortTrailerHeader = 12;
constexpr std::size_t kShortPointBytes = 12;
constexpr std::size_t kLongTrailerHeader = 16;
constexpr std::size_t kLongPointBytes = 16;

// Bit 31 of a point number: the point's flag.
constexpr std::uint32_t kPointFlag = 0x80000000u;

// A record read out of its bytes (host order).
struct trailer_color {
  std::uint16_t id;
  float red, green, blue, opacity;
};

struct trailer_point {
  std::uint8_t lod_low;
  std::uint8_t lod_high;
  std::uint32_t number;  // bit 31 the flag
  float x, y;
};

struct trailer_points_header {
  std::uint8_t type;  // kTrailerShortPoints or kTrailerLongPoints
  std::uint8_t shape;  // 1 closed polygon, 2 open line
  std::uint16_t fill_color;
  std::uint16_t line_color;
  std::uint32_t count;
  std::uint32_t code;
};

// Steps from record to record over bytes already in host order.
struct trailer_cursor {
  unsigned char* current;
  std::size_t length;
  unsigned char* next;
};

// The byte length a record's header claims, read from the header in stream
// order, counting up to `available` bytes: 0 when the type is unknown, the
// header itself is cut off or the count is negative; else the full length,
// which may exceed `available` (the caller refuses such a record).
std::uint64_t trailer_stream_length(const unsigned char* record, std::size_t available);

// In-place conversions from stream order to host order, by type byte.
// The record must be whole (its length checked against the data first).
void change_endian_col_trailer(unsigned char* record);
void change_endian_s_p2d_trailer_to_host(unsigned char* record);
void change_endian_l_p2d_trailer_to_host(unsigned char* record);
void change_endian_trailer_to_host(unsigned char* record);

// For the cursor's current record (host order): sets its length and the
// next record; returns the record, or null for an unknown type.
unsigned char* get_trailer(trailer_cursor* cursor);
unsigned char* get_col_trailer(trailer_cursor* cursor);
unsigned char* get_s_p2d_trailer(trailer_cursor* cursor);
unsigned char* get_l_p2d_trailer(trailer_cursor* cursor);

// Readers of one host-order record.
trailer_color read_color_trailer(const unsigned char* record);
trailer_points_header read_points_header(const unsigned char* record);
// The i-th point of a point-list record (i below its count).
trailer_point read_trailer_point(const unsigned char* record, std::uint32_t i);
