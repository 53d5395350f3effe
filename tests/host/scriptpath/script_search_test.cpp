// The script search: normalisation, the order of the places a script is
// looked for, QNPATH lists and the rc files with their last entry first.
#include "host/scriptpath/script_search.h"

#include "host/machine.h"

#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    char name[] = "/tmp/keldar-qnpath.XXXXXX";
    root_ = ::mkdtemp(name);
  }
  ~Folder() { fs::remove_all(root_); }
  std::string file(const std::string& relative, const std::string& text = "") {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }
  std::string dir(const std::string& relative) const { return (root_ / relative).string() + "/"; }

 private:
  fs::path root_;
};

// Restores an environment variable when the test ends.
class EnvSetting {
 public:
  EnvSetting(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvSetting() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// The places in their order: QNPATH, then HOME's .qnrc, then the qnrc of
// the settings folder; each is used only when those before it find
// nothing. The settings folder is fixed on first use, so this runs before
// any other test of the binary asks for it (ctest runs each test alone).
TEST(Qnwhich, PlacesInTheirOrder) {
  Folder f;
  EnvSetting config("XDG_CONFIG_HOME", f.dir("config"));
  for (const char* place : {"listed", "home", "settings"}) f.file(std::string(place) + "/s.qn");
  f.file("config/pqnconf/qnrc", "(QNPATH \"" + f.dir("settings") + "\")\n");
  f.file("user/.qnrc", "(QNPATH \"" + f.dir("home") + "\")\n");
  f.file("empty/.keep");
  eval_test::start();
  if (std::string(get_preference_path()) != f.dir("config") + "pqnconf/")
    GTEST_SKIP() << "the settings folder was fixed before this test: " << get_preference_path();
  struct place {
    const char* qnpath;
    const char* home;
    const char* found;
  };
  const place rows[] = {
      {"listed", "user", "listed"},
      {"", "user", "home"},
      {"nowhere", "empty", "settings"},
      {nullptr, "empty", "settings"},
  };
  for (const place& r : rows) {
    std::string found;
    ASSERT_TRUE(eval_test::in_task([&] {
      EnvSetting home("HOME", f.dir(r.home));
      EnvSetting qnpath("QNPATH", r.qnpath != nullptr ? f.dir(r.qnpath) : "");
      if (r.qnpath == nullptr) ::unsetenv("QNPATH");
      found = qnwhich("s.qn").value_or("none");
    }));
    EXPECT_EQ(found, f.dir(r.found)) << (r.qnpath != nullptr ? r.qnpath : "(no QNPATH)") << ", HOME " << r.home;
  }
}

TEST(OptimizePath, Components) {
  struct row {
    const char* path;
    const char* script_dir;
    const char* expected;
  } rows[] = {
      {"x/../y", "/s/", "/s/y"}, {"../../y", "", "../../y"}, {"a/./b/", "", "a/b/"}, {"a//b", "", "b"},
      {"/../x", "", "/x"},       {"/", "", "/"},             {"./x", "", "./x"},    {"a/b/..", "", "a"},
      {"a/.", "", "a/."},        {"/a/b/../../..", "", "/"},  {"y", "/s/t/", "/s/t/y"},
      {"/abs/f.qn", "/s/", "/abs/f.qn"},
  };
  for (const row& r : rows) EXPECT_EQ(absolute_script_path(r.path, r.script_dir), r.expected) << r.path;
}

TEST(FindScript, CallerBeforeScriptDirectoryBeforeQnpath) {
  Folder f;
  std::string beside = f.file("app/lib.qn");
  std::string in_dir = f.file("scripts/lib.qn");
  std::string in_path = f.file("path/lib.qn");
  EnvSetting qnpath("QNPATH", f.dir("path"));
  std::string caller = f.dir("app") + "main.qn";
  EXPECT_EQ(find_script(&caller, "lib.qn", f.dir("scripts")).value_or("none"), beside);
  EXPECT_EQ(find_script(nullptr, "lib.qn", f.dir("scripts")).value_or("none"), in_dir);
  EXPECT_EQ(find_script(nullptr, "lib.qn", "").value_or("none"), in_path);
  EXPECT_FALSE(find_script(nullptr, "/no/such/lib.qn", f.dir("scripts")).has_value());
  EXPECT_FALSE(find_script(nullptr, "missing.qn", f.dir("scripts")).has_value());
  // A folder of the name is not a script.
  f.file("scripts/folder.qn/x");
  EXPECT_FALSE(find_script(nullptr, "folder.qn", f.dir("scripts")).has_value());
}

TEST(Qnwhich, SearchListInOrder) {
  Folder f;
  f.file("b/only.qn");
  f.file("c/only.qn");
  std::string list = f.dir("a") + ";" + f.dir("b") + "\t" + f.dir("c");
  EXPECT_EQ(qnwhich_list(list, "only.qn").value_or("none"), f.dir("b"));
  // Separators of every kind, empty entries skipped, a directory written
  // without its "/".
  std::string b = f.dir("b");
  b.pop_back();
  EXPECT_EQ(qnwhich_list(";;\r\n" + b, "only.qn").value_or("none"), f.dir("b"));
  EXPECT_FALSE(qnwhich_list(f.dir("a"), "only.qn").has_value());
  EnvSetting qnpath("QNPATH", f.dir("a") + ";" + f.dir("b"));
  EXPECT_EQ(qnwhich("only.qn").value_or("none"), f.dir("b"));
}

TEST(Qnwhich, RcFileTriesItsLastEntryFirst) {
  eval_test::start();
  Folder f;
  f.file("one/s.qn");
  f.file("two/s.qn");
  f.file("home/.qnrc", "(QNPATH \"" + f.dir("one") + "\")\n(Other \"x\")\n(QNPATH \"" + f.dir("two") + "\")\n");
  f.file("xml/.qnrc", "<QNPATH>" + f.dir("one") + "</QNPATH>\n");
  std::string found, from_xml, from_home, missing_rc;
  ASSERT_TRUE(eval_test::in_task([&] {
    found = qnwhich_rc(f.dir("home"), ".qnrc", "s.qn").value_or("none");
    from_xml = qnwhich_rc(f.dir("xml"), ".qnrc", "s.qn").value_or("none");
    missing_rc = qnwhich_rc(f.dir("nowhere"), ".qnrc", "s.qn").value_or("none");
    EnvSetting home("HOME", f.dir("home"));
    EnvSetting no_list("QNPATH", "");
    from_home = qnwhich("s.qn").value_or("none");
  }));
  EXPECT_EQ(found, f.dir("two"));
  EXPECT_EQ(from_xml, f.dir("one"));
  EXPECT_EQ(missing_rc, "none");
  EXPECT_EQ(from_home, f.dir("two"));
}

}  // namespace
