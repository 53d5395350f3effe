#include "tests/store/pdb32/pdb32_fixture.h"

#include "runtime/memory/d_alloc.h"
#include "store/pdb32/pdb_internal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <unistd.h>
#include <vector>

namespace keldar_test {
namespace {

TEST_F(Pdb32Test, NewManagedFileIsHeaderAndHeadExactly) {
  close_filespace(db_);
  db_ = nullptr;
  const std::vector<unsigned char> expected = {
      0x00, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00, 0x0b, '0', '.', '4', 0, 0, 0, 0, 0,
      'U',  'T',  'F',  '-',  '8',  0,    0,    0,    0,   0,   0,   0, 0, 0, 0, 0,
      0x01, 0x03, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(file_bytes(path_), expected);
  db_ = open_managed();
  ASSERT_NE(db_, nullptr);
  ASSERT_NE(db_->freelist, nullptr);
  EXPECT_EQ(db_->freelist->fofs, 32u);
}

TEST_F(Pdb32Test, CreatorFieldsAndCharacterSetLandInTheHeader) {
  const std::string other = temp_store_path("header");
  pdb* db = open_filespace(other.c_str(), O_RDWR | O_CREAT, 0600, 0, 7, "EUC-JP", 0x01020304, 0x05060708);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->freelist, nullptr);
  close_filespace(db);
  const std::vector<unsigned char> bytes = file_bytes(other);
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(get_be32(bytes.data() + 4), 7u);
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data() + 16), "EUC-JP");
  EXPECT_EQ(get_be32(bytes.data() + 24), 0x01020304u);
  EXPECT_EQ(get_be32(bytes.data() + 28), 0x05060708u);
}

TEST_F(Pdb32Test, AppendsReturnTheOldEndEachTime) {
  EXPECT_EQ(alloc(100), 40u);
  EXPECT_EQ(alloc(20), 140u);
  EXPECT_EQ(size(), 160u);
  expect_sound();
}

// A single free block of `block` bytes at 40 (a guard record keeps it off
// the end of the file), then one allocation of `request` bytes.
struct FitCase {
  std::uint16_t block;
  std::uint16_t request;
  std::uint32_t expected_position;  // 0: at the old end of the file
  Blocks expected_blocks;
};

class FirstFit : public Pdb32Test, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FirstFit, TakesTheFrontOnlyWhenMoreThanEightBytesRemain) {
  const FitCase& c = GetParam();
  ASSERT_EQ(alloc(c.block), 40u);
  const std::uint32_t guard = alloc(8);
  free_filespace(db_, 40);
  const std::uint64_t end = size();
  const std::uint32_t position = alloc(c.request);
  EXPECT_EQ(position, c.expected_position == 0 ? end : c.expected_position);
  EXPECT_EQ(free_blocks(), c.expected_blocks);
  EXPECT_GT(guard, 0u);
  expect_sound();
}

INSTANTIATE_TEST_SUITE_P(Blocks, FirstFit,
                         ::testing::Values(FitCase{108, 100, 0, {{40, 108}}},       // 8 would remain: passed over
                                           FitCase{109, 100, 40, {{140, 9}}},       // 9 remain, moved up
                                           FitCase{100, 100, 40, {}},               // exact: reused whole
                                           FitCase{100, 104, 0, {{40, 100}}}));     // too small

TEST_F(Pdb32Test, FreeingTheLastRecordCutsTheFileAndTheBlockThatThenEndsIt) {
  const std::uint32_t a = alloc(100);
  const std::uint32_t b = alloc(50);
  free_filespace(db_, a);
  EXPECT_EQ(free_blocks(), (Blocks{{40, 100}}));
  free_filespace(db_, b);
  EXPECT_EQ(size(), 40u);
  EXPECT_EQ(free_blocks(), Blocks{});
  expect_sound();
}

// Four records A B C D (D keeps the rest off the end); the records freed in
// order, and the free list that results.
struct MergeCase {
  const char* name;
  std::vector<std::uint16_t> lengths;
  std::vector<int> freed;  // indexes into lengths
  Blocks expected;
};

class Merging : public Pdb32Test, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(Merging, AdjacentFreeRoomBecomesOneBlockWhereOneBlockCanHoldIt) {
  const MergeCase& c = GetParam();
  std::vector<std::uint32_t> at;
  for (std::uint16_t length : c.lengths) at.push_back(alloc(length));
  for (int i : c.freed) free_filespace(db_, at[static_cast<std::size_t>(i)]);
  EXPECT_EQ(free_blocks(), c.expected) << c.name;
  expect_sound();
  reopen();
  expect_sound();
}

