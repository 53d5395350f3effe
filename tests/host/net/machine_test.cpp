// Machine services: the program clock, the settings and application
// folders, the private file mode, the browser hand-over, the launch
// markers and the escaping of texts for the lock protocol.
#include "host/machine.h"

#include "runtime/memory/d_alloc.h"
#include "tests/support/runtime_harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace keldar_test {
namespace {

// A fresh directory under the system's temporary folder, removed after the
// test.
class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/keldar-machine-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  // Joins the names and creates nothing.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with null, unsets) an environment variable for one test.
class ScopedEnv {
 public:
  // The old value is copied at once, since the pointer from getenv may not survive the setenv that
  // follows. Nested instances for one variable unwind in reverse order, each restoring what it
  // found.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(had_ ? old_.c_str() : nullptr); }

 private:
  void set(const char* value) {
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
    // The C library keeps the zone it last read, so a change of TZ is made known here, both on
    // setting and on restoring.
    if (name_ == "TZ") tzset();
  }
  std::string name_;
  std::string old_;
  // Tells a variable that was set but empty from one that was not set; the destructor unsets the
  // latter.
  bool had_ = false;
};

// Permission bits without the file type, or -1 when stat fails, which equals no real mode.
int mode_of(const std::string& path) {
  struct stat info{};
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_mode & 07777;
}

bool is_directory(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Takes ownership: copies the text and frees it with d_f_ree. Null becomes "(null)", so a missing
// result shows up as a failed comparison and not as a crash.
std::string take(char* text) {
  std::string copy = text != nullptr ? text : "(null)";
  if (text != nullptr) d_f_ree(text);
  return copy;
}

class Machine : public ::testing::Test {
 protected:
  void SetUp() override { RuntimeHarness::get(); }
};

TEST_F(Machine, ProgramTimeCountsLocalSecondsSince2001) {
  struct Case {
    const char* zone;
    std::time_t unix_time;
    std::uint32_t expected;
  };
  // 978307200 is 2001-01-01 00:00:00 UTC in Unix time. The sign in a TZ text is reversed: "JST-9"
  // is nine hours ahead of UTC, so its local midnight comes 9 * 3600 seconds earlier, and that of
  // "EST5" five hours later.
  const Case cases[] = {
      {"UTC0", 978307200 + 10, 10},
      {"JST-9", 978307200 - 9 * 3600 + 10, 10},   // 2001-01-01 00:00:10 in Tokyo
      {"EST5", 978307200 + 5 * 3600 + 10, 10},    // the same in New York
      {"UTC0", 978307200 + 86400 * 366 - 1, 86400 * 366 - 1},
      {"UTC0", 978307200 - 1, 0xffffffffu},       // before 2001 wraps
  };
  for (const Case& c : cases) {
    ScopedEnv zone("TZ", c.zone);
    EXPECT_EQ(qntime_from_unix(c.unix_time), c.expected) << c.zone << " " << c.unix_time;
  }
  std::uint32_t now = get_qntime();
  // The program clock was read first, so the later reading is equal or one second ahead. Being
  // unsigned, the difference also fails if the program clock runs ahead.
  EXPECT_LE(qntime_from_unix(std::time(nullptr)) - now, 1u);
}

TEST_F(Machine, ProgramTimeTexts) {
  struct Case {
    std::uint32_t t;
    int kind;
    const char* expected;
  };
  // Kind 1 gives the full date and time with a newline, kind 2 the date alone. Day 31 counted from
  // 0 is February 1, and 3 * 365 + 59 days lead to February 29 of the leap year 2004.
  const Case cases[] = {
      {0, 2, "2001-01-01"},
      {0, 1, "Mon Jan  1 00:00:00 2001\n"},
      {31 * 86400 + 13 * 3600 + 65, 1, "Thu Feb  1 13:01:05 2001\n"},
      {31 * 86400 + 13 * 3600 + 65, 2, "2001-02-01"},
      {(3 * 365 + 59) * 86400, 2, "2004-02-29"},
  };
  // The text is the local calendar time t counts, in whatever zone.
  for (const char* zone : {"UTC0", "JST-9", "EST5"}) {
    ScopedEnv tz("TZ", zone);
    for (const Case& c : cases) EXPECT_EQ(take(get_qntime_str(c.t, c.kind)), c.expected) << zone;
  }
  // The kinds just below and above the two known ones give null, with nothing to free.
  EXPECT_EQ(get_qntime_str(0, 0), nullptr);
  EXPECT_EQ(get_qntime_str(0, 3), nullptr);
}

TEST_F(Machine, SettingsFolderIsMadePrivateInTheConfigurationFolder) {
  TempDir home;
  // Neither cfg nor deeper exists yet, so the call has to make the whole chain of folders, and the
  // parent gets the private mode too.
  ScopedEnv xdg("XDG_CONFIG_HOME", (home / "cfg/deeper").c_str());
  EXPECT_EQ(take(find_preference_path()), home / "cfg/deeper/pqnconf/");
  EXPECT_TRUE(is_directory(home / "cfg/deeper/pqnconf"));
  EXPECT_EQ(mode_of(home / "cfg/deeper/pqnconf"), 0700);
  EXPECT_EQ(mode_of(home / "cfg/deeper"), 0700);
}

TEST_F(Machine, ExistingSettingsFolderIsUsedAsItIs) {
  TempDir home;
  ASSERT_EQ(mkdir((home / "cfg").c_str(), 0755), 0);
  // 0750 differs from the 0700 of a newly made folder, so the last check would notice if the mode
  // were reset.
  ASSERT_EQ(mkdir((home / "cfg/pqnconf").c_str(), 0750), 0);
  ScopedEnv xdg("XDG_CONFIG_HOME", (home / "cfg").c_str());
  EXPECT_EQ(take(find_preference_path()), home / "cfg/pqnconf/");
  EXPECT_EQ(take(find_preference_path()), home / "cfg/pqnconf/");
  EXPECT_EQ(mode_of(home / "cfg/pqnconf"), 0750);
}

TEST_F(Machine, WithoutXdgTheSettingsFolderIsInHomeConfig) {
  TempDir home;
  // Points HOME at a temporary folder, which also keeps the test out of the user's real settings.
  ScopedEnv home_variable("HOME", home.path().c_str());
  // An unset, an empty and a relative value all count as no setting. The first round makes the
  // folder and the later ones find it.
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
    ScopedEnv variable("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(take(find_preference_path()), home / ".config/pqnconf/") << (xdg ? xdg : "(unset)");
  }
}

TEST_F(Machine, UnusableSettingsFoldersSayWhy) {
  TempDir home;
  std::ofstream(home / "file") << "x";
  struct Case {
    std::string xdg;
    std::string message;
  };
  // In the first case the parent path runs through a regular file, so no folder can be made there.
  // In the second the parent is fine but the name pqnconf is taken by a file. Each has its own
  // message.
  const Case cases[] = {
      {home / "file/cfg", "get_preference_path : cannot find the preferences folder [id = 20]\n"},
      {home.path(), "get_preferences_path : unknown error [id = 20]\n"},  // after "pqnconf" is a file
  };
  std::ofstream(home / "pqnconf") << "not a folder";
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg.c_str());
    testing::internal::CaptureStdout();
    char* found = find_preference_path();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(found, nullptr);
  }
}

