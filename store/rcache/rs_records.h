// The records of a description file (".inf"): a record list (no file
// header; records end to end from offset 0, each starting with its type and
// whole length, 16 bits each). Every integer and float is big-endian; a
// record is converted in place right after reading and right before
// writing. Each kind has a fixed part; the rest of the record up to its
// length is a chain of pieces, and every 32-bit unit after the fixed part
// is swapped as a whole.
//
// Pieces:
//   text        the 32-bit character codes, then a zero word; a null text
//               is the two words 0xDFFFFFFF, 0
//   form        a text piece holding a form printed with print flags 0
//   class ids   n + 1 words: n (the length of the "cid" element counting
//               its head), the n - 1 ids, then a trailing word written 0
//
// Status, 1283, length 16:
//   offset size field
//   0      4    header
//   4      8    version text "0.5", zero-terminated (never swapped)
//   12     4    1
//
// Common part of the resource records 1284 to 1287:
//   0      4    header
//   4      4    resource type (1 to 4), signed
//   8      4    entry flags when written
//   12     4    modify stamp, signed
//   16     16   minimum rectangle x0, y0, x1, y1 (floats)
//   32     4    visible resolution low (float)
//   36     4    visible resolution high (float)
// followed by six pieces: entry URL, target URL (null when none), meta form,
// and the unit's coordinate URL, base-unit URL and unit text.
//
// Coordinate, 1284, fixed 52:
//   40     4    coordinate flags (bit 0: the visible range has an upper bound)
//   44     4    geometry word
//   48     4    weight (float)
// pieces after the common six: mode, initial forms, button-action forms,
// class ids, body, pri, master, slave.
//
// Raster, 1285, fixed 308:
//   40     4    resolution (float)
//   44     1    layer kind (a character)
//   45     3    zero
//   48     128  widths at levels 0 to 31 (signed)
//   176    128  heights at levels 0 to 31 (signed)
//   304    4    number of levels
//
// Vector, 1286, fixed 336:
//   40     4    kind (1 plain, 2 ".pp", 3 ".til")
//   44     2    number of levels (signed, 0 to 32)
//   46     2    0
//   48     4    changed bits
//   52     4    resolution (float)
//   56     8    tile origin x, y (floats)
//   64     256  pitches: (x, y) floats per level, finest first; only as
//               many pairs as levels are converted, the rest are zero
//   320    4    tile word
//   324    4    float parameter (float)
//   328    2    drawing level (signed)
//   330    2    companion word (signed)
//   332    1    tile query mode 'c' or 'r'
//   333    3    zero
//
// Map, 1287, fixed 160: 40 the forward and 100 the reverse parameters, 60
// bytes each:
//   0      4    kind: 0 none, 1 translation, 2 similarity, 3 affine,
//               4 triangle set
//   4      4    resolution factor (float); for kind 4 a word carried along
//   8      52   kind 1: dx, dy; kinds 2, 3: x0, y0, a, b, c, d; kind 4:
//               outside mode (signed), one word, the outside transform
//               x0, y0, a, b, c, d, the triangle rectangle x0, y0, x1, y1,
//               the outside resolution factor; the rest zero
// pieces after the common six: source URL, destination URL, the source
// unit's three texts, the destination unit's three texts.
//
// Bibliography item, 1288, fixed 8: 4 level (signed); pieces namespace,
// name, type, data.
// Note, 1289, fixed 16: 4 kind (1 colour, 2 image), 8 fill colour, 12 line
// colour; pieces image text, data text, URL text (each may be null).
// Clip, 1290, length 24: 4 a 16-bit word carried along, 6 shape (signed
// 16-bit, 1 rectangle), 8 rectangle x0, y0, x1, y1 (converted for shape 1).
// Coordinate link, 1291, fixed 36: 4 priority (signed 16-bit), 6 second
// word (16-bit), 8 and 12 the mod values (signed), 16 index time (signed),
// 20 minimum rectangle (floats); pieces source, destination and map URL.
// Information scheme, 1292, fixed 8: 4 card type, 6 on-map type (16-bit);
// pieces name, card URL, on-map URL.
// Map triangle, 1293, fixed 72: 4 three vertices (x, y floats), 28 the
// transform x0, y0, a, b, c, d, 52 resolution factor, 56 bounding
// rectangle; pieces the ids of its three control points.
// Map control point, 1294, fixed 20: 4 source x, y, 12 destination x, y
// (floats); one piece, the id.
// End mark, 1280: the 4-byte header alone.
//
// Record order of a file: status, the resource record, its bibliography
// items and notes, then by type: coordinate links each followed by its
// clips (only when written after the extension), the end mark and the
// coordinate's own clips; vector information schemes; map control points
// (newest first) and, for a triangle set, each forward triangle followed
// by its reverse partner.
#pragma once

#include "runtime/lstring.h"
#include "store/recordlist/recordlist.h"

#include <cstdint>
#include <cstring>
#include <string>

