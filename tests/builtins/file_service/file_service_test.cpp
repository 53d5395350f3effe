// copy_in_sbuf_stream over a string stream, clean_empty_dir and u_rm over
// trees made in a temporary folder.
#include "builtins/file/copy_in_sbuf_stream.h"
#include "builtins/file/file_status.h"
#include "runtime/charcode/code_manager.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Gives the unread length of each piece, head first. What has been consumed is taken off, so a
// partly read piece counts only with its rest.
std::vector<std::int32_t> piece_lengths(const sbuf_chain& chain) {
  std::vector<std::int32_t> lengths;
  for (sbuf* p = chain.head; p != nullptr; p = p->next) lengths.push_back(p->length - p->consumed);
  return lengths;
}

TEST(CopyInSbufStream, PiecesOf4096UntilTheEnd) {
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    std::string bytes(10000, 'x');
    stream* s = s_open_string_read(bytes.data(), &utf8_cm, static_cast<std::int32_t>(bytes.size()), 1);
    sbuf_chain chain;
    init_sbuf(&chain);
    // With no limit (-1) the 10000 bytes become two full pieces and a rest: 10000 - 2 * 4096 =
    // 1808. The 0 returned says the stream has ended.
    EXPECT_EQ(copy_in_sbuf_stream(&chain, s, -1, nullptr), 0);
    EXPECT_EQ(piece_lengths(chain), (std::vector<std::int32_t>{4096, 4096, 1808}));
    free_sbuf(&chain);
    s_close(s);

    s = s_open_string_read(bytes.data(), &utf8_cm, 100, 1);
    init_sbuf(&chain);
    // The source is 100 bytes now and each call may take 60. The first takes 60 and the second the
    // 40 left, each as a piece of its own at the end of the same chain.
    EXPECT_EQ(copy_in_sbuf_stream(&chain, s, 60, nullptr), 1);
    EXPECT_EQ(copy_in_sbuf_stream(&chain, s, 60, nullptr), 1) << "bytes came, more may follow";
    EXPECT_EQ(piece_lengths(chain), (std::vector<std::int32_t>{60, 40}));
    free_sbuf(&chain);
    s_close(s);
  }));
}

class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char name[] = "/tmp/keldar-files-XXXXXX";
    root_ = mkdtemp(name);
  }
  void TearDown() override { std::system(("rm -rf -- '" + root_ + "'").c_str()); }
  std::string at(const std::string& relative) const { return root_ + "/" + relative; }
  bool exists(const std::string& relative) const {
    // lstat looks at the link itself: a link counts as present even when its target is gone.
    struct stat st {};
    return lstat(at(relative).c_str(), &st) == 0;
  }
  std::string root_;
};

TEST_F(Tree, CleanEmptyDirStopsAtTheRootAndAtContent) {
  ASSERT_EQ(std::system(("mkdir -p '" + at("a/b/c") + "' '" + at("x/y") + "' && touch '" + at("x/keep") + "'").c_str()), 0);
  // The length of the root's path marks where the climb ends. Removing c empties b, and removing b
  // empties a, so all three go.
  clean_empty_dir(at("a/b/c"), root_.size());
  EXPECT_FALSE(exists("a"));
  EXPECT_TRUE(exists("")) << "the root folder stays";
  clean_empty_dir(at("x/y"), root_.size());
  EXPECT_FALSE(exists("x/y"));
  EXPECT_TRUE(exists("x/keep"));
}

TEST_F(Tree, RecursiveRemovalLeavesWhatLinksPointAt) {
  // link leads out of t to the folder out, and loop leads from t/d/e back to t/d. A removal that
  // followed links would delete out/f or go round in a circle.
  ASSERT_EQ(std::system(("mkdir -p '" + at("out") + "' '" + at("t/d/e") + "' && touch '" + at("out/f") + "' '" +
                         at("t/.hidden") + "' && ln -s ../../out '" + at("t/d/link") + "' && ln -s .. '" +
                         at("t/d/e/loop") + "'")
                            .c_str()),
            0);
  u_rm(at("t").c_str(), kRmRecursive);
  EXPECT_FALSE(exists("t"));
  EXPECT_TRUE(exists("out/f"));
  // A link given as the path is removed as a link.
  ASSERT_EQ(symlink(at("out").c_str(), at("l").c_str()), 0);
  u_rm(at("l").c_str(), kRmRecursive);
  EXPECT_FALSE(exists("l"));
  EXPECT_TRUE(exists("out/f"));
}

}  // namespace
