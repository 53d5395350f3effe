/*
 * Exercises the 64-bit store file: its exact bytes when new, allocation from free blocks, merging,
 * cutting at the end, scans and raw appends. A record has a logical length L, which counts a
 * 16-byte header in memory, and a physical length in the file, where the short header form takes 4
 * bytes. The fixture converts from physical to logical, so that tests can state positions and
 * block sizes as they lie in the file. Expected free lists are compared with the file's own bytes
 * and not with the handle's view of them.
 */
#include "runtime/memory/d_alloc.h"
#include "store/check/store_check.h"
#include "store/common/byte_order.h"
#include "store/pdb64/pdb64.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <utility>
#include <vector>

namespace keldar_test {
namespace {

using Blocks = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // position, physical length

// Gives each test a managed store on its own path. A new one is 44 bytes long, a 32-byte file
// header and a 12-byte free-list head, so the first allocation lands at 44.
class Pdb64Test : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = temp_store_path("pdb64");
    db_ = open_managed();
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override {
    if (db_ != nullptr) close_filespace64(db_);
  }
  pdb64* open_managed() {
    // Without O_TRUNC this both makes the file and opens an existing one with its contents kept.
    return open_filespace64(path_.c_str(), O_RDWR | O_CREAT, 0600, kPdb64ManageFreeSpace, 31, nullptr);
  }
  void close() {
    close_filespace64(db_);
    // Cleared so that TearDown does not close the handle again.
    db_ = nullptr;
  }
  // Room for a record whose physical length is `physical`.
  std::uint64_t alloc_physical(std::uint64_t physical) {
    std::uint64_t logical = 0;
    // In the short form L is 12 more than the physical length: 100 bytes in the file are a 4-byte
    // header and 96 of body, and L is 16 + 96 = 112. A span that no header form describes fails
    // here.
    EXPECT_TRUE(pdb64_logical_for_span(physical, &logical)) << physical;
    pdb64_logical_header header{};
    header.type = 1500;
    header.length = logical;
    return alloc_filespace64(db_, &header);
  }
  std::uint64_t size() const { return file_length(path_); }
  Blocks free_blocks() const {
    const std::vector<unsigned char> bytes = file_bytes(path_);
    Blocks blocks;
    // The head stands at 32 and has a short header, so its link is at 36.
    std::uint64_t next = get_be64(bytes.data() + 36);
    // Zero ends the list; the cap ends the walk on links that loop.
    while (next != 0 && blocks.size() < 10000) {
      std::uint16_t type = 0;
      std::uint64_t physical = 0;
      unsigned header = 0;
      if (next >= bytes.size() || !pdb64_decode_header(bytes.data() + next, bytes.size() - next, &type, &physical, &header)) {
        ADD_FAILURE() << "bad free block at " << next;
        break;
      }
      EXPECT_EQ(type, 260);
      blocks.emplace_back(next, physical);
      // The link comes right after the header, whose size depends on the block's form, so the
      // offset has to come from the decoded header.
      next = get_be64(bytes.data() + next + header);
    }
    return blocks;
  }
  void expect_sound() const {
    const store_check_result result = check_store_file(path_.c_str());
    EXPECT_TRUE(result.ok) << describe(result);
  }

