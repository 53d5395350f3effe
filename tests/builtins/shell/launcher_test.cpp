// Shell and Launch against a launcher that records instead of starting.
#include "host/launch/browser.h"
#include "host/launch/launcher.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Stands in for the process launcher, so that Shell, Launch, Export and the browser opener can run
// without starting a process. The fixture installs a recorder before each test; calls append their
// arguments to its lists and return the preset answer or next_pid. Tests compare the evaluated
// result with those lists, where commands holds lines meant for a shell and started holds argument
// vectors.
class Recorder : public process_launcher {
 public:
  launch_result run_shell(const std::string& command, bool capture) override {
    commands.push_back(command);
    captures.push_back(capture);
    return answer;
  }
  int start(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return next_pid;
  }
  // Closes both child ends itself, since no process will inherit them, and reports a failed start.
  // Export turns the -1 into its "cannot open the pipe" error.
  int start_piped(const std::vector<std::string>& argv, int child_in, int child_out) override {
    close(child_in);
    close(child_out);
    started.push_back(argv);
    return -1;
  }
  std::vector<std::string> commands;
  std::vector<bool> captures;
  std::vector<std::vector<std::string>> started;
  launch_result answer;
  int next_pid = 4242;
};

class RecordedLaunches : public ::testing::Test {
 protected:
  void SetUp() override {
    builtins_test::start();
    set_launcher(&recorder);
  }
  // The recorder is a member of the fixture and dies with it, so the launcher must stop pointing
  // at it first.
  void TearDown() override { set_launcher(nullptr); }
  Recorder recorder;
};

TEST_F(RecordedLaunches, LaunchSplitsWordsAndRunsNoShell) {
  ASSERT_TRUE(eval_test::in_task([&] {
    EXPECT_EQ(eval_test::run("(Launch \" prog  a\\tb;rm -rf x \")"), "4242");
    ASSERT_EQ(recorder.started.size(), 1u);
    // Blanks and the tab separate words, and runs of them or blanks at the ends add no empty word.
    // The semicolon is an ordinary character, so "b;rm" stays one word.
    EXPECT_EQ(recorder.started[0], (std::vector<std::string>{"prog", "a", "b;rm", "-rf", "x"}));
    EXPECT_TRUE(recorder.commands.empty()) << "no command line went to a shell";
    recorder.next_pid = -1;
    EXPECT_EQ(eval_test::run("(Launch \"prog\")"), "%E(L1 \"Launch\" 0x80040a19 \"cannot launch\")");
  }));
}

TEST_F(RecordedLaunches, ShellJoinsItsArgumentsIntoOneCommandLine) {
  ASSERT_TRUE(eval_test::in_task([&] {
    EXPECT_EQ(eval_test::run("(Shell \"ls\" \" -l\") (Shell \"ls\" \"-l\")"), "()\n()");
    // Arguments are joined with nothing between them: "ls" and " -l" give "ls -l", but "ls" and
    // "-l" give "ls-l".
    EXPECT_EQ(recorder.commands, (std::vector<std::string>{"ls -l", "ls-l"}));
    EXPECT_EQ(recorder.captures, (std::vector<bool>{false, false}));
    recorder.answer.status = 0;
    recorder.answer.out = "out";
    EXPECT_EQ(eval_test::run("([Shell pipe=\"on\"] \"x\")"), "^\"out\"");
    EXPECT_TRUE(recorder.captures.back());
    // Status is still 0 here; error output alone turns the captured result into an error carrying
    // both texts.
    recorder.answer.err = "err";
    EXPECT_EQ(eval_test::run("([Shell pipe=\"on\"] \"x\")"), "%E(L1 \"Shell\" 0x8004021a (\"out\" \"err\"))");
    // The core shell goes through the same launcher.
    EXPECT_EQ(eval_test::run("(shell \"core\" \" line\")"), "()");
    EXPECT_EQ(recorder.commands.back(), "core line");
  }));
}

TEST_F(RecordedLaunches, ExportStartsItsProgramWithoutAShell) {
  ASSERT_TRUE(eval_test::in_task([&] {
    EXPECT_EQ(eval_test::run("([Export target=\"peer; rm -rf x\"] (+ 1 2))"),
              "%E(L1 \"Shell\" 0x8004021a (\"cannot open the pipe\" -1))");
    ASSERT_EQ(recorder.started.size(), 1u);
    // Unlike Launch, Export does not split its text at blanks.
    EXPECT_EQ(recorder.started[0], std::vector<std::string>{"peer; rm -rf x"}) << "the target is one program name";
    EXPECT_TRUE(recorder.commands.empty());
  }));
}

// The browser opener gets the address as its one argument, whatever the
// address holds; addresses that are no web page never reach it.
TEST_F(RecordedLaunches, BrowserOpenerGetsTheAddressAsOneArgument) {
  struct Case {
    std::string address;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:9091/", true},
      {"https://localhost:9091/sys/error.html?a=1&b=2", true},
      {"http://127.0.0.1:9091/a b;$(rm -rf x)`id`", true},
      {"http://x/" + std::string(1023 - 9, 'a'), true},
      {"http://x/" + std::string(1024 - 9, 'a'), false},
      {"--help", false},
      {"-http://x/", false},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"javascript:alert(1)", false},
      {"http://", false},
      {"http://x/\nsecond", false},
      {std::string("http://x/\x7f", 10), false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so the size checks below count only this address.
    recorder.started.clear();
    int result = open_in_browser(c.address);
    if (c.opened) {
      EXPECT_EQ(result, 0) << c.address;
      ASSERT_EQ(recorder.started.size(), 1u) << c.address;
      EXPECT_EQ(recorder.started[0], (std::vector<std::string>{"xdg-open", c.address}));
    } else {
      EXPECT_EQ(result, 22) << c.address;
      EXPECT_TRUE(recorder.started.empty()) << c.address;
    }
  }
  // From here a start fails, which must show in the result even for an acceptable address.
  recorder.next_pid = -1;
  EXPECT_NE(open_in_browser("http://127.0.0.1/"), 0) << "a failed start is not reported as success";
  EXPECT_TRUE(recorder.commands.empty()) << "no shell is involved";
}

}  // namespace
