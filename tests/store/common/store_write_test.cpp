#include "store/common/store_write.h"

#include "store/common/kill_point.h"
#include "store/common/read_map.h"
#include "store/common/store_io.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace keldar_test {
namespace {

class StoreWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = temp_store_path("write");
    open_file(O_RDWR | O_CREAT | O_TRUNC);
  }
  void TearDown() override { close_file(); }
  void open_file(int flags) {
    fd_ = ::open(path_.c_str(), flags, 0600);
    ASSERT_GE(fd_, 0);
    map_ = read_map{};
    store_map_attach(fd_, &map_);
    read_map_fill(&map_, fd_, file_length(path_));
  }
  void close_file() {
    if (fd_ < 0) return;
    store_map_detach(fd_);
    read_map_release(&map_);
    ::close(fd_);
    fd_ = -1;
  }
  void write(std::uint64_t offset, const std::string& text) {
    ASSERT_EQ(store_write(fd_, text.data(), text.size(), offset), static_cast<std::int64_t>(text.size()));
  }
  std::string at(std::uint64_t offset, std::uint64_t count) {
    const std::vector<unsigned char> all = file_bytes(path_);
    if (offset + count > all.size()) return "<past the end>";
    return {all.begin() + static_cast<long>(offset), all.begin() + static_cast<long>(offset + count)};
  }

  std::string path_;
  int fd_ = -1;
  read_map map_;
};

TEST_F(StoreWriteTest, AWriteInsideTheFileReachesItThroughTheMapping) {
  write(0, std::string(5000, 'a'));  // an append: the file grows
  EXPECT_EQ(file_length(path_), 5000u);
  EXPECT_EQ(map_.length, 5000u);
  ASSERT_TRUE(map_.writable);
  write(4094, "wxyz");  // inside, across a page boundary
  EXPECT_EQ(at(4092, 8), "aawxyzaa");
  EXPECT_EQ(file_length(path_), 5000u);
  // Ending exactly at the end of the file is inside it.
  write(4996, "last");
  EXPECT_EQ(at(4996, 4), "last");
  EXPECT_EQ(file_length(path_), 5000u);
}

TEST_F(StoreWriteTest, AWriteThatRunsPastTheEndGrowsTheFile) {
  write(0, "0123456789");
  write(8, "89AB");  // from inside to past the end
  EXPECT_EQ(file_length(path_), 12u);
  EXPECT_EQ(at(0, 12), "0123456789AB");
  EXPECT_EQ(map_.length, 12u);
  write(20, "far");  // past the end, leaving a hole
  EXPECT_EQ(file_length(path_), 23u);
  EXPECT_EQ(at(12, 11), std::string(8, '\0') + "far");
}

TEST_F(StoreWriteTest, AFileGrownPastItsMappingIsMappedAnew) {
  write(0, "x");
  const std::uint64_t first_mapping = map_.mapped;
  const std::string block(64 * 1024, 'b');
  for (std::uint64_t offset = 1; offset < first_mapping + block.size(); offset += block.size()) write(offset, block);
  ASSERT_GT(map_.mapped, first_mapping);
  const std::uint64_t length = file_length(path_);
  ASSERT_GT(length, first_mapping + 100);
  EXPECT_EQ(map_.length, length);
  write(first_mapping - 2, "mid!");  // across the end of the first mapping
  write(first_mapping + 90, "past");
  EXPECT_EQ(at(first_mapping - 3, 6), "bmid!b");
  EXPECT_EQ(at(first_mapping + 89, 6), "bpastb");
  EXPECT_EQ(file_length(path_), length);
}

TEST_F(StoreWriteTest, ACutFileIsNeverWrittenPastItsNewEndThroughTheMapping) {
  // Touching a page past the end through the mapping would stop the test
  // with a bus error; the write must grow the file again instead.
  write(0, std::string(3 * 4096, 'a'));
  ASSERT_EQ(store_resize(fd_, 4096), 0);
  EXPECT_EQ(map_.length, 4096u);
  write(2 * 4096 + 10, "back");
  EXPECT_EQ(file_length(path_), 2 * 4096u + 14);
  EXPECT_EQ(at(4096, 4), std::string(4, '\0'));  // the cut bytes are gone
  EXPECT_EQ(at(2 * 4096 + 10, 4), "back");
}