INSTANTIATE_TEST_SUITE_P(
    Neighbours, Merging,
    ::testing::Values(
        MergeCase{"lower grows", {100, 50, 30, 8}, {0, 1}, {{40, 150}}},
        MergeCase{"upper moves down", {100, 50, 30, 8}, {1, 0}, {{40, 150}}},
        MergeCase{"three become one", {100, 50, 30, 8}, {0, 2, 1}, {{40, 180}}},
        MergeCase{"apart stay apart", {100, 50, 30, 8}, {0, 2}, {{190, 30}, {40, 100}}},
        // Sums beyond 65,535 bytes stay separate blocks instead of wrapping
        // the 16-bit size.
        MergeCase{"too large to merge", {40000, 40000, 8}, {0, 1}, {{40040, 40000}, {40, 40000}}},
        MergeCase{"too large to move down", {40000, 40000, 8}, {1, 0}, {{40040, 40000}, {40, 40000}}},
        MergeCase{"three too large, two fit", {30000, 30000, 30000, 8}, {0, 2, 1}, {{30040, 60000}, {40, 30000}}}));

TEST_F(Pdb32Test, MergedBlocksNeverExceedTheirSizeField) {
  // Many neighbours freed in a shuffled order: every block stays describable
  // and the whole file still walks record by record.
  std::vector<std::uint32_t> at;
  for (int i = 0; i < 40; ++i) at.push_back(alloc(static_cast<std::uint16_t>(9000 + 37 * i)));
  alloc(8);
  for (int i = 0; i < 40; ++i) free_filespace(db_, at[static_cast<std::size_t>((i * 17) % 40)]);
  std::uint64_t total = 0;
  for (const auto& [position, block_size] : free_blocks()) {
    EXPECT_GE(block_size, 8u);
    total += block_size;
  }
  EXPECT_EQ(total, size() - 40 - 8);
  expect_sound();
}

TEST_F(Pdb32Test, RoomIsReusedFromTheTopFirst) {
  const std::uint32_t a = alloc(100);
  alloc(8);
  const std::uint32_t b = alloc(100);
  alloc(8);
  free_filespace(db_, a);
  free_filespace(db_, b);
  EXPECT_EQ(alloc(100), b);
  EXPECT_EQ(alloc(100), a);
}

TEST_F(Pdb32Test, TheFileStopsGrowingAtFourGibibytes) {
  // A sparse file just short of the limit: the append that would pass it
  // is refused and the file keeps its length. The handle keeps the length
  // it last saw, so the file grown behind its back is opened again.
  const std::uint64_t near_limit = (std::uint64_t{1} << 32) - 64;
  ASSERT_EQ(::ftruncate(db_->fd, static_cast<off_t>(near_limit)), 0);
  reopen();
  EXPECT_EQ(alloc(100), 0u);
  EXPECT_EQ(size(), near_limit);
  EXPECT_EQ(alloc(64), static_cast<std::uint32_t>(near_limit));
  EXPECT_EQ(size(), std::uint64_t{1} << 32);
  ASSERT_EQ(::ftruncate(db_->fd, 40), 0);
}

TEST_F(Pdb32Test, ReopeningKeepsTheFreeList) {
  const std::uint32_t a = alloc(100);
  alloc(8);
  free_filespace(db_, a);
  reopen();
  EXPECT_EQ(alloc(100), a);
  EXPECT_EQ(free_blocks(), Blocks{});
}

using Pdb32DeathTest = Pdb32Test;

TEST_F(Pdb32DeathTest, AllocationsBelowEightBytesStop) {
  EXPECT_DEATH(alloc(7), "alloc_filespace sizeoerror\\(1\\)");
}

TEST_F(Pdb32DeathTest, FreeingFreeRoomAgainStops) {
  const std::uint32_t a = alloc(100);
  alloc(8);
  free_filespace(db_, a);
  EXPECT_DEATH(free_filespace(db_, a), "free_filespace\\(1\\)");
}

// A free list damaged in the file: the walk stops the program with its own
// report instead of looping or reading past the end.
struct DamagedLink {
  const char* name;
  std::uint32_t link;  // written as the first block's next link
};

class DamagedFreeList : public Pdb32Test, public ::testing::WithParamInterface<DamagedLink> {};

TEST_P(DamagedFreeList, WalkStopsWithAReport) {
  const std::uint32_t a = alloc(100);
  const std::uint32_t b = alloc(100);
  alloc(8);
  free_filespace(db_, b);
  close_filespace(db_);
  db_ = nullptr;
  patch_file(path_, b + 4, be32(GetParam().link == 1 ? b : GetParam().link));
  db_ = open_managed();
  ASSERT_NE(db_, nullptr);
  EXPECT_DEATH(alloc(200), "next_freelist\\(3\\)") << GetParam().name;
  EXPECT_GT(a, 0u);
}

INSTANTIATE_TEST_SUITE_P(Links, DamagedFreeList,
                         ::testing::Values(DamagedLink{"to itself", 1}, DamagedLink{"past the end", 1000000},
                                           DamagedLink{"into the header", 8}));

