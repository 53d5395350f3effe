// Trailer records: a stream packed by a Python script walks to the objects,
// colours and point orders it holds; the record arithmetic and refusals.
#include "viewer/resource/trailer/trailer.h"
#include "viewer/resource/trailer/trailer_walk.h"
#include "viewer/resource/trailer/zlib_inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Packs trailer streams with Python scripts, reads them back over a pipe and checks the objects
// the walker builds from them. The bytes go from command_bytes to walk_trailer_stream, which takes
// them compressed, or through zlib_uncompress to walk_trailer when a test needs the plain records.
// Other tests hand small big-endian records straight to the record functions. A command that can't
// start or exits with an error gives an empty vector, so a test must check for that before it
// walks the result.
std::vector<unsigned char> command_bytes(const std::string& command) {
  std::vector<unsigned char> bytes;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return bytes;
  unsigned char piece[4096];
  std::size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, pipe)) > 0) bytes.insert(bytes.end(), piece, piece + got);
  // A non-zero exit drops what was already read, so a script that dies halfway can't pass off half
  // a stream as a whole one.
  if (pclose(pipe) != 0) bytes.clear();
  return bytes;
}

std::vector<unsigned char> python_stream() {
  return command_bytes(std::string("python3 ") + KELDAR_MAKE_TRAILER_SCRIPT);
}

// Lists the numbers in the map's key order. The flag plays no part in that order: a flagged 2
// comes between 1 and 3.
std::vector<std::uint32_t> numbers(const polygon2d& object) {
  std::vector<std::uint32_t> out;
  for (const auto& [key, point] : object.points) out.push_back(point.number);
  return out;
}

TEST(TrailerWalk, PythonStreamGivesItsObjectsColoursAndPointOrder) {
  std::vector<unsigned char> stream = python_stream();
  ASSERT_FALSE(stream.empty()) << "python3 could not make the stream";
  vector_objects objects;
  trailer_walk_result result;
  // An empty minimum rectangle sets no limit, so points at x = 30 and x = -5 both stay.
  ASSERT_TRUE(walk_trailer_stream(stream.data(), stream.size(), kEmptyRect, &objects, &result));
  // Six records used; the seventh claims 1000 points and ends the walk.
  EXPECT_EQ(result.records, 6u);
  EXPECT_FALSE(result.complete);
  // Three of the six records are 20-byte colours, which make no object of their own; the other
  // three are objects 100, 200 and 300.
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects.count(400), 0u);

  const polygon2d& polygon = objects.at(100);
  EXPECT_EQ(polygon.shape, 1);
  ASSERT_TRUE(polygon.has_fill);
  // A cell packs three ten-bit channels, red lowest, green from bit 10 and blue from bit 20, so
  // full red alone is 1023.
  EXPECT_EQ(polygon.fill.cell, 1023u);  // red
  EXPECT_FLOAT_EQ(polygon.fill.opacity, 1.0f);
  EXPECT_FALSE(polygon.has_line);  // colour 9 came after this record
  // The record packs 48 bytes of points at 12 bytes each, which is four, but two of them carry
  // number 1. The later one takes the earlier one's place, which leaves three.
  EXPECT_EQ(numbers(polygon), (std::vector<std::uint32_t>{1, kPointFlag | 2, 3}));
  const polygon_point& replaced = polygon.points.at(1);
  EXPECT_FLOAT_EQ(replaced.x, 11.0f);
  EXPECT_FLOAT_EQ(replaced.y, 1.25f);
  EXPECT_EQ(replaced.lod_low, 0);
  EXPECT_EQ(replaced.lod_high, 9);
  EXPECT_EQ(polygon.lod_low, 0);
  EXPECT_EQ(polygon.lod_high, 9);
  // The box grew over every inserted point, the replaced one included.
  EXPECT_FLOAT_EQ(polygon.box.x0, 10.0f);
  EXPECT_FLOAT_EQ(polygon.box.x1, 30.0f);
  EXPECT_FLOAT_EQ(polygon.box.y0, 1.25f);
  EXPECT_FLOAT_EQ(polygon.box.y1, 3.5f);

  const polygon2d& line = objects.at(200);
  EXPECT_EQ(line.shape, 2);
  // Colours are looked up as the record is walked. This record comes after colour 7 was defined
  // again and gets the new value, while object 100 above keeps the red it got earlier.
  EXPECT_EQ(line.fill.cell, 1023u << 10);  // the second colour 7, green
  EXPECT_FLOAT_EQ(line.fill.transparency, 0.75f);
  EXPECT_EQ(line.line.cell, 1023u << 20);  // blue
  // 70000 does not fit the 16-bit number of a short record, so this object comes from a long one,
  // with 16 bytes to a point.
  EXPECT_EQ(numbers(line), (std::vector<std::uint32_t>{kPointFlag | 5, 12, 70000}));
  EXPECT_FLOAT_EQ(line.points.at(70000).x, -5.0f);

  const polygon2d& empty = objects.at(300);
  // A record without points still makes its object, and the box stays empty as nothing grew it.
  EXPECT_TRUE(empty.points.empty());
  EXPECT_TRUE(rect_is_empty(empty.box));
}

