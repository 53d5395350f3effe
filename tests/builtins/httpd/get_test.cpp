// Get through the path pairs' roots: the checks of the path, the mode
// entry, the order of the roots, prefixes, and files that symbolic links
// lead out of a root.
#include "host/httpd/path_roots.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Evaluates the text in Env1 on a task and returns the printed value. A refusal comes back as text
// too, which is why the tests search the result for the message.
std::string run(const std::string& text) {
  std::string out;
  EXPECT_TRUE(interp_test::in_task([&] { out = interp_test::printed(interp_test::eval_text_value(Env1, text)); }));
  return out;
}

// Makes the missing parent folders first, since ofstream creates none. The temporary stream closes
// at the end of its statement, so the text is in the file on return.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// One folder tree serves the whole suite: it is built before the first test and removed after the
// last.
class GetBuiltin : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/keldar-get.XXXXXX";
    root_ = mkdtemp(pattern);
    // a.qn stands under both roots with different contents, so the answer tells which root served
    // it. only-sys.qn can come from qnsys alone.
    write(root_ / "site/qndocs/a.qn", "(docs a)");
    write(root_ / "site/qnsys/a.qn", "(sys a)");
    write(root_ / "site/qnsys/only-sys.qn", "(sys only)");
    write(root_ / "deep/qndocs/c.qn", "(deep c)");
    write(root_ / "outside.qn", "(secret)");
    // The link lies inside qndocs but its target lies above site, outside both roots.
    fs::create_symlink(root_ / "outside.qn", root_ / "site/qndocs/link.qn");
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  // Static because SetUpTestSuite fills it before a fixture object exists.
  static fs::path root_;
};

fs::path GetBuiltin::root_;

TEST_F(GetBuiltin, ResolvesThroughTheRoots) {
  // Without an agent name nothing resolves.
  EXPECT_NE(run("(Get \"/a.qn\")").find("dbpath and agent name is undefined"), std::string::npos);
  std::string site = (root_ / "site").string() + "/";
  std::string deep = (root_ / "deep").string() + "/";
  // The settings stay in force for the calls that follow, so the check without an agent name has
  // to come before this line.
  run("(SetThisAgentName \"viewer\")");
  run("([SetDirectory url=\"/\"] \"" + site + "\")");
  run("([SetDirectory url=\"/deep/\"] \"" + deep + "\")");
  run("([SetPrefixMode qndocs=\"precedence\"] \".qn\" \"viewer\" \"qn\" \"Get\")");
  // Documents first, then the system root.
  EXPECT_EQ(run("(Get \"/a.qn\")"), "((docs a))");
  EXPECT_EQ(run("(Get \"/only-sys.qn\")"), "((sys only))");
  // The longer prefix serves its paths, with the rest below it.
  EXPECT_EQ(run("(Get \"/deep/c.qn\")"), "((deep c))");
  struct refusal {
    const char* path;
    const char* detail;
  };
  // In turn: no leading slash, a ".." step (folded, it would name the existing /a.qn), no
  // extension, an extension without a mode entry, a link out of the root, and a file in neither
  // root.
  const refusal refusals[] = {
      {"a.qn", "invalid file path"},           {"/x/../a.qn", "invalid file path"},
      {"/noextension", "invalid file path"},   {"/a.zzz", "undefined prefix"},
      {"/link.qn", "invalid file path"},       {"/missing.qn", "cannot open the file"},
  };
  for (const refusal& r : refusals)
    EXPECT_NE(run(std::string("(Get \"") + r.path + "\")").find(r.detail), std::string::npos) << r.path;
  EXPECT_NE(run("(Get 5)").find("type missmatch"), std::string::npos);
  // qnsys only.
  run("([SetPrefixMode qnsys=\"only\"] \".qn\" \"viewer\" \"qn\" \"Get\")");
  // The same path gave the qndocs file under "precedence"; with "only" that root is passed over.
  EXPECT_EQ(run("(Get \"/a.qn\")"), "((sys a))");
  run("([SetPrefixMode qnsys=\"only\"] \".qn\" \"viewer\" \"text\" \"Get\")");
  EXPECT_NE(run("(Get \"/a.qn\")").find("unsupport Get mode"), std::string::npos);
}

TEST(PathRoots, Texts) {
  EXPECT_EQ(get_synth_path("/r/", "/a"), "/r/a");
  EXPECT_EQ(get_synth_path("/r", "a"), "/r/a");
  EXPECT_EQ(get_synth_path("/r", "/a"), "/r/a");
  // A path that starts with a dot is joined without a slash; the other forms get exactly one
  // between root and path.
  EXPECT_EQ(get_synth_path("/r", ".a"), "/r.a");
  EXPECT_EQ(document_extension("/a/b.html").value_or(""), ".html");
  // Only a dot in the last path step starts an extension, so the one in the folder name a.d does
  // not count.
  EXPECT_FALSE(document_extension("/a.d/b").has_value());
  EXPECT_FALSE(document_extension("/a\\b.html").has_value());
  // The prefix is cut off but the result keeps a leading slash: "/a/b/" taken from "/a/b/c.html"
  // leaves "/c.html".
  EXPECT_EQ(path_below_prefix("/a/b/c.html", "/a/b/"), "/c.html");
  EXPECT_EQ(path_below_prefix("/c.html", "/"), "/c.html");
  EXPECT_EQ(path_below_prefix("//c.html", "/"), "/c.html");
}

}  // namespace