TEST_F(Pdb32Test, RegistryCountsOpensOfAPath) {
  pdb* second = open_pdb(path_.c_str(), O_RDONLY, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->file, db_->file);
  EXPECT_EQ(db_->file->count, 2);
  close_pdb(second);
  EXPECT_EQ(db_->file->count, 1);
}

TEST_F(Pdb32Test, TheHandleKeepsTheFileLengthThroughGrowthAndCuts) {
  // Appends short and long (the long ones extend the file without writing
  // their filler), frees in the middle, and frees at the end that cut the
  // file and then the free blocks that end it: after every call the length
  // the handle keeps is the file's.
  std::mt19937 random(7);
  std::vector<std::uint32_t> live;
  for (int step = 0; step < 1500; ++step) {
    if (live.empty() || random() % 3 != 0) {
      const auto length = static_cast<std::uint16_t>(random() % 4 == 0 ? 1025 + random() % 3000 : 8 + random() % 300);
      const std::uint32_t at = alloc(length);
      ASSERT_NE(at, 0u);
      live.push_back(at);
    } else {
      const std::size_t pick = random() % 2 == 0 ? live.size() - 1 : random() % live.size();
      free_filespace(db_, live[pick]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    ASSERT_EQ(db_->size, size()) << "step " << step;
  }
  // Raw appends of each mode and a record written over the end.
  const pdb_record_header header{1280, 64};
  pdb_record_header file_order = header;
  change_endian_header(&file_order);
  unsigned char record[64] = {};
  std::memcpy(record, &file_order, sizeof file_order);
  for (int mode : {0, 1, 3}) {
    ASSERT_GE(fs_raw_write(db_, record, mode), 0) << mode;
    EXPECT_EQ(db_->size, size()) << mode;
  }
  record_buffer* over = new_record_buffer(static_cast<std::uint32_t>(size()) - 4, 64);
  std::memcpy(over->bytes(), record, sizeof record);
  ASSERT_EQ(write_filespace(db_, over), 64);
  d_f_ree(over);
  EXPECT_EQ(db_->size, size());
}

TEST_F(Pdb32Test, AnAppendedRecordsRoomIsZeroFilledAndWritableThroughTheMapping) {
  // Room made as a hole could only be written through the system; it is
  // written as zero filler with the header instead, for every length.
  for (const std::uint16_t length : {8, 1024, 1025, 65535}) {
    SCOPED_TRACE(length);
    const std::uint64_t end = size();
    const pdb_record_header header{1280, length};
    pdb_record_header file_order = header;
    change_endian_header(&file_order);
    ASSERT_EQ(fs_raw_write(db_, &file_order, 3), static_cast<std::int64_t>(end));
    ASSERT_EQ(size(), end + length);
    EXPECT_EQ(db_->map.filled, size());
    const std::vector<unsigned char> bytes = file_bytes(path_);
    EXPECT_EQ(bytes[end + 1], 0);
    EXPECT_EQ(bytes[end + 3], length & 0xff);
    for (std::uint64_t i = end + 4; i < end + length; ++i) ASSERT_EQ(bytes[i], 0) << i;
  }
}

TEST_F(Pdb32Test, FreeingFindsItsPlaceAmongLoadedBlocksFarApartInTheFile) {
  // Records spread over many 64 KiB stretches of the file, freed in an
  // order that puts each one between loaded blocks near it, far from it or
  // above them all; the list read from the file must match a model of the
  // free room after every step, merges included.
  std::vector<std::uint32_t> records;
  for (int i = 0; i < 400; ++i) records.push_back(alloc(static_cast<std::uint16_t>(i % 7 == 0 ? 9000 : 300)));
  alloc(8);  // keeps the last record from ending the file
  std::mt19937 random(5);
  std::vector<std::uint32_t> order = records;
  std::shuffle(order.begin(), order.end(), random);
  std::map<std::uint32_t, std::uint32_t> model;  // free room: start -> end
  for (std::size_t step = 0; step < order.size(); ++step) {
    const std::uint32_t p = order[step];
    const std::uint32_t length = get_be16(file_bytes(path_).data() + p + 2);
    free_filespace(db_, p);
    std::uint32_t start = p;
    std::uint32_t end = p + length;
    // Neighbours merge while the joined block fits one record.
    auto above = model.find(end);
    if (above != model.end() && above->second - start <= kPdbMaxRecord) {
      end = above->second;
      model.erase(above);
    }
    auto below = model.lower_bound(start);
    if (below != model.begin()) {
      --below;
      if (below->second == start && end - below->first <= kPdbMaxRecord) {
        start = below->first;
        model.erase(below);
      }
    }
    model[start] = end;
    if (step % 25 != 0 && step + 1 != order.size()) continue;
    Blocks expected;
    for (auto it = model.rbegin(); it != model.rend(); ++it) expected.emplace_back(it->first, it->second - it->first);
    ASSERT_EQ(free_blocks(), expected) << "step " << step;
  }
  expect_sound();
}

}  // namespace
}  // namespace keldar_test
