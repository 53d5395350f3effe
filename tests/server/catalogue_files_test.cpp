// The catalogue reader opens only files inside its folder: request paths
// are checked as texts, and every component is opened without following
// links, so neither "..", a link nor a path of the system leads out.
#include "server/catalogue_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh catalogue folder and a second folder beside it that stands for the rest
// of the system. Links in the catalogue lead to that second folder, and TearDown() removes both.
class CatalogueFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a literal.
    char pattern[] = "/tmp/catalogue-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The outside folder's name begins with the whole text of root_, so comparing path prefixes
    // would take it for a part of the catalogue.
    outside_ = root_ + "-outside";
    fs::create_directories(root_ + "/world");
    fs::create_directories(outside_);
    write(root_ + "/world/world.crd", "(coordinate)\n");
    write(root_ + "/world/world.crd.meta", "((meta (category \"coordinate\")))\n");
    write(outside_ + "/secret", "(secret)\n");
    // Links out of the folder, to a file and to a folder, and one that
    // stays inside.
    fs::create_symlink(outside_ + "/secret", root_ + "/world/secret.crd");
    fs::create_symlink(outside_, root_ + "/out");
    fs::create_symlink(root_ + "/world/world.crd", root_ + "/world/alias.crd");
    ASSERT_TRUE(folder_.open(root_));
  }
  void TearDown() override {
    // remove_all() deletes a symbolic link itself and does not follow it, so the outside folder
    // needs its own call.
    fs::remove_all(root_);
    fs::remove_all(outside_);
  }
  // The temporary stream closes at the end of the statement, so the file is complete when the next
  // line runs.
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  std::string root_;
  std::string outside_;
  catalogue_folder folder_;
};

TEST_F(CatalogueFiles, PathTextsAreCheckedBeforeAnyOpen) {
  // The path is a std::string because one row holds a zero byte. Its length of 10 is given
  // outright: the literal alone would end at "/world/w" and pass as a valid path.
  struct row {
    std::string path;
    catalogue_status expected;
  };
  const row rows[] = {
      {"/world/world.crd", catalogue_status::ok},
      {"/world/world.crd?x=1#top", catalogue_status::ok},
      {"world/world.crd", catalogue_status::invalid_path},
      {"", catalogue_status::invalid_path},
      {"/", catalogue_status::invalid_path},
      {"/world//world.crd", catalogue_status::invalid_path},
      {"/world/", catalogue_status::invalid_path},
      {"/../etc/passwd", catalogue_status::invalid_path},
      {"/world/../world/world.crd", catalogue_status::invalid_path},
      {"/world/./world.crd", catalogue_status::invalid_path},
      {"/world\\..\\x", catalogue_status::invalid_path},
      {std::string("/world/w\0x", 10), catalogue_status::invalid_path},
      {"/" + std::string(kMaxRequestPath, 'a'), catalogue_status::too_large},
  };
  // The last row is the slash plus kMaxRequestPath letters, one character over the limit.
  for (const row& r : rows) EXPECT_EQ(catalogue_folder::check_path(r.path), r.expected) << r.path;
}

TEST_F(CatalogueFiles, ReadsOnlyRegularFilesInsideTheFolder) {
  struct row {
    const char* path;
    catalogue_status expected;
    const char* contents;
  };
  // A folder, a missing file and a path that runs on below a regular file all answer not_found; a
  // link anywhere on the way answers escapes, whether it is the last component or a folder before
  // it.
  const row rows[] = {
      {"/world/world.crd", catalogue_status::ok, "(coordinate)\n"},
      {"/world/world.crd.meta?mode=meta", catalogue_status::ok, "((meta (category \"coordinate\")))\n"},
      {"/world/missing.crd", catalogue_status::not_found, ""},
      {"/world", catalogue_status::not_found, ""},
      // The system's own absolute paths name files inside the folder.
      {"/etc/passwd", catalogue_status::not_found, ""},
      {"/world/secret.crd", catalogue_status::escapes, ""},
      {"/out/secret", catalogue_status::escapes, ""},
      // Links are never followed, even to files inside.
      {"/world/alias.crd", catalogue_status::escapes, ""},
      {"/world/world.crd/x", catalogue_status::not_found, ""},
  };
  for (const row& r : rows) {
    // The starting text shows that a successful read replaces the string and does not append to
    // it. For refusals the contents are not compared.
    std::string contents = "untouched";
    EXPECT_EQ(folder_.read(r.path, &contents), r.expected) << r.path;
    if (r.expected == catalogue_status::ok) {
      EXPECT_EQ(contents, r.contents) << r.path;
    }
  }
}

TEST_F(CatalogueFiles, AFileOverTheLimitIsRefused) {
  {
    std::ofstream big(root_ + "/big");
    // Seeking to the limit and writing one byte makes a file of kMaxServedFile + 1 bytes without
    // writing all of them. The block around the stream closes it before the read.
    big.seekp(static_cast<std::streamoff>(kMaxServedFile));
    big << 'x';
  }
  std::string contents;
  EXPECT_EQ(folder_.read("/big", &contents), catalogue_status::too_large);
  EXPECT_TRUE(contents.empty());
}

// file_part() cuts at '?' or '#' and leaves a path without either as it is.
TEST(CatalogueFilePart, QueryAndFragmentAreNotPartOfTheFile) {
  EXPECT_EQ(catalogue_folder::file_part("/a/b.crd?x=1"), "/a/b.crd");
  EXPECT_EQ(catalogue_folder::file_part("/a/b.crd#f"), "/a/b.crd");
  EXPECT_EQ(catalogue_folder::file_part("/a/b.crd"), "/a/b.crd");
}

}  // namespace
