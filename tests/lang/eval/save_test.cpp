// save: the files a script names, their contents, their permission mode
// under the umask, and the errors of each item.
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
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
  // The file is opened before the data are evaluated; what was written
  // before a bad element stays.
  EXPECT_EQ(contents(path("n.bin")), "a");
  EXPECT_TRUE(std::filesystem::exists(path("p.bin")));
}

}  // namespace
