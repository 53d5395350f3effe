/*
 * Checks records with 16-bit lengths, in memory and as files. In memory, chained pieces are joined
 * behind the fixed part, and the length in the object and the one in the data's header must agree
 * afterwards. On disk a list is its records laid end to end, so each header's length leads to the
 * next record, and damage is reported along with the records that precede it. make_list builds the
 * lists for the file tests.
 */
#include "store/recordlist/recordlist.h"

#include "runtime/memory/d_alloc.h"
#include "store/common/byte_order.h"
#include "store/pdb32/pdb.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace keldar_test {
namespace {

const unsigned char kEight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const unsigned char kTwelve[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

// 20 + 8 + 12 = 40, with the first piece at 20 and the second at 28. fixed_length keeps the 20, so
// the start of the pieces is still known after the join.
TEST(RecordList, PiecesJoinBehindTheFixedPart) {
  recordlist* r = new_recordlist(1290, 20);
  ASSERT_NE(r, nullptr);
  set_recordlist_chain(r, kEight, 8, 0);
  set_recordlist_chain(r, kTwelve, 12, 0);
  ASSERT_EQ(_setup_recordlist(r), 0);
  EXPECT_EQ(r->length, 40);
  EXPECT_EQ(r->fixed_length, 20u);
  EXPECT_EQ(reinterpret_cast<pdb_record_header*>(r->data)->length, 40);
  EXPECT_EQ(std::memcmp(r->data + 20, kEight, 8), 0);
  EXPECT_EQ(std::memcmp(r->data + 28, kTwelve, 12), 0);
  // Joining again adds nothing twice.
  ASSERT_EQ(_setup_recordlist(r), 0);
  EXPECT_EQ(r->length, 40);
  free_recordlist(r);
}

TEST(RecordList, ARecordWithoutPiecesIsLeftAsItIs) {
  recordlist* r = new_recordlist(1290, 24);
  // A value that differs from the length of 24, so finding 10 again shows that an empty chain
  // leaves the record alone.
  r->fixed_length = 10;
  ASSERT_EQ(_setup_recordlist(r), 0);
  EXPECT_EQ(r->length, 24);
  EXPECT_EQ(r->fixed_length, 10u);
  free_recordlist(r);
}

// 20 + 65516 is 65536, one more than a 16-bit length can hold; cut to 16 bits it would become 0.
// The refusal must leave both copies of the length at 20.
TEST(RecordList, ARecordBeyondSixteenBitsIsRefusedUnchanged) {
  recordlist* r = new_recordlist(1290, 20);
  auto* big = static_cast<unsigned char*>(d_alloc(65516));
  std::memset(big, 7, 65516);
  set_recordlist_chain(r, big, 65516, 1);
  EXPECT_EQ(_setup_recordlist(r), -1);
  EXPECT_EQ(r->length, 20);
  EXPECT_EQ(reinterpret_cast<pdb_record_header*>(r->data)->length, 20);
  EXPECT_EQ(r->fixed_length, 20u);
  free_recordlist(r);
  r = new_recordlist(1290, 20);
  set_recordlist_chain(r, kEight, 65515, 0);  // 65,535 in all: the largest there is
  // kEight has just 8 bytes, so its pointer must be replaced by a block of the full 65515 before
  // the join reads that many. Marking the block owned leaves its release to the record.
  r->first->bytes = static_cast<unsigned char*>(d_calloc(1, 65515));
  r->first->owned = 1;
  EXPECT_EQ(_setup_recordlist(r), 0);
  EXPECT_EQ(r->length, 65535);
  free_recordlist(r);
  // 65536 does not fit the 16-bit length, and 3 bytes cannot hold the 4-byte header.
  EXPECT_EQ(new_recordlist(1290, 65536), nullptr);
  EXPECT_EQ(new_recordlist(1290, 3), nullptr);
}

// The result is -1 for a cursor that is not set or still in the fixed part, 0 at the start of the
// variable part, and 1 at the end, 20 + 8 = 28.
TEST(RecordList, TheCursorIsPlacedAgainstTheParts) {
  recordlist* r = new_recordlist(1290, 20);
  set_recordlist_chain(r, kEight, 8, 0);
  _setup_recordlist(r);
  EXPECT_EQ(check_recordlist_ptr(r), -1);
  r->cursor = r->data + 10;
  EXPECT_EQ(check_recordlist_ptr(r), -1);
  r->cursor = r->data + 20;
  EXPECT_EQ(check_recordlist_ptr(r), 0);
  r->cursor = r->data + 28;
  EXPECT_EQ(check_recordlist_ptr(r), 1);
  free_recordlist(r);
}

// A list of records with the given lengths, each body filled with its
// index, in file order.
recordlist* make_list(const std::vector<int>& lengths) {
  recordlist* first = nullptr;
  recordlist* last = nullptr;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    recordlist* r = new_recordlist(1300 + static_cast<int>(i), lengths[i]);
    std::memset(r->data + 4, static_cast<int>(i), static_cast<std::size_t>(lengths[i] - 4));
    // Swaps the header inside the data alone; r->length stays in host order. The body is a run of
    // equal bytes and needs no conversion.
    change_endian_header(reinterpret_cast<pdb_record_header*>(r->data));
    (last != nullptr ? last->next : first) = r;
    last = r;
  }
  return first;
}

TEST(RecordListFile, ListsReadBackWithTheirOffsets) {
  const std::string path = temp_store_path("list");
  recordlist* list = make_list({10, 30, 4, 100});
  ASSERT_EQ(write_recordlist(path.c_str(), list, 0600), 0);
  free_recordlist(list);
  EXPECT_EQ(file_length(path), 144u);
  // Starts at 1, so the 0 expected below must have been written by the call.
  int error = 1;
  recordlist* back = read_recordlist(&error, path.c_str());
  EXPECT_EQ(error, 0);
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint16_t> types;
  for (recordlist* r = back; r != nullptr; r = r->next) {
    offsets.push_back(r->offset);
    types.push_back(r->type);
    EXPECT_EQ(get_be16(r->data + 2), r->length);  // the header stays in file order
  }
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 10, 40, 44}));
  EXPECT_EQ(types, (std::vector<std::uint16_t>{1300, 1301, 1302, 1303}));
  free_recordlist(back);
}

