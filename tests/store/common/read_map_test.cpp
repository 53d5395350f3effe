#include "store/common/read_map.h"

#include "store/common/store_io.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace keldar_test {
namespace {

class ReadMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = temp_store_path("map");
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    read_map_release(&map_);
    ::close(fd_);
  }
  void write_at(std::uint64_t offset, const std::string& bytes) {
    ASSERT_EQ(store_pwrite(fd_, bytes.data(), bytes.size(), offset), static_cast<std::int64_t>(bytes.size()));
  }
  std::string read(std::uint64_t offset, std::uint64_t count, bool* ok) {
    std::string out(count, '\0');
    *ok = read_map_copy(&map_, fd_, offset, out.data(), count);
    return out;
  }

  std::string path_;
  int fd_ = -1;
  read_map map_;
};

TEST_F(ReadMapTest, SeesWritesMadeAfterItWasMapped) {
  write_at(0, std::string(8192, 'a'));
  bool ok = false;
  EXPECT_EQ(read(100, 4, &ok), "aaaa");
  ASSERT_TRUE(ok);
  write_at(100, "bcde");
  EXPECT_EQ(read(100, 4, &ok), "bcde");
  write_at(8192, "grow");  // past the mapping: mapped anew
  EXPECT_EQ(read(8192, 4, &ok), "grow");
  EXPECT_TRUE(ok);
}

TEST_F(ReadMapTest, NeverReadsPastTheEndOfTheFile) {
  write_at(0, std::string(100, 'a'));
  bool ok = true;
  read(98, 4, &ok);
  EXPECT_FALSE(ok);
  read(1000, 1, &ok);
  EXPECT_FALSE(ok);
}

TEST_F(ReadMapTest, ACutFileIsReadOnlyOnceItHasGrownAgain) {
  write_at(0, std::string(3 * 4096, 'a'));
  bool ok = false;
  read(2 * 4096, 4, &ok);
  ASSERT_TRUE(ok);
  // The store cuts the file: its pages past the end must not be touched
  // (that would stop the process with a bus error).
  read_map_cut(&map_, 4096);
  ASSERT_EQ(store_truncate(fd_, 4096), 0);
  read(2 * 4096, 4, &ok);
  EXPECT_FALSE(ok);
  // Grown again with other bytes: those are read, not the old ones.
  write_at(2 * 4096, "newb");
  EXPECT_EQ(read(2 * 4096, 4, &ok), "newb");
  EXPECT_TRUE(ok);
  EXPECT_EQ(read(4096, 4, &ok), std::string(4, '\0'));  // the hole
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace keldar_test