enum rs_record_type : std::uint16_t {
  kRsEndMark = 1280,
  kRsStatus = 1283,
  kRsCoordinate = 1284,
  kRsLuster = 1285,
  kRsVector = 1286,
  kRsMap = 1287,
  kRsBib = 1288,
  kRsNote = 1289,
  kRsClip = 1290,
  kRsLink = 1291,
  kRsScheme = 1292,
  kRsTriangle = 1293,
  kRsMapPoint = 1294,
};
inline constexpr int kRsFirstType = 1280, kRsLastType = 1294;

// Fixed sizes of the kinds.
inline constexpr int kRsStatusSize = 16, kRsCommonSize = 40, kRsCoordinateSize = 52, kRsLusterSize = 308,
                     kRsVectorSize = 336, kRsMapSize = 160, kRsBibSize = 8, kRsNoteSize = 16, kRsClipSize = 24,
                     kRsLinkSize = 36, kRsSchemeSize = 8, kRsTriangleSize = 72, kRsMapPointSize = 20;
inline constexpr int kRsMapParameterSize = 60, kRsForwardAt = 40, kRsReverseAt = 100;
inline constexpr int kRsMaxLevels = 32;
// The first word of a null text piece.
inline constexpr std::uint32_t kRsNullText = 0xDFFFFFFFu;

// One row per type 1280..1294: conversion to host order (header, fixed
// part, then the units after it, then the pieces described), to file order
// (units, fixed part, header) and the fixed size. Types without a row
// (1281, 1282: index records) fail.
struct rs_convert_row {
  int (*to_host)(recordlist* record);
  int (*to_net)(recordlist* record);
  int fixed_size;
};
extern const rs_convert_row rs_convert[kRsLastType - kRsFirstType + 1];

// Whole lists, record by record; a failed record marks the list failed but
// the walk goes on. 0, or -1. After to-host each record's pieces are
// described as its chain (pieces the record does not own).
int change_endian_rs_to_host(recordlist* first);
int change_endian_rs_to_net(recordlist* first);

// Fixed-part fields of a record in host order (after to-host, before
// to-net); offsets are the tables' above.
inline std::uint32_t rs_u32(const recordlist* r, int at) {
  std::uint32_t v;
  std::memcpy(&v, r->data + at, 4);
  return v;
}
inline std::int32_t rs_i32(const recordlist* r, int at) { return static_cast<std::int32_t>(rs_u32(r, at)); }
inline float rs_f32(const recordlist* r, int at) {
  float v;
  std::memcpy(&v, r->data + at, 4);
  return v;
}
inline std::int16_t rs_i16(const recordlist* r, int at) {
  std::int16_t v;
  std::memcpy(&v, r->data + at, 2);
  return v;
}
inline void rs_set_u32(recordlist* r, int at, std::uint32_t v) { std::memcpy(r->data + at, &v, 4); }
inline void rs_set_i32(recordlist* r, int at, std::int32_t v) { std::memcpy(r->data + at, &v, 4); }
inline void rs_set_f32(recordlist* r, int at, float v) { std::memcpy(r->data + at, &v, 4); }
inline void rs_set_i16(recordlist* r, int at, std::int16_t v) { std::memcpy(r->data + at, &v, 2); }

// A new record of the type with its fixed part zeroed (the bytes the
// formats leave open are written 0).
recordlist* new_rs_record(rs_record_type type, int fixed_size);
// Appends a record behind `last` (null: it starts a list); the record.
recordlist* rs_append(recordlist* last, recordlist* record);

// Piece encoders: each appends an owned piece in host order.
void rs_save_text(recordlist* record, const l_char* text);  // null: the null marker
void rs_save_text(recordlist* record, const char32_t* text, std::size_t length);
// The class-id piece of `count` ids: count + 2 words, the first count + 1.
void rs_save_cid(recordlist* record, const std::int32_t* ids, int count);

// Piece decoders over a converted record's chain.
// The text of a text piece (zero-terminated, inside the record's data), or
// null for the null marker.
const l_char* rs_piece_text(const recordlist_chain* piece);
// The ids of a class-id piece (`*count` of them, inside the data).
const std::int32_t* rs_piece_cid(const recordlist_chain* piece, int* count);

// The status record of a new list: version "0.5" and 1.
recordlist* rs_status_record();
// True when the record is a status record of version "0.5" holding 1.
bool rs_is_status(const recordlist* record);

// The list as the bytes of a file, in file order; false when a record
// could not be joined or converted (the list is then in an unknown order
// and only fit to be freed).
bool rs_list_bytes(recordlist* first, std::string* bytes);
// Reads and converts a description file: the list, or null when the file
// is missing, cannot be read whole, ends inside a record or fails to
// convert (a damaged file is a cache miss).
recordlist* rs_read_list(const std::string& path);
// The same from a description file's bytes already read (and checked
// against its sum): null when they end inside a record, hold a header
// shorter than itself or fail to convert.
recordlist* rs_list_from_bytes(const std::string& bytes);
