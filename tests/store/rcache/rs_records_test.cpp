/*
 * Checks that records built in memory turn into big-endian file bytes and back without loss. The
 * tests build a list with new_rs_record and rs_append, set fields in host order, hang texts and
 * class ids behind the fixed part, and take the file image through bytes_of. That image is
 * compared with expected bytes, or written to a temporary file and read back as a second list,
 * which is freed on its own. Hand-made damaged images show that a list with one bad record is
 * refused as a whole.
 */
#include "store/rcache/rs_files.h"
#include "store/rcache/rs_records.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace keldar_test {
namespace {

// Hands back a copy, so the bytes outlive the list, which the caller still has to free. A failed
// conversion is reported but does not stop the test, which goes on with whatever the string holds.
std::vector<unsigned char> bytes_of(recordlist* first) {
  std::string bytes;
  EXPECT_TRUE(rs_list_bytes(first, &bytes));
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// The cast comes before the shift because a byte of 0x80 or more, promoted to int, would not fit a
// signed int once shifted by 24. Bytes 00 00 30 42 give 0x3042. The range is not checked here, so
// at + 3 must lie below the vector's size.
std::uint32_t be32_at(const std::vector<unsigned char>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t be16_at(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Fills every 4-byte field the kind converts with a value made from its
// offset, so that a field swapped as the wrong unit or left out shows.
std::uint32_t marker(int at) { return 0x01000000u * static_cast<std::uint32_t>(at) + 0x00020304u; }

// One record kind with the offsets its conversion must swap, split by width. A byte in neither
// list, such as the character at 44 of the luster record, is expected to stay as it is.
struct FixedCase {
  rs_record_type type;
  int size;
  std::vector<int> words;   // offsets of 32-bit fields
  std::vector<int> halves;  // offsets of 16-bit fields
};

// run(4, 9) gives 4, 8 and so on up to 36, the starts of nine adjacent 32-bit fields.
std::vector<int> run(int from, int count) {
  std::vector<int> offsets;
  for (int i = 0; i < count; ++i) offsets.push_back(from + 4 * i);
  return offsets;
}
// Appends to its own copy of a, so the common offsets can be joined again for the next case.
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RsRecords, FixedPartsAreBigEndianFieldByField) {
  // Offsets 4 to 36: nine words that the coordinate and luster records share, right behind the
  // 4-byte header of type and length.
  const std::vector<int> common = run(4, 9);
  const FixedCase cases[] = {
      {kRsCoordinate, kRsCoordinateSize, join(common, run(40, 3)), {}},
      {kRsLuster, kRsLusterSize, join(join(common, {40}), run(48, 65)), {}},
      {kRsBib, kRsBibSize, {4}, {}},
      {kRsNote, kRsNoteSize, run(4, 3), {}},
      {kRsLink, kRsLinkSize, run(8, 7), {4, 6}},
      {kRsScheme, kRsSchemeSize, {}, {4, 6}},
      {kRsTriangle, kRsTriangleSize, run(4, 17), {}},
      {kRsMapPoint, kRsMapPointSize, run(4, 4), {}},
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(c.type);
    recordlist* record = new_rs_record(c.type, c.size);
    // The image is read as big-endian below, so on a little-endian machine a word left unswapped
    // fails. At offset 8 the marker is 0x08020304 and would read as 0x04030208.
    for (int at : c.words) rs_set_u32(record, at, marker(at));
    // The halfword at 4 gets 0x0106 and the one at 6 gets 0x0108. If the pair were swapped as one
    // 32-bit word, the two values would trade places.
    for (int at : c.halves) rs_set_i16(record, at, static_cast<std::int16_t>(0x0102 + at));
    // A single character stands between the words at 40 and 48. Swapping bytes 44 to 47 as a word
    // would move it to 47.
    if (c.type == kRsLuster) record->data[44] = 'r';
    const std::vector<unsigned char> file = bytes_of(record);
    // This has to be fatal: the reads below index by offset and would leave the vector if the
    // image were shorter.
    ASSERT_EQ(file.size(), static_cast<std::size_t>(c.size));
    EXPECT_EQ(be16_at(file, 0), c.type);
    EXPECT_EQ(be16_at(file, 2), c.size);
    for (int at : c.words) EXPECT_EQ(be32_at(file, at), marker(at)) << "offset " << at;
    for (int at : c.halves) EXPECT_EQ(be16_at(file, at), 0x0102 + at) << "offset " << at;
    if (c.type == kRsLuster) {
      EXPECT_EQ(file[44], 'r');
    }
    free_recordlist(record);
  }
}

// The status record is 16 bytes: type 0x0503, length 0x0010, the text 0.5 padded with zeros to
// eight bytes, and a last word of 1. The text must keep its byte order while the word is swapped.
// The end mark adds just a header, type 0x0500 and length 4, which brings the image to 20 bytes.
TEST(RsRecords, StatusKeepsItsVersionTextAndEndMarkIsAHeader) {
  recordlist* first = rs_status_record();
  rs_append(first, new_rs_record(kRsEndMark, 4));
  const std::vector<unsigned char> file = bytes_of(first);
  const std::vector<unsigned char> expected = {0x05, 0x03, 0x00, 0x10, '0', '.', '5', 0, 0, 0, 0, 0,
                                               0,    0,    0,    1,    0x05, 0x00, 0x00, 0x04};
  EXPECT_EQ(file, expected);
  free_recordlist(first);
}

// A null text and an empty one must stay distinct in the file. Null is the word 0xDFFFFFFF and a
// zero word, 8 bytes; empty is the terminator alone, 4 bytes; the two-character text takes three
// 4-byte units, 12 bytes. With the 16-byte fixed part the record is 40 bytes long.
TEST(RsRecords, NullAndEmptyTextPieces) {
  recordlist* note = new_rs_record(kRsNote, kRsNoteSize);
  const l_char empty[] = {0};
  const l_char ab[] = {'a', 0x3042, 0};
  rs_save_text(note, nullptr);
  rs_save_text(note, empty);
  rs_save_text(note, ab);
  const std::vector<unsigned char> file = bytes_of(note);
  ASSERT_EQ(file.size(), 16u + 8 + 4 + 12);
  // The length in the header has to count the pieces as well, 40 and not 16, since a reader finds
  // the end of the record by it.
  EXPECT_EQ(be16_at(file, 2), file.size());
  const std::vector<unsigned char> pieces(file.begin() + 16, file.end());
  const std::vector<unsigned char> expected = {0xDF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 'a', 0, 0, 0x30, 0x42, 0, 0, 0, 0};
  EXPECT_EQ(pieces, expected);
  free_recordlist(note);

  const std::string path = temp_store_path("texts.inf");
  ASSERT_EQ(write_file_atomic(path, std::string(file.begin(), file.end())), 0);
  recordlist* back = rs_read_list(path);
  ASSERT_NE(back, nullptr);
  // The image holds no lengths for these pieces, so the reader must find where each one ends from
  // the null mark and the terminators.
  recordlist_chain* piece = back->first;
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->bytes - back->data, 16);  // the first piece starts after the fixed part
  EXPECT_EQ(rs_piece_text(piece), nullptr);
  piece = piece->next;
  ASSERT_NE(rs_piece_text(piece), nullptr);
  EXPECT_EQ(rs_piece_text(piece)[0], 0);
  piece = piece->next;
  EXPECT_EQ(l_strcmp(rs_piece_text(piece), ab), 0);
  EXPECT_EQ(piece->next, nullptr);
  free_recordlist(back);
}

// Three ids are stored as the count n + 1 = 4, then 7, -2 as 0xFFFFFFFE, 90000 and a trailing 0,
// which makes 4 * (n + 2) = 20 bytes. Reading must report 3 ids again, and the text behind the
// piece is found only if the trailing word is stepped over too.
TEST(RsRecords, ClassIdPieceWritesItsTrailingWordAndReadsNPlusOneWords) {
  recordlist* first = rs_status_record();
  recordlist* coordinate = rs_append(first, new_rs_record(kRsCoordinate, kRsCoordinateSize));
  for (int i = 0; i < 9; ++i) rs_save_text(coordinate, nullptr);
  const std::int32_t ids[] = {7, -2, 90000};
  rs_save_cid(coordinate, ids, 3);
  const l_char body[] = {'b', 0};
  rs_save_text(coordinate, body);
  const std::vector<unsigned char> file = bytes_of(first);
  // The status record takes 16 bytes, the coordinate's fixed part 52 and each null text 8, so the
  // class id starts at 140 and the body text at 160.
  const std::size_t cid_at = 16 + 52 + 9 * 8;
  const std::uint32_t expected[] = {4, 7, 0xFFFFFFFEu, 90000, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(be32_at(file, cid_at + 4 * i), expected[i]) << i;
  EXPECT_EQ(be32_at(file, cid_at + 20), static_cast<std::uint32_t>('b'));
  free_recordlist(first);

  const std::string path = temp_store_path("cid.inf");
  ASSERT_EQ(write_file_atomic(path, std::string(file.begin(), file.end())), 0);
  recordlist* back = rs_read_list(path);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(rs_is_status(back));
  recordlist_chain* piece = back->next->first;
  for (int i = 0; i < 9; ++i) piece = piece->next;
  EXPECT_EQ(piece->length, 20u);
  int count = 0;
  const std::int32_t* got = rs_piece_cid(piece, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(std::vector<std::int32_t>(got, got + 3), std::vector<std::int32_t>(ids, ids + 3));
  EXPECT_EQ(l_strcmp(rs_piece_text(piece->next), body), 0);
  free_recordlist(back);
}

// The halfword at 44 holds the number of levels, and each level has two words from offset 64 on.
// With 3 levels the six words at 64 to 84 are swapped, while the fourth pair, which starts at 88,
// must come out in host order.
TEST(RsRecords, VectorConvertsOnlyItsLevelsPitches) {
  recordlist* vector = new_rs_record(kRsVector, kRsVectorSize);
  rs_set_i16(vector, 44, 3);
  for (int i = 0; i < 2 * kRsMaxLevels; ++i) rs_set_u32(vector, 64 + 4 * i, marker(64 + 4 * i));
  vector->data[332] = 'c';
  const std::vector<unsigned char> file = bytes_of(vector);
  EXPECT_EQ(be16_at(file, 44), 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(be32_at(file, 64 + 4 * i), marker(64 + 4 * i));
  // Pairs beyond the levels are carried as they stand.
  std::uint32_t untouched;
  // Reads the word in host order, which be32_at cannot do, and copes with a byte buffer of any
  // alignment.
  std::memcpy(&untouched, file.data() + 64 + 24, 4);
  EXPECT_EQ(untouched, marker(64 + 24));
  EXPECT_EQ(file[332], 'c');
  free_recordlist(vector);
}

// The forward and reverse parameters are blocks of 15 words, each converted by the kind in its
// first word. The kind and the second word are swapped in each case, then as many words as the
// kind has. Kind 2 has 6, so words 0 to 7 are swapped and 8 to 14 stay in host order; kind 0 stops
// after two words and kind 4 takes all 15.
TEST(RsRecords, MapParametersConvertByKind) {
  struct Case {
    std::int32_t kind;
    int words;  // after kind and the second word
  };
  const Case cases[] = {{0, 0}, {1, 2}, {2, 6}, {3, 6}, {4, 13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    recordlist* map = new_rs_record(kRsMap, kRsMapSize);
    for (int base : {kRsForwardAt, kRsReverseAt}) {
      rs_set_i32(map, base, c.kind);
      for (int i = 1; i < 15; ++i) rs_set_u32(map, base + 4 * i, marker(base + 4 * i));
    }
    const std::vector<unsigned char> file = bytes_of(map);
    for (int base : {kRsForwardAt, kRsReverseAt}) {
      EXPECT_EQ(be32_at(file, base), static_cast<std::uint32_t>(c.kind));
      for (int i = 1; i < 15; ++i) {
        std::uint32_t raw;
        std::memcpy(&raw, file.data() + base + 4 * i, 4);
        if (i < 2 + c.words)
          EXPECT_EQ(be32_at(file, base + 4 * i), marker(base + 4 * i)) << base + 4 * i;
        else
          EXPECT_EQ(raw, marker(base + 4 * i)) << "not a field of the kind: " << base + 4 * i;
      }
    }
    free_recordlist(map);
  }
}

// The halfword at 6 is the shape, and with 1 there the floats from offset 8 on are converted. A
// float is swapped by its bits: 0.5f is 0x3F000000 and must stand in the file as 3F 00 00 00.
TEST(RsRecords, ClipConvertsItsRectangleOnlyForShapeOne) {
  recordlist* clip = new_rs_record(kRsClip, kRsClipSize);
  rs_set_i16(clip, 4, 0x0a0b);
  rs_set_i16(clip, 6, 1);
  for (int i = 0; i < 4; ++i) rs_set_f32(clip, 8 + 4 * i, 0.5f + static_cast<float>(i));
  const std::vector<unsigned char> file = bytes_of(clip);
  EXPECT_EQ(be16_at(file, 4), 0x0a0b);
  EXPECT_EQ(be16_at(file, 6), 1);
  const float half = 0.5f;
  std::uint32_t bits;
  std::memcpy(&bits, &half, 4);
  EXPECT_EQ(be32_at(file, 8), bits);
  free_recordlist(clip);
}

// A list converted to file order and back gives the same bytes.
TEST(RsRecords, FileOrderAndBackIsIdentity) {
  recordlist* first = rs_status_record();
  recordlist* map = rs_append(first, new_rs_record(kRsMap, kRsMapSize));
  // Kind 4 fills the whole forward block while kind 2 uses eight words of the reverse one, so the
  // round trip covers a full and a partly converted block.
  rs_set_i32(map, kRsForwardAt, 4);
  for (int i = 1; i < 15; ++i) rs_set_u32(map, kRsForwardAt + 4 * i, marker(i));
  rs_set_i32(map, kRsReverseAt, 2);
  const l_char id[] = {'p', '1', 0};
  rs_save_text(map, id);
  rs_save_text(map, nullptr);
  recordlist* point = rs_append(map, new_rs_record(kRsMapPoint, kRsMapPointSize));
  rs_set_f32(point, 4, 1.25f);
  rs_save_text(point, id);
  const std::vector<unsigned char> file = bytes_of(first);
  free_recordlist(first);

  const std::string path = temp_store_path("identity.inf");
  ASSERT_EQ(write_file_atomic(path, std::string(file.begin(), file.end())), 0);
  recordlist* back = rs_read_list(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(rs_i32(back->next, kRsForwardAt), 4);
  EXPECT_EQ(rs_f32(back->next->next, 4), 1.25f);
  // The field reads above need host order, so the list was swapped on reading. Converting it again
  // matches the file only if both directions pick the same fields.
  EXPECT_EQ(bytes_of(back), file);
  free_recordlist(back);
}

TEST(RsRecords, DamagedListsFailToConvert) {
  struct Case {
    const char* what;
    std::vector<unsigned char> file;
  };
  // Puts a good status record in front, so that a refusal is due to the record that follows it.
  auto with_status = [](std::vector<unsigned char> tail) {
    const unsigned char status[16] = {0x05, 0x03, 0x00, 0x10, '0', '.', '5', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    std::vector<unsigned char> file(16 + tail.size());
    std::memcpy(file.data(), status, sizeof status);
    std::copy(tail.begin(), tail.end(), file.begin() + 16);
    return file;
  };
  // Type 0x050F is 1295, one above the limit. The text case ends in the unit 'a' with no
  // terminator inside its 12 bytes. A length of 10 leaves half of a 4-byte unit, and the last case
  // announces 16 bytes but supplies 6.
  const Case cases[] = {
      {"an index-file record", with_status({0x05, 0x01, 0x00, 0x04})},
      {"a type above 1294", with_status({0x05, 0x0F, 0x00, 0x04})},
      {"a record shorter than its fixed part", with_status({0x05, 0x09, 0x00, 0x08, 0, 0, 0, 1})},
      {"a text that runs past the record", with_status({0x05, 0x08, 0x00, 0x0C, 0, 0, 0, 1, 0, 0, 0, 'a'})},
      {"a variable part of broken units", with_status({0x05, 0x08, 0x00, 0x0A, 0, 0, 0, 1, 0, 0})},
      {"a vector of 33 levels", with_status([] {
         std::vector<unsigned char> v(kRsVectorSize, 0);
         // The length 0x0150 is 336, the full vector size, so the header is in order and the level
         // count at 44, whose low byte is set to 33, is what must be refused.
         v[0] = 0x05, v[1] = 0x06, v[2] = 0x01, v[3] = 0x50, v[45] = 33;
         return v;
       }())},
      {"a map parameter of kind 5", with_status([] {
         std::vector<unsigned char> m(kRsMapSize, 0);
         // The length 0x00A0 is 160. Setting the low byte of the big-endian kind word makes it 5,
         // one past the kinds 0 to 4 that convert.
         m[0] = 0x05, m[1] = 0x07, m[2] = 0x00, m[3] = 0xA0, m[kRsForwardAt + 3] = 5;
         return m;
       }())},
      {"a file that ends inside a record", with_status({0x05, 0x08, 0x00, 0x10, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = temp_store_path("damaged.inf");
    ASSERT_EQ(write_file_atomic(path, std::string(c.file.begin(), c.file.end())), 0);
    // The good status record is not handed out either: the result is null, unlike read_recordlist,
    // which returns the records before the damage.
    EXPECT_EQ(rs_read_list(path), nullptr);
    EXPECT_EQ(rs_list_from_bytes(std::string(c.file.begin(), c.file.end())), nullptr);
  }
  EXPECT_EQ(rs_read_list(temp_store_path("missing.inf")), nullptr);
  EXPECT_EQ(rs_list_from_bytes(""), nullptr);
}

// A look-up rebuilds the description file from the bytes it read for the
// sum: they give the list the file gives, record for record and piece for
// piece, and every cut of them is refused as a cut file is.
TEST(RsRecords, ListFromBytesIsTheListOfTheSameFile) {
  recordlist* first = rs_status_record();
  recordlist* coordinate = rs_append(first, new_rs_record(kRsCoordinate, kRsCoordinateSize));
  const l_char text[] = {'m', 0x3042, 'p', 0};
  for (int i = 0; i < 9; ++i) rs_save_text(coordinate, i % 3 == 0 ? nullptr : text);
  const std::int32_t ids[] = {3, -1};
  rs_save_cid(coordinate, ids, 2);
  // The image has 204 bytes: 16 for the status record, 52 for the fixed part, 24 for three null
  // texts, 96 for six texts of four units, and 16 for the piece with two ids.
  const std::vector<unsigned char> file = bytes_of(first);
  free_recordlist(first);
  const std::string bytes(file.begin(), file.end());
  const std::string path = temp_store_path("same.inf");
  ASSERT_EQ(write_file_atomic(path, bytes), 0);
  recordlist* from_file = rs_read_list(path);
  recordlist* from_bytes = rs_list_from_bytes(bytes);
  ASSERT_NE(from_file, nullptr);
  ASSERT_NE(from_bytes, nullptr);
  int records = 0;
  recordlist* a = from_file;
  recordlist* b = from_bytes;
  // The walk ends with the shorter list, so the null checks after the loops are what catches a
  // surplus record or piece.
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next, ++records) {
    SCOPED_TRACE(records);
    EXPECT_EQ(a->type, b->type);
    EXPECT_EQ(a->length, b->length);
    EXPECT_EQ(a->offset, b->offset);
    EXPECT_EQ(std::memcmp(a->data, b->data, a->length), 0);
    recordlist_chain* pa = a->first;
    recordlist_chain* pb = b->first;
    for (; pa != nullptr && pb != nullptr; pa = pa->next, pb = pb->next) {
      EXPECT_EQ(pa->length, pb->length);
      // The two lists have separate buffers, so a piece is compared by its distance from the start
      // of its record and not by address.
      EXPECT_EQ(pa->bytes - a->data, pb->bytes - b->data);
    }
    EXPECT_EQ(pa, nullptr);
    EXPECT_EQ(pb, nullptr);
  }
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(records, 2);
  EXPECT_TRUE(rs_is_status(from_bytes));
  free_recordlist(from_file);
  free_recordlist(from_bytes);
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    recordlist* part = rs_list_from_bytes(bytes.substr(0, cut));
    // Only a cut between whole records could read; the status record
    // alone still converts, and is what a file cut there gives too.
    if (cut == static_cast<std::size_t>(kRsStatusSize)) {
      EXPECT_NE(part, nullptr);
    } else {
      EXPECT_EQ(part, nullptr) << cut;
    }
    // part is null for every cut but one, so this relies on free_recordlist accepting null.
    free_recordlist(part);
  }
}

}  // namespace
}  // namespace keldar_test