// A cut_to of 0 leaves the file whole. error and records are what reading the file must give.
struct DamagedList {
  const char* name;
  std::uint64_t cut_to;   // the file's length after writing {10, 30, 20}
  int patch_length;       // a second record length written in; -1: none
  int error;
  std::size_t records;
};

class DamagedListFile : public ::testing::TestWithParam<DamagedList> {};

// The records start at 0, 10 and 40 and end at 60. Cut to 50, the third has 10 of its 20 bytes;
// cut to 42, it has half a header. Offset 12 is the length of the second record: 2 is less than
// its header and 5000 runs past the end, so one record is left.
TEST_P(DamagedListFile, GivesTheWholeRecordsBeforeTheDamage) {
  const DamagedList& c = GetParam();
  const std::string path = temp_store_path("list");
  recordlist* list = make_list({10, 30, 20});
  ASSERT_EQ(write_recordlist(path.c_str(), list, 0600), 0);
  free_recordlist(list);
  if (c.cut_to != 0) cut_file(path, c.cut_to);
  if (c.patch_length >= 0) patch_file(path, 12, be16(static_cast<std::uint16_t>(c.patch_length)));
  int error = 1;
  recordlist* back = read_recordlist(&error, path.c_str());
  EXPECT_EQ(error, c.error) << c.name;
  std::size_t n = 0;
  for (recordlist* r = back; r != nullptr; r = r->next) ++n;
  EXPECT_EQ(n, c.records) << c.name;
  free_recordlist(back);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedListFile,
                         ::testing::Values(DamagedList{"whole", 0, -1, 0, 3},
                                           DamagedList{"last cut short", 50, -1, -3, 2},
                                           DamagedList{"cut inside a header", 42, -1, -3, 2},
                                           DamagedList{"length below its header", 0, 2, -3, 1},
                                           DamagedList{"length past the end", 0, 5000, -3, 1}));

TEST(RecordListFile, AnEmptyFileHasNoRecords) {
  const std::string path = temp_store_path("list");
  ASSERT_EQ(write_recordlist(path.c_str(), nullptr, 0600), 0);
  int error = 1;
  // Null is also what a failed read gives, so a caller has to tell an empty list from a failure by
  // the error value.
  EXPECT_EQ(read_recordlist(&error, path.c_str()), nullptr);
  EXPECT_EQ(error, 0);
}

// On Linux /dev/full opens like a file but fails each write for lack of space, so it reaches the
// write path, which the missing folder does not.
TEST(RecordListFile, FailuresAreReported) {
  int error = 0;
  EXPECT_EQ(read_recordlist(&error, "/nonexistent/dir/list"), nullptr);
  EXPECT_EQ(error, -1);
  recordlist* list = make_list({10});
  EXPECT_EQ(write_recordlist("/nonexistent/dir/list", list, 0600), -1);
  // A device that takes no bytes: the lost write is not reported as done.
  EXPECT_EQ(write_recordlist("/dev/full", list, 0600), -1);
  free_recordlist(list);
}

}  // namespace
}  // namespace keldar_test
