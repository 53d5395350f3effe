// The launch's decisions without a running viewer: the command line, the
// memory budget, the control port's ports, the token line and the files.
#include "app/shell/control_port.h"
#include "app/shell/launch.h"
#include "app/shell/log_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Feeds word lists, numbers and lines of text to the launch functions and compares the answers;
// the log cases alone work on files, each in a temporary folder of its own. Command line cases go
// through parse, which puts a fixed program name in front and a null pointer behind, as main
// receives them, and leaves the null out of the count: {"i", "cmd.qn"} gives a count of 3. The
// pointers lead into parse's own copy of the words, so they are valid only until it returns.
launch_request parse(std::vector<std::string> words) {
  std::vector<char*> argv;
  static std::string program = "keldar";
  argv.push_back(program.data());
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return parse_launch(static_cast<int>(argv.size() - 1), argv.data());
}

// One command line with the mode, message and exit status it must give; messages are compared
// whole, so their spelling and final newline are part of what is expected.
struct launch_case {
  std::vector<std::string> words;
  launch_mode mode;
  std::string message;
  int status;
};

TEST(Launch, TheArgumentMessagesAndExitStatuses) {
  // The refused servers differ in what is wrong: another scheme, a port above 65535, and a host
  // with a semicolon in it.
  const launch_case cases[] = {
      {{}, launch_mode::viewer, "", 0},
      {{"v"}, launch_mode::viewer, "", 0},
      {{"i"}, launch_mode::fail, "too few argment\n", 1},
      {{"o"}, launch_mode::fail, "too few argment\n", 1},
      {{"i", "cmd.qn"}, launch_mode::send, "", 0},
      {{"o", "cmd.qn"}, launch_mode::send_and_print, "", 0},
      {{"x"}, launch_mode::fail, "invalid argment x\n", 1},
      {{"--server"}, launch_mode::fail, "too few argment\n", 1},
      {{"--server", "http://h:1/"}, launch_mode::fail, "invalid argment http://h:1/\n", 1},
      {{"--server", "qnp://h:99999/"}, launch_mode::fail, "invalid argment qnp://h:99999/\n", 1},
      {{"--server", "qnp://h;rm:80/"}, launch_mode::fail, "invalid argment qnp://h;rm:80/\n", 1},
      {{"--server", "qnp://127.0.0.1:8123/", "doc.qn"}, launch_mode::viewer, "", 0},
  };
  for (const launch_case& c : cases) {
    launch_request r = parse(c.words);
    // An empty command line has no first word to index, so it gets a label of its own.
    std::string shown = c.words.empty() ? "(none)" : c.words[0];
    EXPECT_EQ(r.mode, c.mode) << shown;
    EXPECT_EQ(r.message, c.message) << shown;
    EXPECT_EQ(r.exit_status, c.status) << shown;
  }
}

TEST(Launch, TheServerSettingNamesTheWorldMapHost) {
  launch_request r = parse({"--server", "qnp://127.0.0.1:8123/", "a.qn", "b.qn"});
  EXPECT_EQ(r.server_host, "127.0.0.1");
  EXPECT_EQ(r.server_port, 8123);
  // The base URL comes back without the trailing slash of the argument.
  EXPECT_EQ(server_base_url(r), "qnp://127.0.0.1:8123");
  EXPECT_EQ(r.files, (std::vector<std::string>{"a.qn", "b.qn"}));
  launch_request plain = parse({});
  EXPECT_EQ(server_base_url(plain), "qnp://127.0.0.1:8080");
  EXPECT_TRUE(plain.control_port);
  EXPECT_FALSE(parse({"--no-control-port"}).control_port);
}

TEST(Launch, TheMemoryBudget) {
  const double mib = 1024.0 * 1024.0;
  // The shifts are done in 64 bits because 2 << 30 no longer fits a 32-bit int.
  double half = memory_budget(std::int64_t{512} << 20) / mib;
  double one = memory_budget(std::int64_t{1} << 30) / mib;
  EXPECT_NEAR(half, 266.4, 0.5);
  EXPECT_NEAR(one, 650.6, 0.5);
  // More memory never gives a smaller budget.
  EXPECT_LT(memory_budget(std::int64_t{1} << 30), memory_budget(std::int64_t{2} << 30));
}