TEST_F(StoreWriteTest, TheRoomAnExtensionAddsIsWrittenThroughTheSystemUntilFilled) {
  // The room is a hole: written through the mapping on a full disk, it
  // would stop the process with a bus error instead of failing.
  write(0, "head");
  ASSERT_EQ(store_resize(fd_, 10000), 0);
  EXPECT_EQ(file_length(path_), 10000u);
  EXPECT_EQ(map_.length, 10000u);
  EXPECT_EQ(map_.filled, 4u);
  EXPECT_FALSE(read_map_writable(&map_, 4, 1));
  write(9990, "tail");  // leaves a hole below it: still not filled
  EXPECT_EQ(map_.filled, 4u);
  write(4, std::string(5000, 'f'));  // right behind the filled bytes
  EXPECT_EQ(map_.filled, 5004u);
  EXPECT_TRUE(read_map_writable(&map_, 5000, 4));
  write(5000, "mapd");
  EXPECT_EQ(at(4996, 12), "ffffmapd" + std::string(4, '\0'));
  EXPECT_EQ(at(9990, 4), "tail");
  EXPECT_EQ(file_length(path_), 10000u);
  // A cut lowers the filled length with the known one.
  ASSERT_EQ(store_resize(fd_, 100), 0);
  EXPECT_EQ(map_.filled, 100u);
  EXPECT_EQ(map_.length, 100u);
}

TEST_F(StoreWriteTest, AReadOnlyFileIsReadThroughTheMappingButNeverWritten) {
  write(0, "readable");
  close_file();
  open_file(O_RDONLY);
  EXPECT_FALSE(map_.writable);
  char out[8];
  ASSERT_TRUE(read_map_copy(&map_, fd_, 0, out, sizeof out));
  EXPECT_EQ(std::string(out, sizeof out), "readable");
  EXPECT_EQ(store_write(fd_, "x", 1, 0), -1);
  EXPECT_EQ(at(0, 8), "readable");
}

TEST_F(StoreWriteTest, WithoutARegisteredMappingEveryWriteIsAWriteOfTheSystem) {
  write(0, "abcdef");
  store_map_detach(fd_);
  write(2, "XY");
  EXPECT_EQ(at(0, 6), "abXYef");
  store_map_attach(fd_, &map_);
}

// Runs `writes` in a child process with the kill point at `kill_at` (null:
// unset); the child's wait status.
template <typename Writes>
int in_child(const char* kill_at, Writes writes) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (kill_at == nullptr) {
      ::unsetenv("KELDAR_STORE_KILL_AT_WRITE");
    } else {
      ::setenv("KELDAR_STORE_KILL_AT_WRITE", kill_at, 1);
    }
    store_kill_point_setup();
    store_writes_made = 0;
    writes();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST_F(StoreWriteTest, TheKillPointCountsEveryKindOfWriteAndKillsJustBeforeTheNth) {
  write(0, std::string(100, '.'));
  // Write 1 is a copy through the mapping, 2 a pwrite past the end, 3 a cut,
  // 4 a copy again.
  auto writes = [this] {
    store_write(fd_, "1", 1, 10);
    store_write(fd_, "2", 1, 150);
    store_resize(fd_, 120);
    store_write(fd_, "4", 1, 40);
  };
  struct point {
    const char* kill_at;
    std::uint64_t length;  // the file's length afterwards
    std::string at10, at40;
  };
  const point points[] = {
      {"1", 100, ".", "."},
      {"2", 100, "1", "."},
      {"3", 151, "1", "."},
      {"4", 120, "1", "."},
  };
  for (const point& p : points) {
    SCOPED_TRACE(p.kill_at);
    close_file();
    open_file(O_RDWR | O_TRUNC);
    write(0, std::string(100, '.'));
    const int status = in_child(p.kill_at, writes);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(file_length(path_), p.length);
    EXPECT_EQ(at(10, 1), p.at10);
    EXPECT_EQ(at(40, 1), p.at40);
  }
}

TEST_F(StoreWriteTest, WithoutAKillPointOrPastTheLastWriteNothingIsKilled) {
  auto writes = [this] {
    store_write(fd_, "1", 1, 0);
    store_resize(fd_, 50);
    store_write(fd_, "3", 1, 20);
  };
  for (const char* kill_at : {static_cast<const char*>(nullptr), "", "0", "4", "-1", "2x"}) {
    SCOPED_TRACE(kill_at == nullptr ? "unset" : kill_at);
    const int status = in_child(kill_at, writes);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(at(20, 1), "3");
}

}  // namespace
}  // namespace keldar_test
