#include "store/common/held_appends.h"

#include "store/common/kill_point.h"
#include "store/common/read_map.h"
#include "store/common/store_io.h"
#include "store/common/store_write.h"
#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace keldar_test {
namespace {

class HeldAppendsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = temp_store_path("held");
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd_, 0);
    store_file_opened(fd_, &map_, 0);
    ASSERT_NE(held_appends_of(fd_), nullptr);
  }
  void TearDown() override {
    store_reserve_room = saved_reserve_;
    close();
  }
  void close() {
    if (fd_ < 0) return;
    EXPECT_EQ(store_file_closing(fd_, &map_), 0);
    ::close(fd_);
    fd_ = -1;
  }
  void write(std::uint64_t offset, const std::string& text) {
    ASSERT_EQ(store_write(fd_, text.data(), text.size(), offset), static_cast<std::int64_t>(text.size()));
  }
  // The file as another descriptor sees it.
  std::string on_disk() {
    const std::vector<unsigned char> all = file_bytes(path_);
    return {all.begin(), all.end()};
  }
  std::string read(std::uint64_t offset, std::uint64_t count) {
    std::string out(count, '?');
    const std::int64_t got = store_pread(fd_, out.data(), count, offset);
    if (got < 0) return "<failed>";
    out.resize(static_cast<std::size_t>(got));
    return out;
  }

  std::string path_;
  int fd_ = -1;
  read_map map_;
  reserve_room_fn saved_reserve_ = store_reserve_room;
};

TEST_F(HeldAppendsTest, AppendsAreHeldButReadAsPartOfTheFile) {
  write(0, "header..");
  write(8, "first");
  write(13, "second");
  EXPECT_EQ(on_disk(), "");
  EXPECT_EQ(store_file_size(fd_), 19);
  EXPECT_EQ(store_disk_size(fd_), 0);
  EXPECT_EQ(read(0, 19), "header..firstsecond");
  EXPECT_EQ(read(15, 10), "cond");  // short at the end
  EXPECT_EQ(read(19, 4), "");
  // A held record rewritten, and one written over the end, stay held.
  write(8, "FIRST");
  write(17, "ND and on");
  EXPECT_EQ(on_disk(), "");
  EXPECT_EQ(read(0, 26), "header..FIRSTsecoND and on");
  close();
  EXPECT_EQ(on_disk(), "header..FIRSTsecoND and on");
}

TEST_F(HeldAppendsTest, AWriteBelowTheEndOnDiskFollowsTheHeldAppendsOut) {
  write(0, "0123456789");
  ASSERT_EQ(store_write_held(fd_), 0);
  write(10, "abc");
  write(13, "def");
  // Reads across the end on disk take both parts.
  EXPECT_EQ(read(8, 6), "89abcd");
  write(2, "XY");
  EXPECT_EQ(on_disk(), "01XY456789abcdef");
  write(16, "g");  // held again
  EXPECT_EQ(on_disk(), "01XY456789abcdef");
  EXPECT_EQ(read(0, 17), "01XY456789abcdefg");
}

TEST_F(HeldAppendsTest, CutsWithinTheHeldBytesStayHeldAndOthersGoOutBehindThem) {
  write(0, "0123456789");
  ASSERT_EQ(store_write_held(fd_), 0);
  write(10, "abcdef");
  ASSERT_EQ(store_resize(fd_, 13), 0);
  EXPECT_EQ(store_file_size(fd_), 13);
  EXPECT_EQ(on_disk(), "0123456789");
  EXPECT_EQ(read(0, 20), "0123456789abc");
  ASSERT_EQ(store_resize(fd_, 4), 0);  // below the end on disk
  EXPECT_EQ(on_disk(), "0123");
  EXPECT_EQ(store_file_size(fd_), 4);
  // A gap behind the end is written through the system, hole and all.
  write(8, "far");
  EXPECT_EQ(on_disk(), std::string("0123") + std::string(4, '\0') + "far");
  ASSERT_EQ(store_resize(fd_, 20), 0);  // an extension
  EXPECT_EQ(store_disk_size(fd_), 20);
  write(20, "end");
  EXPECT_EQ(store_disk_size(fd_), 20);
  EXPECT_EQ(read(18, 5), std::string(2, '\0') + "end");
}

