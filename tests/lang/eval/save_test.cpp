// save: the files a script names, their contents, their permission mode
// under the umask, and the errors of each item.
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using eval_test::in_task;
using eval_test::run;

class Save : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qn_save_" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same id starts empty.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const char* name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // (save "file" flags mode kind data) with creating, truncating flags.
  std::string save_form(const char* name, int mode, const char* kind, const char* data) const {
    return "(save \"" + path(name) + "\" " + std::to_string(O_CREAT | O_TRUNC | O_WRONLY) + " " +
           std::to_string(mode) + " \"" + kind + "\" " + data + ")";
  }

  std::filesystem::path dir_;
};

TEST_F(Save, QzlispPrintsEachElementOnALine) {
  ASSERT_TRUE(in_task([&] {
    EXPECT_EQ(run(save_form("a.qn", 0644, "qzlisp", "(list 1 (list 2 3) \"s\")")), "()");
  }));
  EXPECT_EQ(contents(path("a.qn")), "1\n(2 3)\n^\"s\"\n");
}

TEST_F(Save, RawWritesTheBytesAndEmptiesTheValues) {
  ASSERT_TRUE(in_task([&] {
    std::string text = "(define r (list #3#abc #2#de)) " + save_form("r.bin", 0644, "raw", "r") + " (car r)";
    EXPECT_EQ(run(text), "^r\n()\n^#0#");
  }));
  EXPECT_EQ(contents(path("r.bin")), "abcde");
}

