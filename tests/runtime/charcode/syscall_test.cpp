// The system call wrappers on real files in a scratch directory.
#include "runtime/charcode/code_manager.h"
#include "runtime/syscall/u_calls.h"
#include "runtime/syscall/u_errno.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Calls stat itself with the bytes as given, so a check made here does not depend on the name
// conversion under test. A stat that fails for whatever reason counts as absent.
bool exists(const std::string& system_path) {
  struct stat st;
  return ::stat(system_path.c_str(), &st) == 0;
}

class Syscalls : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    keldar_test::RuntimeHarness::get();
    init_longchar();
  }
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char scratch[] = "/tmp/keldar-syscall-XXXXXX";
    ASSERT_NE(::mkdtemp(scratch), nullptr);
    dir_ = scratch;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  // A failed ASSERT inside a body returns from that lambda only. The task then ends normally, and
  // statements placed after run() in a test would still execute.
  void run(std::function<void()> body) {
    ASSERT_TRUE(keldar_test::RuntimeHarness::get().run_task(std::move(body)));
  }
  std::string dir_;
};

TEST_F(Syscalls, WriteSeekReadClose) {
  run([this] {
    const std::string path = dir_ + "/data";
    const int fd = u_open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(u_write(fd, "hello", 5), 5);
    // Five bytes written leave the position at 5, and 5 - 3 = 2, so the next read starts at "llo".
    // The buffer is zeroed beforehand because u_read is asked for raw bytes and EXPECT_STREQ needs
    // a terminator.
    EXPECT_EQ(u_lseek(fd, -3, SEEK_CUR), 2);
    char buffer[8] = {};
    EXPECT_EQ(u_read(fd, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "llo");
    EXPECT_EQ(u_read(fd, buffer, sizeof buffer), 0);
    EXPECT_EQ(u_close(fd), 0);
  });
}

TEST_F(Syscalls, FailuresLeaveTheProgramsErrorNumbers) {
  run([this] {
    EXPECT_EQ(u_open((dir_ + "/missing").c_str(), O_RDONLY, 0), -1);
    EXPECT_EQ(errno, U_ENOENT);
    int pipe_ends[2];
    // The write end stays open during the read. An empty non-blocking pipe then fails with EAGAIN,
    // while one without a writer would report end of file as 0.
    ASSERT_EQ(::pipe2(pipe_ends, O_NONBLOCK), 0);
    char byte;
    EXPECT_EQ(u_read(pipe_ends[0], &byte, 1), -1);
    EXPECT_EQ(errno, U_EWOULDBLOCK);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    EXPECT_EQ(u_open(nullptr, O_RDONLY, 0), -1);
    EXPECT_EQ(errno, U_EINVAL);
  });
}

TEST_F(Syscalls, SeeksBeyondThirtyTwoBits) {
  run([this] {
    const int fd = u_open64((dir_ + "/big").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The cast comes before the shift because 5 << 30 does not fit an int. The result, 5368709120,
    // is above 2^32 and would wrap to 1073741824 in 32 bits.
    const std::int64_t five_gib = std::int64_t{5} << 30;
    EXPECT_EQ(u_lseek64(fd, five_gib, SEEK_SET), five_gib);
    EXPECT_EQ(u_lseek64(fd, 7, SEEK_CUR), five_gib + 7);
    // The 32-bit seek cannot give that position: it fails instead of
    // answering a wrapped number.
    EXPECT_EQ(u_lseek(fd, 0, SEEK_CUR), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(u_lseek64(-1, 0, SEEK_SET), -1);
    u_close(fd);
  });
}

TEST_F(Syscalls, MkdirDropsOneTrailingSlash) {
  run([this] {
    ASSERT_EQ(u_mkdir((dir_ + "/a").c_str(), 0755), 0);
    EXPECT_EQ(u_mkdir((dir_ + "/a/b/").c_str(), 0755), 0);
    EXPECT_TRUE(exists(dir_ + "/a/b"));
    EXPECT_EQ(u_mkdir((dir_ + "/a/b/").c_str(), 0755), -1);  // exists already
    EXPECT_EQ(errno, EEXIST);
    // With the scratch directory current, a relative "x" that was created by mistake would land
    // where the exists check below looks for it.
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    EXPECT_EQ(u_mkdir("x", 0755), -1);
    EXPECT_EQ(errno, U_EINVAL);
    EXPECT_FALSE(exists(dir_ + "/x"));
    EXPECT_EQ(u_mkdir("/", 0755), -1);
    EXPECT_EQ(u_mkdir("", 0755), -1);
    // Leaves the scratch directory before TearDown deletes it, so that later tests do not run in a
    // removed directory.
    ASSERT_EQ(::chdir("/"), 0);
  });
}

TEST_F(Syscalls, JapaneseNamesReachTheSystemInUtf8) {
  run([this] {
    // Shift-JIS hiragana a is U+3042, E3 81 82 in UTF-8.
    const std::string program_dir = dir_ + "/\x82\xA0";
    const std::string system_dir = dir_ + "/\xE3\x81\x82";
    ASSERT_EQ(u_mkdir((program_dir + "/").c_str(), 0755), 0);
    EXPECT_TRUE(exists(system_dir));
    // The bytes 88 9F are the kanji U+4E9C, which is E4 BA 9C in UTF-8. Both the directory and the
    // file part of the path therefore need converting.
    const std::string file = program_dir + "/\x88\x9F.txt";
    const int fd = u_open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    u_close(fd);
    EXPECT_TRUE(exists(system_dir + "/\xE4\xBA\x9C.txt"));
    DIR* d = u_opendir(program_dir.c_str());
    ASSERT_NE(d, nullptr);
    ::closedir(d);
    EXPECT_EQ(u_unlink(file.c_str()), 0);
    EXPECT_FALSE(exists(system_dir + "/\xE4\xBA\x9C.txt"));
    EXPECT_EQ(u_opendir((dir_ + "/none").c_str()), nullptr);
    EXPECT_EQ(errno, U_ENOENT);
  });
}

TEST_F(Syscalls, NamesOutsideShiftJisTravelAsEscapes) {
  run([this] {
    // A file made by another program, named in UTF-8 with an e-acute.
    const std::string system_file = dir_ + "/caf\xC3\xA9";
    // Opened with the plain system call so that the UTF-8 bytes reach the disk unconverted. The
    // u_open below has no O_CREAT and can succeed only if its escape turns into this very name.
    const int made = ::open(system_file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(made, 0);
    ::close(made);
    const int fd = u_open((dir_ + "/caf&Cxe9;").c_str(), O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    if (fd >= 0) u_close(fd);
    // An escape of a character Shift-JIS carries is plain text.
    const int literal = u_open((dir_ + "/a&Cx2f;b").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(literal, 0);
    u_close(literal);
    // 0x2f is the slash. Had the escape been decoded, the path would have pointed to "b" inside a
    // directory "a" that does not exist.
    EXPECT_TRUE(exists(dir_ + "/a&Cx2f;b"));
  });
}

TEST_F(Syscalls, EnvironmentValuesInTheProgramsEncoding) {
  run([] {
    ::setenv("KELDAR_TEST_PLAIN", "/home/user", 1);
    // Compares pointers, not text: a plain ASCII value comes back as the environment's own string,
    // without a copy.
    EXPECT_EQ(u_getenv("KELDAR_TEST_PLAIN"), std::getenv("KELDAR_TEST_PLAIN"));
    ::setenv("KELDAR_TEST_HOME", "/home/\xE3\x81\x82", 1);
    const char* home = u_getenv("KELDAR_TEST_HOME");
    EXPECT_STREQ(home, "/home/\x82\xA0");
    // Asking again for an unchanged value gives the same pointer, so repeated calls do not pile up
    // conversions. The changed value below must still be noticed and converted afresh.
    EXPECT_EQ(u_getenv("KELDAR_TEST_HOME"), home);
    ::setenv("KELDAR_TEST_HOME", "/home/\xE6\xBC\xA2", 1);
    EXPECT_STREQ(u_getenv("KELDAR_TEST_HOME"), "/home/\x8A\xBF");
    ::unsetenv("KELDAR_TEST_HOME");
    EXPECT_EQ(u_getenv("KELDAR_TEST_HOME"), nullptr);
    EXPECT_EQ(u_getenv(nullptr), nullptr);
  });
}

}  // namespace