TEST_F(HeldAppendsTest, AtMostABoundOfBytesIsHeld) {
  const std::string record(1000, 'r');
  std::uint64_t most_held = 0;
  for (std::uint64_t at = 0; at < 300 * 1000; at += record.size()) {
    write(at, record);
    most_held = std::max(most_held, held_appends_of(fd_)->bytes.size());
  }
  EXPECT_LE(most_held, 64u * 1024);
  EXPECT_GT(store_disk_size(fd_), 300 * 1000 - 64 * 1024);
  EXPECT_EQ(store_file_size(fd_), 300 * 1000);
}

TEST_F(HeldAppendsTest, WhereRoomCannotBeSetAsideAppendsGoOutAtOnce) {
  store_reserve_room = [](int, std::uint64_t, std::uint64_t) { return false; };
  write(0, "abc");
  EXPECT_EQ(on_disk(), "abc");
  EXPECT_EQ(held_appends_of(fd_), nullptr);
  write(3, "def");
  EXPECT_EQ(on_disk(), "abcdef");
}

TEST_F(HeldAppendsTest, RoomRefusedLaterEndsHoldingBehindWhatIsHeld) {
  write(0, "held");  // room for the first stretch is set aside here
  store_reserve_room = [](int, std::uint64_t, std::uint64_t) { return false; };
  std::string expected = "held";
  for (char c = 'a'; c < 'a' + 16; ++c) {
    const std::string record(20 * 1024, c);
    write(expected.size(), record);
    expected += record;
  }
  EXPECT_EQ(held_appends_of(fd_), nullptr);
  EXPECT_EQ(on_disk(), expected);
}

TEST_F(HeldAppendsTest, ClosingGivesBackTheRoomSetAside) {
  write(0, std::string(5000, 'x'));
  struct stat st {};
  ASSERT_EQ(::fstat(fd_, &st), 0);
  EXPECT_GE(st.st_blocks * 512, 64 * 1024);  // the room set aside
  close();
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5000);
  EXPECT_LE(st.st_blocks * 512, 8192);
}

// A write the system refuses part way (a file size limit here) keeps what
// did not reach the file held, and the write that needed it fails; once
// the limit is gone the held bytes go out whole.
TEST_F(HeldAppendsTest, HeldBytesTheSystemRefusesStayHeldAndGoOutLater) {
  write(0, "0123456789");
  ASSERT_EQ(store_write_held(fd_), 0);
  write(10, std::string(100, 'h'));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 60;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  EXPECT_EQ(store_write(fd_, "X", 1, 0), -1);
  EXPECT_EQ(store_write_held(fd_), -1);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_EQ(store_disk_size(fd_), 60);
  EXPECT_EQ(store_file_size(fd_), 110);
  EXPECT_EQ(read(0, 110), "0123456789" + std::string(100, 'h'));
  write(0, "X");
  EXPECT_EQ(on_disk(), "X123456789" + std::string(100, 'h'));
}

// Runs `writes` in a child process with the kill point at `kill_at`; the
// child's wait status.
template <typename Writes>
int in_child(const char* kill_at, Writes writes) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("KELDAR_STORE_KILL_AT_WRITE", kill_at, 1);
    store_kill_point_setup();
    store_writes_made = 0;
    writes();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST_F(HeldAppendsTest, AProcessKilledAtAnyWriteLeavesAPrefixOfItsWrites) {
  write(0, "..........");
  ASSERT_EQ(store_write_held(fd_), 0);
  // Writes 1 and 2 are held appends, 3 writes them out, 4 is the write
  // inside the file, 5 a held append again, 6 writes it out for the close.
  auto writes = [this] {
    store_write(fd_, "ab", 2, 10);
    store_write(fd_, "cd", 2, 12);
    store_write(fd_, "X", 1, 0);
    store_write(fd_, "e", 1, 14);
    store_file_closing(fd_, &map_);
  };
  struct point {
    const char* kill_at;
    std::string file;
  };
  const point points[] = {
      {"1", ".........."},     {"2", ".........."},      {"3", ".........."},
      {"4", "..........abcd"}, {"5", "X.........abcd"}, {"6", "X.........abcd"},
  };
  auto start_again = [this] {
    ASSERT_EQ(::ftruncate(fd_, 10), 0);
    ASSERT_EQ(::pwrite(fd_, ".", 1, 0), 1);
  };
  for (const point& p : points) {
    SCOPED_TRACE(p.kill_at);
    start_again();
    const int status = in_child(p.kill_at, writes);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(on_disk(), p.file);
  }
  start_again();
  const int status = in_child("7", writes);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(on_disk(), "X.........abcde");
}

}  // namespace
}  // namespace keldar_test