  std::string path_;
  pdb64* db_ = nullptr;
};

TEST_F(Pdb64Test, NewManagedFileIsHeaderAndHeadExactly) {
  close();
  const std::vector<unsigned char> expected = {
      0x00, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x1f, '6', '4', '-', '0', '.', '5', 0, 0,
      'U',  'T',  'F',  '-',  '8',  0,    0,    0,    0,   0,   0,   0,   0,   0,   0, 0,
      0x01, 0x03, 0x00, 0x0c, 0,    0,    0,    0,    0,   0,   0,   0};
  EXPECT_EQ(file_bytes(path_), expected);
  db_ = open_managed();
  ASSERT_NE(db_, nullptr);
  EXPECT_EQ(db_->freelist->fofs, 32u);
}

TEST_F(Pdb64Test, RecordsAcrossTheShortAndMediumFormsReadBack) {
  // 65,529 bytes of body plus 4 of header make 65,533, the largest short span. One byte more needs
  // the medium form, and 200,000 lies well inside it.
  for (std::uint64_t body : {std::uint64_t{65529}, std::uint64_t{65530}, std::uint64_t{200000}}) {
    const std::uint64_t logical = body + 16;
    pdb64_logical_header header{};
    header.type = 1600;
    header.length = logical;
    const std::uint64_t at = alloc_filespace64(db_, &header);
    auto* record = static_cast<unsigned char*>(d_calloc(1, static_cast<std::int32_t>(logical)));
    // In memory the type is at 0, L at 8 and the body from 16, whichever form the file uses.
    put_be16(record, 1600);
    put_be64(record + 8, logical);
    for (std::uint64_t i = 0; i < body; ++i) record[16 + i] = static_cast<unsigned char>(i * 13);
    // The result counts physical bytes, so it differs from the logical length.
    ASSERT_GT(write_filespace64f(db_, at, record), 0);
    unsigned char* back = read_filespace64f(db_, at);
    ASSERT_NE(back, nullptr);
    // Compares the header too, so the bytes at 2 to 7, not set above, must also come back as they
    // are here.
    EXPECT_EQ(std::memcmp(back, record, logical), 0) << body;
    d_f_ree(back);
    d_f_ree(record);
  }
  expect_sound();
}

// block is allocated at 44 and then freed; request is allocated next, either at 44 or, with
// at_end, at the old end of the file.
struct FitCase {
  std::uint64_t block;  // physical
  std::uint64_t request;
  bool at_end;
  Blocks expected;
};

class FirstFit64 : public Pdb64Test, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FirstFit64, TakesTheFrontOnlyWhenMoreThanTwelveBytesRemainInADescribableSpan) {
  const FitCase& c = GetParam();
  ASSERT_EQ(alloc_physical(c.block), 44u);
  // A guard record: without it the freed block would end the file and be cut off instead of
  // listed.
  alloc_physical(12);
  free_filespace64(db_, 44);
  const std::uint64_t end = size();
  EXPECT_EQ(alloc_physical(c.request), c.at_end ? end : 44u);
  EXPECT_EQ(free_blocks(), c.expected);
  EXPECT_EQ(check_freelist64(db_), 0);
  expect_sound();
}

// A record that takes the front leaves the rest of the block above it: 44 + 88 = 132 with 13 bytes
// left, and 44 + 100 = 144 with 65,539 left. When the block is passed over, it stays in the list
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Blocks, FirstFit64,
    ::testing::Values(FitCase{100, 88, true, {{44, 100}}},      // 12 would remain: passed over
                      FitCase{101, 88, false, {{132, 13}}},     // 13 remain (L 25), 88 bytes higher
                      FitCase{100, 100, false, {}},             // the same L: reused whole
                      // 65,536 would remain, a span no header describes.
                      FitCase{65636, 100, true, {{44, 65636}}},
                      FitCase{65639, 100, false, {{144, 65539}}}));

TEST_F(Pdb64Test, FreeingTheLastRecordCutsTheFileAndTheBlockThatThenEndsIt) {
  const std::uint64_t a = alloc_physical(100);
  const std::uint64_t b = alloc_physical(100);
  free_filespace64(db_, a);
  // The file ends at 244. Freeing b cuts it to 144, where the free block of a now ends it, and a
  // second cut brings it to 44.
  free_filespace64(db_, b);
  EXPECT_EQ(size(), 44u);
  EXPECT_EQ(free_blocks(), Blocks{});
}

// freed holds indexes into physical, in the order of freeing. The last record of each case is
// never freed and keeps the others off the end of the file.
struct MergeCase {
  const char* name;
  std::vector<std::uint64_t> physical;
  std::vector<int> freed;
  Blocks expected;
};

class Merging64 : public Pdb64Test, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(Merging64, NeighboursMergeOnlyIntoSpansAHeaderDescribes) {
  const MergeCase& c = GetParam();
  std::vector<std::uint64_t> at;
  for (std::uint64_t p : c.physical) at.push_back(alloc_physical(p));
  for (int i : c.freed) free_filespace64(db_, at[static_cast<std::size_t>(i)]);
  EXPECT_EQ(free_blocks(), c.expected) << c.name;
  EXPECT_EQ(check_freelist64(db_), 0);
  expect_sound();
  close();
  // Opened again so that the list is also checked as a new handle loads it from the file.
  db_ = open_managed();
  ASSERT_NE(db_, nullptr);
  EXPECT_EQ(check_freelist64(db_), 0);
}