// The rectangle reads x0, y0, x1, y1, so x runs from 0 to 15 here. Point 1 at x = 11 stays and
// those further right are dropped. Object 200 loses its points but is still made, or at(200) would
// throw.
TEST(TrailerWalk, MinimumRectangleLeavesOutsidePointsOut) {
  std::vector<unsigned char> stream = python_stream();
  ASSERT_FALSE(stream.empty());
  vector_objects objects;
  trailer_walk_result result;
  ASSERT_TRUE(walk_trailer_stream(stream.data(), stream.size(), {0.0f, 0.0f, 15.0f, 100.0f}, &objects,
                                  &result));
  EXPECT_EQ(numbers(objects.at(100)), (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(objects.at(200).points.empty());
}

// Every cut of the stream walks only whole records and reads nothing past
// its end (each cut is its own exactly sized block, for the sanitizers).
TEST(TrailerWalk, EveryCutOfTheStreamStopsAtTheLastWholeRecord) {
  std::vector<unsigned char> stream = python_stream();
  ASSERT_FALSE(stream.empty());
  std::vector<unsigned char> inflated;
  // The cuts must fall on record bytes, so the stream is inflated first and walk_trailer is called
  // directly.
  ASSERT_TRUE(zlib_uncompress(&inflated, stream.data(), stream.size()));
  // Record ends of the stream the script packs: 20, 12 + 48, 20, 20,
  // 16 + 48, 12; the seventh record never fits.
  const std::size_t ends[] = {20, 80, 100, 120, 184, 196};
  for (std::size_t cut = 0; cut <= inflated.size(); ++cut) {
    auto* copy = new unsigned char[cut == 0 ? 1 : cut];
    std::copy(inflated.begin(), inflated.begin() + static_cast<std::ptrdiff_t>(cut), copy);
    vector_objects objects;
    trailer_walk_result result = walk_trailer(copy, cut, kEmptyRect, &objects);
    std::size_t whole = 0;
    // Counts the records that fit whole: a cut of 100 covers the ends 20, 80 and 100, and a cut of
    // 119 gives three as well, since the fourth record ends at 120.
    for (std::size_t end : ends) whole += end <= cut ? 1 : 0;
    EXPECT_EQ(result.records, whole) << cut;
    // A walk is complete when no bytes are left over: cut 100 ends on a record, cut 101 leaves one
    // stray byte. The full stream is incomplete too, as the seventh record's bytes remain.
    EXPECT_EQ(result.complete, cut == 0 || std::find(std::begin(ends), std::end(ends), cut) != std::end(ends)) << cut;
    delete[] copy;
  }
}

// The length follows from the type byte and, for point records, the big-endian count: 12 + 12n for
// type 2, so n = 3 gives 48, and 16 + 16n for type 3, so n = 2 gives 48 as well. Zero stands for
// no usable length.
TEST(TrailerRecords, StreamLengthsByType) {
  struct Case {
    std::vector<unsigned char> header;
    std::uint64_t length;
  };
  // The largest count of type 3 needs 64-bit arithmetic: 16 + 16 * 4294967295 is 2^36, which would
  // wrap to 0 in 32 bits and look like a refused record.
  const Case cases[] = {
      {{1}, 20},
      {{2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12},             // n = 0
      {{2, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0}, 48},             // n = 3
      {{2, 1, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0}, 0},           // negative n
      {{3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}, 48},  // n = 2
      {{3, 1, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0},
       16 + 16 * std::uint64_t{0xffffffff}},
      {{4}, 0},
      {{0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trailer_stream_length(c.header.data(), c.header.size()), c.length)
        << "type " << int{c.header[0]};
  }
}

TEST(TrailerRecords, UnknownTypeAndCutHeaderEndTheWalk) {
  // A colour record, then a type 9 byte: one record used.
  std::vector<unsigned char> bytes(20, 0);
  bytes[0] = 1;
  bytes.push_back(9);
  vector_objects objects;
  trailer_walk_result result = walk_trailer(bytes.data(), bytes.size(), kEmptyRect, &objects);
  EXPECT_EQ(result.records, 1u);
  EXPECT_FALSE(result.complete);
  // A short point list cut inside its header.
  std::vector<unsigned char> cut = {2, 1, 0, 0, 0, 0, 0};
  // Seven bytes stop in the middle of the count, which sits in bytes 6 and 7, so no length can be
  // worked out.
  result = walk_trailer(cut.data(), cut.size(), kEmptyRect, &objects);
  EXPECT_EQ(result.records, 0u);
  // The same map went through both walks, so this also shows that the colour record made no
  // object.
  EXPECT_TRUE(objects.empty());
}

TEST(TrailerRecords, ConversionKeepsFieldsInHostOrder) {
  // Short record, code 0x01020304, one point number 0x8005 at (1.5, -2).
  std::vector<unsigned char> record = {2, 2, 0, 7, 0, 9, 0, 1, 1, 2, 3, 4,
                                       4, 6, 0x80, 5, 0x3f, 0xc0, 0, 0, 0xc0, 0, 0, 0};
  // Works in place and must run before the readers below, which take the fields in host order. On
  // a little-endian machine the code would otherwise read as 0x04030201.
  change_endian_trailer_to_host(record.data());
  trailer_cursor cursor{record.data(), 0, nullptr};
  // Returns the current record and moves the cursor on: a 12-byte header and one 12-byte point put
  // next at 24.
  ASSERT_EQ(get_trailer(&cursor), record.data());
  EXPECT_EQ(cursor.length, 24u);
  EXPECT_EQ(cursor.next, record.data() + 24);
  trailer_points_header header = read_points_header(record.data());
  EXPECT_EQ(header.fill_color, 7);
  EXPECT_EQ(header.line_color, 9);
  EXPECT_EQ(header.count, 1u);
  EXPECT_EQ(header.code, 0x01020304u);
  trailer_point point = read_trailer_point(record.data(), 0);
  // The top bit of the short form's 16-bit number is the flag: 0x8005 splits into that bit,
  // carried over as kPointFlag, and the number 5.
  EXPECT_EQ(point.number, kPointFlag | 5);
  EXPECT_EQ(point.lod_low, 4);
  EXPECT_EQ(point.lod_high, 6);
  EXPECT_FLOAT_EQ(point.x, 1.5f);
  EXPECT_FLOAT_EQ(point.y, -2.0f);
}

// The values fit a scale of 1024 with the fraction cut off: 0.9995 gives 1023.49, so 1023. A full
// 1.0 would give 1024, one more than ten bits hold, so it is held at 1023, and negative input at
// 0.
TEST(TrailerRecords, ColourChannels) {
  EXPECT_EQ(color_channel10(0.0f), 0u);
  EXPECT_EQ(color_channel10(0.5f), 512u);
  EXPECT_EQ(color_channel10(0.9995f), 1023u);
  EXPECT_EQ(color_channel10(1.0f), 1023u);
  EXPECT_EQ(color_channel10(-1.0f), 0u);
}

TEST(ZlibInflate, RefusesBytesThatDoNotInflateAndStreamsOverTheLimit) {
  std::vector<unsigned char> out;
  const unsigned char junk[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(zlib_uncompress(&out, junk, sizeof junk));
  std::vector<unsigned char> stream = python_stream();
  ASSERT_FALSE(stream.empty());
  ASSERT_TRUE(zlib_uncompress(&out, stream.data(), stream.size()));
  std::size_t whole = out.size();
  // A limit one byte under the true size refuses the stream and empties the output, which still
  // held the result of the call before.
  EXPECT_FALSE(zlib_uncompress(&out, stream.data(), stream.size(), whole - 1));
  EXPECT_TRUE(out.empty());
  // Cut off before its end.
  EXPECT_FALSE(zlib_uncompress(&out, stream.data(), stream.size() - 4));
  vector_objects objects;
  trailer_walk_result result;
  EXPECT_FALSE(walk_trailer_stream(junk, sizeof junk, kEmptyRect, &objects, &result));
}

// The country outlines of the Natural Earth sample, packed by a Python
// reader of the shapefile, walk to the point count of every ring the
// reader counts.
TEST(TrailerWalk, NaturalEarthCountryOutlines) {
  const std::string shapefile = KELDAR_NATURAL_EARTH_SHP;
  if (FILE* probe = std::fopen(shapefile.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    GTEST_SKIP() << "no " << shapefile;
  }
  const std::string script = std::string("python3 ") + KELDAR_NATURAL_EARTH_SCRIPT + " ";
  std::vector<unsigned char> stream = command_bytes(script + "stream " + shapefile);
  std::vector<unsigned char> listing = command_bytes(script + "counts " + shapefile);
  ASSERT_FALSE(stream.empty());
  ASSERT_FALSE(listing.empty());
  std::map<std::uint32_t, std::size_t> expected;
  std::size_t total = 0;
  std::string text(listing.begin(), listing.end());
  for (std::size_t at = 0; at < text.size();) {
    unsigned long code = 0, count = 0;
    int used = 0;
    // %n stores how many characters this pair took, and the loop moves on by that much. Text that
    // is not two numbers ends the loop, as does a zero advance, which would otherwise read the
    // same spot forever.
    if (std::sscanf(text.c_str() + at, "%lu %lu\n%n", &code, &count, &used) != 2 || used == 0) break;
    expected[static_cast<std::uint32_t>(code)] = count;
    total += count;
    at += static_cast<std::size_t>(used);
  }
  // Keeps a listing that stopped parsing early from passing as a small but matching set.
  ASSERT_GT(expected.size(), 100u);

  vector_objects objects;
  trailer_walk_result result;
  ASSERT_TRUE(walk_trailer_stream(stream.data(), stream.size(), kEmptyRect, &objects, &result));
  EXPECT_TRUE(result.complete);
  // One record for each ring, plus one more for the colour they share.
  EXPECT_EQ(result.records, expected.size() + 1);
  std::map<std::uint32_t, std::size_t> walked;
  std::size_t walked_total = 0;
  for (const auto& [code, object] : objects) {
    walked[code] = object.points.size();
    walked_total += object.points.size();
    EXPECT_EQ(object.fill.cell, 512u | 512u << 10 | 256u << 20);
  }
  // Codes and counts must both match, so a missing or extra ring fails. A point number used twice
  // in a ring would show too, as the second point would replace the first.
  EXPECT_EQ(walked, expected);
  std::printf("%zu rings, %zu points walked (the reader counts %zu)\n", walked.size(), walked_total, total);
}

}  // namespace