// The four first ports fit 9102 plus the number modulo 898: 1000 leaves 102 and gives 9204, and
// 898 starts again at 9102. Stepping on goes one port further, to 10000, before it wraps.
TEST(Launch, TheControlPortsFirstPortAndItsWrap) {
  EXPECT_EQ(control_port_first(1000), 9204);
  EXPECT_EQ(control_port_first(0), 9102);
  EXPECT_EQ(control_port_first(897), 9999);
  EXPECT_EQ(control_port_first(898), 9102);
  EXPECT_EQ(control_port_next(9204), 9205);
  EXPECT_EQ(control_port_next(9999), 10000);
  EXPECT_EQ(control_port_next(10000), 9102);
}

TEST(ControlPort, TheFirstLineDecidesTheConnection) {
  const std::string token = "abcdefghijklmnopabcdefghijklmnop";
  struct line_case {
    std::string line;
    first_line_kind kind;
  };
  // The third line is the token rotated by one letter, so it has the right length and alphabet but
  // must still be refused; the fourth is one letter short. The POST line holds a token tag, yet
  // its request form decides.
  const line_case cases[] = {
      {"<token> " + token + " </token>", first_line_kind::token},
      {"<token>" + token + "</token>", first_line_kind::token},
      {"<token> " + token.substr(1) + "a </token>", first_line_kind::other},
      {"<token> " + token.substr(0, 31) + " </token>", first_line_kind::other},
      {"<token>  </token>", first_line_kind::other},
      {"GET / HTTP/1.1", first_line_kind::http},
      {"POST /x?y=<token> HTTP/1.0", first_line_kind::http},
      {"(Exit)", first_line_kind::other},
      {"", first_line_kind::other},
      {std::string(300, 'x'), first_line_kind::other},
  };
  for (const line_case& c : cases) EXPECT_EQ(classify_first_line(c.line, token), c.kind) << c.line;
  // No token (the port not open yet) admits nobody.
  EXPECT_EQ(classify_first_line("<token>  </token>", ""), first_line_kind::other);
}

// Letters a to p are 16 values, so 32 of them have room for 128 bits, and two equal tokens by
// chance are not a practical concern for the comparison.
TEST(ControlPort, TokensAreRandomLetters) {
  std::string a = make_control_token();
  std::string b = make_control_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  for (char c : a) EXPECT_TRUE(c >= 'a' && c <= 'p') << a;
}

// The last line has the spaced form that classify_first_line must accept as a token line.
TEST(ControlPort, TheControlFileText) {
  EXPECT_EQ(control_file_text(9204, 4321, "tok"), "<port> 9204 </port>\n<pid> 4321 </pid>\n<token> tok </token>\n");
}

// The test framework runs TearDown even when an ASSERT leaves the test body early, so the folder
// is removed after failures too.
class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // literal.
    char pattern[] = "/tmp/keldar-log-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

TEST_F(LogFile, IsPrivateAndNeverFollowsALink) {
  // Neither of the two levels below dir_ exists yet, so opening the log has to create both.
  std::string folder = dir_ + "/state/keldar";
  std::string path = folder + "/KELDAR.log";
  int fd = open_private_log(folder, path);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat info{};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A planted link is refused, and its target left alone.
  std::string target = dir_ + "/victim";
  ASSERT_EQ(std::system(("echo keep > " + target).c_str()), 0);
  unlink(path.c_str());
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  EXPECT_LT(open_private_log(folder, path), 0);
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // "keep" and its newline are 5 bytes; had the open gone through the link and emptied the file,
  // as it empties an older log, this would be 0.
  EXPECT_EQ(info.st_size, 5);
}

TEST_F(LogFile, AnOlderWideLogIsNarrowed) {
  std::string folder = dir_ + "/s";
  std::string path = folder + "/KELDAR.log";
  mkdir(folder.c_str(), 0700);
  // The explicit chmod makes the starting mode 666 whatever the umask is.
  ASSERT_EQ(std::system(("echo old > " + path + " && chmod 666 " + path).c_str()), 0);
  int fd = open_private_log(folder, path);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat info{};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The 4 bytes of "old" and its newline are gone: opening starts the log afresh as well as
  // narrowing its mode.
  EXPECT_EQ(info.st_size, 0);
}

}  // namespace