// In the first case 0 and 2 are freed apart, and freeing 1 joins all three: 100 + 50 + 30 = 180
// bytes from 44. The two cases without a form free the same pair in both orders, since the new
// block may lie below or above the one already listed.
INSTANTIATE_TEST_SUITE_P(
    Neighbours, Merging64,
    ::testing::Values(MergeCase{"three become one", {100, 50, 30, 12}, {0, 2, 1}, {{44, 180}}},
                      MergeCase{"short into medium", {40000, 40000, 12}, {0, 1}, {{44, 80000}}},
                      // 30,000 + 35,535 = 65,535 bytes: no form; they stay apart.
                      MergeCase{"no form for the sum", {30000, 35535, 12}, {0, 1}, {{30044, 35535}, {44, 30000}}},
                      MergeCase{"no form moving down", {30000, 35535, 12}, {1, 0}, {{30044, 35535}, {44, 30000}}}));

TEST_F(Pdb64Test, ReopeningAFileWithoutHeadAsksManagementInVain) {
  close();
  const std::string bare = temp_store_path("bare64");
  pdb64* db = open_filespace64(bare.c_str(), O_RDWR | O_CREAT, 0600, 0, 31, nullptr);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->freelist, nullptr);
  close_filespace64(db);
  EXPECT_EQ(file_length(bare), 32u);
  // The file was made with the 32-byte header alone. Asking for management later does not add a
  // head; the open fails, while the plain open below succeeds.
  EXPECT_EQ(open_filespace64(bare.c_str(), O_RDWR, 0600, kPdb64ManageFreeSpace, 31, nullptr), nullptr);
  db = open_filespace64(bare.c_str(), O_RDWR, 0600, 0, 31, nullptr);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(check_freelist64(db), -1);
  close_filespace64(db);
  db_ = open_managed();
}

