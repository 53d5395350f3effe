/*
 * Checks that records come back from a 32-bit store as written, that a scan by type finds them in
 * file order, and that damaged files are refused or end the scan. put() allocates room and writes
 * a whole record into it; the tests read it back by position or by type. Damage is done to the
 * closed file, which is then opened again. Each damaged case expects a null result together with a
 * report from pdb_last_damage(), while a scan that merely runs out expects null and no report.
 */
#include "tests/store/pdb32/pdb32_fixture.h"

#include "runtime/memory/d_alloc.h"

#include <cstring>

namespace keldar_test {
namespace {

// Writes a record of the type whose body repeats the byte.
std::uint32_t put(pdb* db, std::uint16_t type, std::uint16_t length, unsigned char fill) {
  const pdb_record_header header{type, length};
  const std::uint32_t at = alloc_filespace(db, &header);
  record_buffer* buffer = new_record_buffer(at, length);
  pdb_record_header* h = buffer->header();
  *h = header;
  // The buffer holds the record as it lies in the file, so its header is swapped, while
  // alloc_filespace took its copy in host order.
  change_endian_header(h);
  // The length counts the 4-byte header; one below 4 would wrap this unsigned subtraction.
  std::memset(buffer->bytes() + 4, fill, length - 4u);
  EXPECT_EQ(write_filespace(db, buffer), length);
  d_f_ree(buffer);
  return at;
}

TEST_F(Pdb32Test, RecordsReadBackAsWritten) {
  const std::uint32_t at = put(db_, 1290, 64, 0x5a);
  reopen();
  record_buffer* buffer = read_filespace(db_, at);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->position, at);
  EXPECT_EQ(get_be16(buffer->bytes()), 1290);
  EXPECT_EQ(get_be16(buffer->bytes() + 2), 64);
  for (int i = 4; i < 64; ++i) EXPECT_EQ(buffer->bytes()[i], 0x5a);
  d_f_ree(buffer);
}

TEST_F(Pdb32Test, ScanFindsRecordsByTypeAndSkipsTheOneItStartsAt) {
  const std::uint32_t first = put(db_, 1300, 16, 1);
  put(db_, 1301, 16, 2);
  const std::uint32_t second = put(db_, 1300, 16, 3);
  std::uint32_t position = 0;
  unsigned char* record = get_file_record(nullptr, db_, 1300);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record[4], 1);
  d_f_ree(record);
  // The records stand at 40, 56 and 72. Starting from 40, the scan passes the 1301 record at 56
  // and moves position to 72.
  position = first;
  record = get_file_record(&position, db_, 1300);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(position, second);
  EXPECT_EQ(record[4], 3);
  d_f_ree(record);
  record = get_file_record(&position, db_, 1300);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(pdb_last_damage(), nullptr);
}

TEST_F(Pdb32Test, WritesIntoTheFileHeaderAreRefused) {
  record_buffer* buffer = new_record_buffer(0, 8);
  std::memset(buffer->bytes(), 0, 8);
  buffer->header()->length = 8;
  change_endian_header(buffer->header());
  EXPECT_EQ(write_filespace(db_, buffer), -1);
  d_f_ree(buffer);
  expect_sound();
}

// A header damaged in the file ends a scan as damaged: it neither loops on
// a record that does not advance nor reads past the end.
struct DamagedHeader {
  const char* name;
  int length;               // written as the second record's length; -1: kept
  std::uint64_t cut_to;     // 0: the file keeps its length
};

class DamagedScan : public Pdb32Test, public ::testing::WithParamInterface<DamagedHeader> {};

TEST_P(DamagedScan, EndsAsDamaged) {
  const DamagedHeader& c = GetParam();
  put(db_, 1300, 16, 1);
  const std::uint32_t second = put(db_, 1301, 16, 2);
  put(db_, 1302, 16, 3);
  close_filespace(db_);
  db_ = nullptr;
  // The length field follows the 2-byte type.
  if (c.length >= 0) patch_file(path_, second + 2, be16(static_cast<std::uint16_t>(c.length)));
  if (c.cut_to != 0) cut_file(path_, c.cut_to);
  db_ = open_managed();
  ASSERT_NE(db_, nullptr) << c.name;
  // 1302 is the type of the third record, so the scan has to get past the damaged second one to
  // find it.
  EXPECT_EQ(get_file_record(nullptr, db_, 1302), nullptr) << c.name;
  EXPECT_NE(pdb_last_damage(), nullptr) << c.name;
  const store_check_result result = check_store_file(path_.c_str());
  EXPECT_FALSE(result.ok) << c.name;
}

// The second record starts at 56 and is 16 bytes long. A cut to 58 leaves half of its 4-byte
// header; a cut to 66 leaves the header and 6 of its 12 body bytes.
INSTANTIATE_TEST_SUITE_P(Headers, DamagedScan,
                         ::testing::Values(DamagedHeader{"length 0", 0x0000, 0}, DamagedHeader{"length 3", 3, 0},
                                           DamagedHeader{"past the end", 60000, 0},
                                           DamagedHeader{"cut inside a header", -1, 56 + 2},
                                           DamagedHeader{"cut inside a body", -1, 56 + 10}));

TEST_F(Pdb32Test, AHeadThatPointsOutsideTheFileIsRefusedAtOpen) {
  close_filespace(db_);
  db_ = nullptr;
  // Offset 36 holds the head's link, and this file is just 40 bytes long.
  patch_file(path_, 36, be32(5000));
  EXPECT_EQ(open_managed(), nullptr);
  EXPECT_NE(pdb_last_damage(), nullptr);
}

TEST_F(Pdb32Test, AFileWithoutHeaderIsRefused) {
  close_filespace(db_);
  db_ = nullptr;
  // The first two bytes are the type of the file header record, which is 1 in a good file.
  patch_file(path_, 0, be16(7));
  EXPECT_EQ(open_managed(), nullptr);
  EXPECT_NE(pdb_last_damage(), nullptr);
}

}  // namespace
}  // namespace keldar_test
