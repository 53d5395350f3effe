// Loads read lazily: the files they hold open, and what a reader finds
// when its file changes under it.
#include "builtins/load/load_file.h"
#include "lang/heap/gc.h"
#include "runtime/scheduler/task.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

using eval_test::LStr;

// Lets the evaluated text itself start a collection, so a test can place one between two
// expressions.
QN_NATIVE(collect_now) {
  gc_tick_notin_tick(nullptr, 0);
  return nullptr;
}

void bind_collect(qnisp_env* env) { set_env(env, LStr("collect"), get_func_prim(&collect_now, 1, nullptr, 1, 1)); }

// Counts the entries of /proc/self/fd. The descriptor that opendir holds is counted as well, but
// in each call alike, so the difference between two counts is right.
int open_descriptors() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (dirent* entry = readdir(fds))
    if (entry->d_name[0] != '.') ++count;
  closedir(fds);
  return count;
}

// A folder that lives as long as the object. The tests declare it outside the task's lambda, so
// the files outlast the evaluation that reads them.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/keldar-load-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf -- '" + path_ + "'").c_str()); }
  // Writes the content and returns the full path. The stream is closed before the return, so a
  // Load sees the complete file.
  std::string file(const std::string& name, const std::string& content) const {
    std::string full = path_ + "/" + name;
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }

 private:
  std::string path_;
};

std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(Load, DroppedListClosesItsFileAtTheNextCollection) {
  builtins_test::start();
  TempDir dir;
  std::string path = dir.file("text", lines(1000));
  ASSERT_TRUE(eval_test::in_task([&] {
    int before = open_descriptors();
    int loads_before = open_load_count();
    // Only the first two elements are asked for, so the file is still open and mostly unread when
    // l lets go of the list.
    std::string text = "(define l ([Load option=\"text\" terminate=\"\\n\"] \"" + path + "\")) (car (cdr l)) ";
    std::string out = eval_test::run(text + "(set l ()) (collect) (collect)", bind_collect);
    EXPECT_NE(out.find("\"line 1\""), std::string::npos) << out;
    // The close task takes the stream: give it its turn.
    for (int i = 0; i < 3 && open_descriptors() > before; ++i) sleep_sec(1);
    EXPECT_EQ(open_load_count(), loads_before);
    EXPECT_EQ(open_descriptors(), before);
  }));
}

TEST(Load, ListWalkedToTheEndClosesAtOnce) {
  builtins_test::start();
  TempDir dir;
  std::string path = dir.file("text", lines(5));
  ASSERT_TRUE(eval_test::in_task([&] {
    int before = open_descriptors();
    std::string out = eval_test::run("(ListLength ([Load option=\"text\" terminate=\"\\n\"] \"" + path + "\"))");
    EXPECT_EQ(out, "5");
    // There is no collection and no wait here: reaching the end of the list must have closed the
    // file by itself.
    EXPECT_EQ(open_descriptors(), before);
  }));
}

TEST(Load, FileRemovedOrCutShortUnderItsReader) {
  builtins_test::start();
  TempDir dir;
  // Three times 4096 bytes, so each file would give three raw pieces if nothing happened to it.
  std::string removed = dir.file("removed", std::string(3 * 4096, 'r'));
  std::string cut = dir.file("cut", std::string(3 * 4096, 'c'));
  ASSERT_TRUE(eval_test::in_task([&] {
    // Asking for the first piece opens the file before Rm takes its name away.
    std::string head = "(define r ([Load option=\"raw\"] \"" + removed + "\")) (GetSize (car r)) ";
    // The open descriptor keeps the removed file's bytes readable.
    std::string out = eval_test::run(head + "(Rm \"" + removed + "\") (ListLength r)");
    // One line for each expression: the define, the size of the first piece, the value of Rm, and
    // the length, still 3.
    EXPECT_EQ(out, "^r\n4096\n()\n3") << out;
    // A file cut short ends the list where the bytes end.
    out = eval_test::run("(define c ([Load option=\"raw\"] \"" + cut + "\")) (GetSize (car c)) (Shell \"truncate -s 5000 " +
                         cut + "\") (ListLength c) (GetSize (car (cdr c)))");
    // The first piece was read before the cut. 5000 bytes leave 5000 - 4096 = 904 for the second,
    // and there is no third.
    EXPECT_EQ(out, "^c\n4096\n()\n2\n904") << out;
  }));
}

}  // namespace