// The settings path is kept for the whole process: each case runs in a
// child of its own.
TEST(MachineDeathTest, SettingsPathIsKeptForTheRun) {
  TempDir home;
  // The block runs in a child process, so its verdict has to travel in the exit code. The path
  // must stay the same pointer after the variable changes, and the new location must not be
  // created.
  EXPECT_EXIT(
      {
        setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        const char* path = get_preference_path();
        bool ok = (home / "pqnconf/") == path && is_directory(home / "pqnconf");
        setenv("XDG_CONFIG_HOME", (home / "elsewhere").c_str(), 1);
        ok = ok && get_preference_path() == path && !is_directory(home / "elsewhere");
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(MachineDeathTest, SettingsFallBackToTheCurrentDirectory) {
  TempDir work;
  std::ofstream(work / "file") << "x";
  // The path through a regular file cannot be used, which forces the fallback to a relative
  // "pqnconf/". The chdir affects the child alone; status 3 marks its failure apart from a wrong
  // result.
  EXPECT_EXIT(
      {
        setenv("XDG_CONFIG_HOME", (work / "file/cfg").c_str(), 1);
        if (chdir(work.path().c_str()) != 0) std::_Exit(3);
        const char* path = get_preference_path();
        bool ok = std::strcmp(path, "pqnconf/") == 0 && get_preference_path() == path &&
                  is_directory("pqnconf") && mode_of("pqnconf") == 0700;
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(Machine, PrivateFilesAreReadableByTheOwnerOnly) {
  TempDir dir;
  // The flags hold no O_CREAT and the file does not exist, so open_private_file has to add the
  // creation itself.
  int fd = open_private_file((dir / "settings").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(mode_of(dir / "settings"), 0600);
}

TEST_F(Machine, PeripheralFolderIsBesideTheExecutable) {
  const char* path = get_peripheral_path();
  // The same pointer twice: the path is worked out once and kept, so it is not freed here, unlike
  // the result of find_peripheral_path below.
  EXPECT_EQ(get_peripheral_path(), path);
  char executable[4096];
  // One byte is held back because readlink writes no terminating zero.
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  ASSERT_GT(length, 0);
  executable[length] = 0;
  std::string folder(executable);
  folder = folder.substr(0, folder.rfind('/')) + "/peripheral/";
  EXPECT_EQ(std::string(path), folder);
  TempDir app;
  ASSERT_EQ(mkdir((app / "peripheral").c_str(), 0755), 0);
  // No file named viewer exists; just the folder part of the given path counts.
  EXPECT_EQ(take(find_peripheral_path((app / "viewer").c_str())), app / "peripheral/");
}

TEST(MachineDeathTest, MissingPeripheralFolderStopsTheProgram) {
  TempDir app;
  // The folder holds no peripheral subfolder. The expected text is a regular expression matched
  // against standard error, hence the escaped asterisks.
  EXPECT_EXIT(find_peripheral_path((app / "viewer").c_str()), testing::ExitedWithCode(1),
              "\\*\\*\\*\\* PANIC \\*\\*\\*\\*\nperipheral folder not found\n");
}

// A stand-in for the desktop's opener that notes the address it was given.
class FakeOpener {
 public:
  // PATH becomes the temporary folder alone, so the script written here is the one xdg-open that
  // can be found. It names its shell by full path for the same reason.
  FakeOpener() : path_("PATH", dir_.path().c_str()) {
    std::ofstream script(dir_ / "xdg-open");
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir_ / "opened") << "'\n";
    // Closing writes the text out and releases the file; Linux refuses to execute a file that is
    // still open for writing.
    script.close();
    chmod((dir_ / "xdg-open").c_str(), 0755);
  }
  // The address the opener received, waiting for it to run.
  std::string opened() {
    // Tries up to 200 times, 10 ms apart, so about two seconds. The shell creates the file before
    // printf fills it, so an empty file counts as not yet written. Running out of time gives an
    // empty string.
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(dir_ / "opened");
      std::stringstream text;
      text << in.rdbuf();
      if (!text.str().empty()) return text.str();
      usleep(10000);
    }
    return {};
  }
  bool ran() { return access((dir_ / "opened").c_str(), F_OK) == 0; }

 private:
  // The order of these two members matters. path_ is built from dir_, and it is destroyed first,
  // so PATH is back before dir_ runs rm to remove the folder.
  TempDir dir_;
  ScopedEnv path_;
};

TEST_F(Machine, BrowserGetsThePageOrTheHostsRoot) {
  {
    FakeOpener opener;
    testing::internal::CaptureStdout();
    // With no page given, the address is made from host and port.
    EXPECT_EQ(http_system("localhost", 9091, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "--> http://localhost:9091/\n");
    EXPECT_EQ(opener.opened(), "http://localhost:9091/");
  }
  {
    FakeOpener opener;
    testing::internal::CaptureStdout();
    // A given page is passed on unchanged, and the host and port are not used. The space,
    // semicolon and dollar sign would break the address apart if a shell read it.
    EXPECT_EQ(http_system("localhost", 9091, "http://example.invalid/a b;$(x)"), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(opener.opened(), "http://example.invalid/a b;$(x)");  // one argument, no shell
  }
  {
    FakeOpener opener;
    // 17 + 1100 = 1117 characters, too long to be accepted: the call returns 22 without starting
    // the opener.
    std::string long_page = "http://localhost/" + std::string(1100, 'a');
    EXPECT_EQ(http_system(nullptr, 0, long_page.c_str()), 22);
    // Leaves an opener started by mistake time to write its file before the check.
    usleep(50000);
    EXPECT_FALSE(opener.ran());
  }
  // An empty folder as PATH leaves no xdg-open to be found, which the call reports as 2.
  TempDir empty;
  ScopedEnv path("PATH", empty.path().c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(http_system("localhost", 80, nullptr), 2);
  testing::internal::GetCapturedStdout();
}

TEST_F(Machine, LaunchesOnlyPrintTheirMarkers) {
  TempDir dir;
  // Each launch is given a command that would create this file, so its absence at the end shows
  // that none of them ran.
  std::string witness = dir / "started";
  std::string command = "touch " + witness;
  testing::internal::CaptureStderr();
  int devnull = launch_devnull(command.c_str());
  char* arguments[] = {const_cast<char*>("touch"), const_cast<char*>(witness.c_str()), nullptr};
  int proc = launch_proc("/usr/bin/touch", arguments, 0, 0, 0, 0);
  // A non-null value that is compared but not dereferenced; it shows that launch_proc_stdio leaves
  // both stream pointers as they were.
  stream* marker = reinterpret_cast<stream*>(0x1);
  stream* in = marker;
  stream* out = marker;
  int stdio = launch_proc_stdio(&in, &out, nullptr, command.c_str());
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "\n<< launch_devnull >>\n\n << launch_proc >>\n\n << launch_proc_stdio >>\n");
  // The result is the number of characters printed, 22, where the other two launches return -1.
  EXPECT_EQ(devnull, static_cast<int>(std::strlen("\n<< launch_devnull >>\n")));
  EXPECT_EQ(proc, -1);
  EXPECT_EQ(stdio, -1);
  EXPECT_EQ(in, marker);
  EXPECT_EQ(out, marker);
  usleep(50000);
  EXPECT_NE(access(witness.c_str(), F_OK), 0);
}

TEST_F(Machine, FixedMachineFigures) {
  EXPECT_STREQ(get_locale(), "ja");
  EXPECT_EQ(numofcpu(), 1);
  EXPECT_STREQ(get_root_preference_path(), "/.pqnconf");
  TempDir home;
  ScopedEnv variable("HOME", home.path().c_str());
  EXPECT_EQ(std::string(get_homepath()), home.path());
  // Destroyed before the other HOME guard, so the variable goes back to the temporary folder first
  // and then to its original value.
  ScopedEnv unset("HOME", nullptr);
  EXPECT_EQ(get_homepath(), nullptr);
}

TEST_F(Machine, DirectoriesAreReadEntryByEntry) {
  TempDir dir;
  std::ofstream(dir / "a") << "1";
  std::ofstream(dir / "b") << "2";
  DIR* directory = opendir(dir.path().c_str());
  ASSERT_NE(directory, nullptr);
  // A set, because the order in which a directory yields its entries is not fixed. The entries for
  // the folder itself and its parent are delivered too.
  std::set<std::string> names;
  while (dirent* entry = u_readdir(directory)) names.insert(entry->d_name);
  closedir(directory);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a", "b"}));
}

TEST_F(Machine, SafetyStringEscapesForTheLockProtocol) {
  struct Case {
    std::u32string in, out;
  };
  // The ampersand and the less-than sign become entities, while the greater-than sign stays.
  // Carriage return and newline both turn into a backslash and the letter n, and a backslash is
  // doubled so that it cannot be mistaken for one of these. The five characters of the first case
  // grow to 13.
  const Case cases[] = {
      {U"a&b<\r", U"a&amp;b&lt;\\n"},
      {U"x\ny", U"x\\ny"},
      {U"back\\slash", U"back\\\\slash"},
      {U"> stays", U"> stays"},
      {U"", U""},
      {U"\u65e5\u672c&", U"\u65e5\u672c&amp;"},
  };
  for (const Case& c : cases) {
    // The result is a new zero-terminated text, even for empty input, and the caller frees it with
    // d_f_ree.
    std::uint32_t* escaped = safety_string(reinterpret_cast<const std::uint32_t*>(c.in.c_str()));
    EXPECT_EQ(std::u32string(reinterpret_cast<const char32_t*>(escaped)), c.out);
    d_f_ree(escaped);
  }
}

}  // namespace
}  // namespace keldar_test