TEST_F(Save, ModeIsLimitedByTheUmask) {
  mode_t old = ::umask(027);
  ASSERT_TRUE(in_task([&] { EXPECT_EQ(run(save_form("m.qn", 0666, "qzlisp", "(list 1)")), "()"); }));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path("m.qn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Save, ItemErrors) {
  ASSERT_TRUE(in_task([&] {
    EXPECT_EQ(run("(save 1 2 3 \"raw\" ())"), "%E(L1 \"save\" 0x80030806 (\"save:type missmatch\" 1))");
    EXPECT_EQ(run("(save \"f\" \"x\" 3 \"raw\" ())"), "%E(L1 \"save\" 0x80030806 (\"save:type missmatch\" 2))");
    EXPECT_EQ(run("(save \"f\" 2 3.0 \"raw\" ())"), "%E(L1 \"save\" 0x80030806 (\"save:type missmatch\" 3))");
    EXPECT_EQ(run("(save \"f\" 2 3 5 ())"), "%E(L1 \"save\" 0x80030806 (\"save:type missmatch\" 4))");
    EXPECT_EQ(run("(save \"f\" 2 3 \"text\" ())"), "%E(L1 \"save\" 0x80040503 (\"invalid parameter\"))");
    EXPECT_EQ(run("(save (car 1) 2 3 \"raw\" ())"), "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))");
    EXPECT_EQ(run(save_form("n.bin", 0644, "raw", "(list #1#a 5)")),
              "%E(L1 \"save\" 0x80030806 (\"save:type missmatch\" 6))");
    EXPECT_EQ(run(save_form("o.bin", 0644, "raw", "5")), "%E(L1 \"save\" 0x80030806 (\"save:type missmatch\" 5))");
    EXPECT_EQ(run(save_form("p.bin", 0644, "raw", "(car 1)")),
              "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))");
    std::string missing = path("no/such/dir/f");
    EXPECT_EQ(run("(save \"" + missing + "\" 577 420 \"raw\" ())"),
              "%E(L1 \"save\" 0x80040a06 (\"cannot access the file\" \"" + missing + "\"))");
  }));
  // A save that fails leaves no file behind, not even a partial one.
  EXPECT_FALSE(std::filesystem::exists(path("n.bin")));
  EXPECT_FALSE(std::filesystem::exists(path("p.bin")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 0);
}

// A save whose data fails, or whose raw list holds a wrong element, keeps
// the old content; no temporary file is left beside it.
TEST_F(Save, FailingSaveKeepsTheOldContent) {
  const std::string file = path("keep.qn");
  {
    std::ofstream(file) << "old content\n";
  }
  ASSERT_TRUE(in_task([&] {
    EXPECT_EQ(run(save_form("keep.qn", 0644, "qzlisp", "(car 1)")),
              "%E(L1 \"car\" 0x80030806 (\"type missmatch in parameter\"))");
    EXPECT_EQ(run(save_form("keep.qn", 0644, "raw", "(list #1#a 5)")),
              "%E(L1 \"save\" 0x80030806 (\"save:type missmatch\" 6))");
  }));
  EXPECT_EQ(contents(file), "old content\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

// The flags keep their meaning on the replaced file: without O_TRUNC the
// new bytes overwrite the start, with O_APPEND they follow the old ones,
// with O_EXCL an existing file is refused, and without O_CREAT a missing
// one is.
TEST_F(Save, FlagsActOnTheReplacedFile) {
  struct Row {
    int flags;
    const char* before;  // null: no file
    const char* result;  // printed result
    const char* after;   // null: no file
  };
  const Row rows[] = {
      {O_WRONLY | O_CREAT | O_TRUNC, "0123456789", "()", "ab"},
      {O_WRONLY, "0123456789", "()", "ab23456789"},
      {O_WRONLY | O_APPEND, "0123", "()", "0123ab"},
      {O_WRONLY | O_CREAT | O_EXCL, "0123", "error", "0123"},
      {O_WRONLY | O_CREAT | O_EXCL, nullptr, "()", "ab"},
      {O_WRONLY | O_TRUNC, nullptr, "error", nullptr},
  };
  for (const Row& row : rows) {
    const std::string file = path("f.bin");
    std::filesystem::remove(file);
    if (row.before != nullptr) std::ofstream(file) << row.before;
    std::string printed;
    ASSERT_TRUE(in_task([&] {
      printed = run("(save \"" + file + "\" " + std::to_string(row.flags) + " 420 \"raw\" (list #2#ab))");
    }));
    if (std::string(row.result) == "error")
      EXPECT_NE(printed.find("cannot access the file"), std::string::npos) << printed;
    else
      EXPECT_EQ(printed, row.result) << row.flags;
    if (row.after == nullptr)
      EXPECT_FALSE(std::filesystem::exists(file)) << row.flags;
    else
      EXPECT_EQ(contents(file), row.after) << row.flags;
  }
}

// Set-user-id, set-group-id and sticky bits are not given to a new file;
// a file replaced keeps its own permissions.
TEST_F(Save, ModeKeepsOnlyPermissionBits) {
  mode_t old = ::umask(0);
  ASSERT_TRUE(in_task([&] { EXPECT_EQ(run(save_form("s.qn", 07755, "qzlisp", "(list 1)")), "()"); }));
  struct stat st {};
  ASSERT_EQ(::stat(path("s.qn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::chmod(path("s.qn").c_str(), 0600), 0);
  ASSERT_TRUE(in_task([&] { EXPECT_EQ(run(save_form("s.qn", 0666, "qzlisp", "(list 2)")), "()"); }));
  ::umask(old);
  ASSERT_EQ(::stat(path("s.qn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(contents(path("s.qn")), "2\n");
}

// A symbolic link stays a link; the file it leads to gets the content.
TEST_F(Save, SymbolicLinkIsFollowed) {
  std::ofstream(path("target.qn")) << "x";
  std::filesystem::create_symlink(path("target.qn"), path("link.qn"));
  ASSERT_TRUE(in_task([&] { EXPECT_EQ(run(save_form("link.qn", 0644, "qzlisp", "(list 3)")), "()"); }));
  EXPECT_TRUE(std::filesystem::is_symlink(path("link.qn")));
  EXPECT_EQ(contents(path("target.qn")), "3\n");
}

}  // namespace