TEST_F(Pdb64Test, ScanTakesTheRecordAtAPositionForTypeZero) {
  const std::uint64_t a = alloc_physical(40);
  std::uint64_t position = a;
  // Type 0 takes the record at the position itself instead of searching for the next match.
  unsigned char* record = get_file_record64(&position, db_, 0, 24);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(position, a);
  EXPECT_EQ(get_be16(record), 1500);
  EXPECT_EQ(get_be64(record + 8), 52u);  // the full L, though 24 bytes were read
  d_f_ree(record);
  // From the free-list head at 32 the search by type passes on to the record and reports its
  // position.
  position = 32;
  record = get_file_record64(&position, db_, 1500, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(position, a);
  d_f_ree(record);
}

using Pdb64DeathTest = Pdb64Test;

TEST_F(Pdb64DeathTest, AFreeListThatLoopsStopsTheCheck) {
  const std::uint64_t a = alloc_physical(100);
  alloc_physical(12);
  free_filespace64(db_, a);
  close();
  // The freed block has a 4-byte short header, so its link is at a + 4; it now points to the block
  // itself.
  patch_file(path_, a + 4, be64(a));
  db_ = open_managed();
  ASSERT_NE(db_, nullptr);
  // The death test runs the call in a child process, so db_ stays usable here and TearDown can
  // close it.
  EXPECT_DEATH(check_freelist64(db_), "next_freelist\\(3\\)");
}

TEST_F(Pdb64DeathTest, SmallAllocationsAndFreeingPositionZeroStop) {
  pdb64_logical_header header{};
  header.type = 1500;
  // One below the smallest L, 24, whose 12 physical bytes are just what a free block needs for its
  // 4-byte header and 8-byte link.
  header.length = 23;
  EXPECT_DEATH(alloc_filespace64(db_, &header), "alloc_filespace sizeoerror\\(1\\)");
  EXPECT_DEATH(free_filespace64(db_, 0), "free_filespace64");
}

TEST_F(Pdb64Test, TheHandleKeepsTheFileLengthThroughGrowthAndCuts) {
  // Records of all three header forms appended, freed in the middle and at
  // the end (cutting the file, then the free blocks that end it), raw
  // appends of each mode and a record written over the end: after every
  // call the length the handle keeps is the file's.
  std::mt19937 random(11);
  std::vector<std::uint64_t> live;
  for (int step = 0; step < 400; ++step) {
    if (live.empty() || random() % 3 != 0) {
      const std::uint64_t spans[] = {12 + random() % 300, 65529 + random() % 4, 70000 + random() % 5000};
      // Three picks in four are short spans of 12 to 311 bytes; the others fall near the upper end
      // of the short form or at 70,000 and above. A span without a header form is raised until it
      // has one.
      std::uint64_t span = spans[random() % 4 == 0 ? 1 + random() % 2 : 0];
      std::uint64_t logical = 0;
      while (!pdb64_logical_for_span(span, &logical)) ++span;
      const std::uint64_t at = alloc_physical(span);
      ASSERT_NE(at, 0u);
      live.push_back(at);
    } else {
      // Half of the frees take the newest live record, which ends the file if it was appended, so
      // that cuts happen as well as frees in the middle.
      const std::size_t pick = random() % 2 == 0 ? live.size() - 1 : random() % live.size();
      free_filespace64(db_, live[pick]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    // Checked after each step, so a failure names the first call that let the two lengths drift
    // apart.
    ASSERT_EQ(db_->size, size()) << "step " << step;
  }
  std::vector<unsigned char> record(16 + 40, 0);
  put_be16(record.data(), 1500);
  put_be64(record.data() + 8, record.size());
  for (int mode : {0, 1, 3}) {
    ASSERT_GE(fs_raw_write64(db_, record.data(), mode), 0) << mode;
    EXPECT_EQ(db_->size, size()) << mode;
  }
  // The record has L 56 and takes 44 bytes in the file. Starting 8 bytes before the end, it makes
  // the file 36 bytes longer, and the handle's length has to follow.
  ASSERT_GT(write_filespace64f(db_, size() - 8, record.data()), 0);
  EXPECT_EQ(db_->size, size());
}

TEST_F(Pdb64Test, AnAppendedRecordsRoomUpToOnePieceIsZeroFilledAndWritableThroughTheMapping) {
  // Up to 64 KiB the room goes out as zero filler with the header; longer
  // room is a hole, written through the system until the record is.
  struct append {
    std::uint64_t logical;
    bool filled;
  };
  // The largest short form spans 65,533 bytes; the smallest medium one
  // already more than 64 KiB.
  for (const append& a : {append{24, true}, append{65545, true}, append{65546, false}, append{200000, false}}) {
    SCOPED_TRACE(a.logical);
    const std::uint64_t end = size();
    unsigned char record[16] = {};
    put_be16(record, 1500);
    put_be64(record + 8, a.logical);
    // Mode 3 is given a buffer with the 16-byte header alone, so the room for the body must come
    // from the call itself.
    ASSERT_EQ(fs_raw_write64(db_, record, 3), static_cast<std::int64_t>(end));
    const std::uint64_t physical = pdb64_physical_length(a.logical);
    ASSERT_EQ(size(), end + physical);
    // Both kinds of room read back as zeros, so the bytes cannot tell them apart. map.filled does:
    // it equals the file length after filler and differs from it after a hole.
    EXPECT_EQ(db_->map.filled == size(), a.filled);
    const std::vector<unsigned char> bytes = file_bytes(path_);
    const unsigned header = pdb64_header_size(a.logical);
    for (std::uint64_t i = end + header; i < end + physical; ++i) ASSERT_EQ(bytes[i], 0) << i;
    // The whole record written: it is read back, and the room is filled.
    std::vector<unsigned char> whole(a.logical, 0x5a);
    put_be16(whole.data(), 1500);
    put_be64(whole.data() + 8, a.logical);
    ASSERT_EQ(write_filespace64f(db_, end, whole.data()), static_cast<std::int64_t>(physical));
    EXPECT_EQ(db_->map.filled, size());
    unsigned char* back = read_filespace64f(db_, end);
    ASSERT_NE(back, nullptr);
    // Starts at the body because bytes 2 to 7 of the header in memory hold 0x5a here, and the
    // short form, with just type and length, has no place for them.
    EXPECT_EQ(std::memcmp(back + 16, whole.data() + 16, a.logical - 16), 0);
    d_f_ree(back);
  }
}

}  // namespace
}  // namespace keldar_test
