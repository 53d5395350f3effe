// The log system through its builtins and its entry points: which entries
// conditions pass, what a saved line holds, where a save path may point,
// rotation, the console, the bounded queues and GetLog.
#include "host/log/log_condition_parse.h"
#include "host/log/log_save.h"
#include "host/log/log_system.h"
#include "builtins/log/registrars.h"
#include "host/interp/interp.h"
#include "host/machine.h"
#include "lang/values/env.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/report.h"
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "tests/support/runtime_harness.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "host/interp/clock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Starts the log system once per process and lets later calls return at once. The flag is set
// before the work, so a start that fails is not tried again, and ASSERT_TRUE in this helper ends
// the helper, not the test that called it. The two init calls run inside a task.
void start_log() {
  static bool started = false;
  if (started) return;
  started = true;
  builtins_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_log(Env0, Env1);
    init_log_builtins(Env0, Env1);
  }));
}

// Builds an entry by hand with fixed fields, so that expected texts can be written out in full. A
// null data or user leaves that field unset, which conditions treat differently from an empty
// text. Layer 4 shows as "QN" in lines and forms, and layer 0 gives no layer element.
log_entry entry(int level, const char* data, const char* user = nullptr, int layer = 4) {
  log_entry e;
  e.level = level;
  e.layer = layer;
  // The fixed time is what the tests below look for as "(time 100sec)" in a GetLog form and as
  // "/pref/100" in an expanded path.
  e.time = 100;
  e.server = "site";
  if (data != nullptr) e.data = std::string(data);
  if (user != nullptr) e.user = std::string(user);
  return e;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The data of the waiting entries a local caller takes, joined by ",".
std::string taken_data() {
  std::string out;
  // Taking removes the entries from the waiting queue, so a second call gives an empty text. An
  // entry without data shows as "-", which keeps it apart from one whose data is empty.
  for (const log_entry& e : take_waiting_log_entries(0, true)) {
    if (!out.empty()) out += ",";
    out += e.data.value_or("-");
  }
  return out;
}

// Sets the conditions with QN text, then lets the entry SetLogCondition
// logs about itself pass and forgets what it left waiting.
void set_conditions(const std::string& text) {
  ASSERT_EQ(eval_test::run(text), "()") << text;
  // Draining comes before taking: the entry about the change must first reach the waiting queue,
  // or it would turn up among the entries of the test that called this.
  ASSERT_TRUE(eval_test::in_task([] { drain_log(); }));
  take_waiting_log_entries(0, true);
}

// Owns a fresh directory for one test and removes it with everything in it at the end of the
// scope, rotated files included, also when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/keldar-log.XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Before the log system starts, the report goes to standard error and the
// call says it had no log to give it to. The test runs in a process of its
// own, started afresh, so that it finds the log system not yet started
// whichever tests of this binary ran before it.
TEST(LogPrintf, BeforeTheLogSystemReturnsMinusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (log_system_started()) std::_Exit(2);
        int answer = log_printf(LOG_ERROR, LOG_QN, nullptr, "early %d\n", 7);
        std::fflush(stderr);
        std::_Exit(answer == -1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^early 7\n$");
}

// The bits follow from the rows: time is 0x01, level 0x02 and data 0x40, so "time:level:data"
// gives 0x43. A failing text still returns the flags gathered before the bad keyword: "level:time"
// goes back in the table and stops with 0x02, and "time:" fails on the empty keyword after the
// colon with 0x01. Repeating a keyword is accepted.
TEST(LogOptions, KeywordsInTableOrderOnly) {
  struct row {
    const char* text;
    bool fails;
    std::uint32_t flags;
  } rows[] = {
      {"time:level:data", false, 0x43}, {"level:time", true, 0x02},   {"all", false, 0x7f},
      {"unlock:data", false, 0x80000040}, {"lock", false, 0},          {"data:data", false, 0x40},
      {"bogus", true, 0},               {"time:", true, 0x01},
  };
  for (const row& r : rows) {
    bool failed = false;
    std::uint32_t flags = log_option_flags(r.text, &failed);
    EXPECT_EQ(failed, r.fails) << r.text;
    EXPECT_EQ(flags, r.flags) << r.text;
  }
}

// Each row installs one condition with a wait action and offers it the entries t0 to t5 at levels
// 0 to 5. The field may stand on either side: (3 &lt; level) passes 4 and 5. A star beside the
// literal stands for any further text, so (data = "t3" *) tests the beginning and (* "5" = data)
// the end. Texts compare in character order, which puts t0 and t1 below "t2".
TEST(LogConditions, TestsPassTheRightEntries) {
  start_log();
  struct row {
    const char* test;
    const char* expected;
  } rows[] = {
      {"(level &lt;= 2)", "t0,t1,t2"},
      {"(2 &lt; level &lt;= 4)", "t3,t4"},
      {"(1 &lt;= level &lt; 3)", "t1,t2"},
      {"(3 &lt; level)", "t4,t5"},
      {"(level = 5)", "t5"},
      {"(\"t\" * = data)", "t0,t1,t2,t3,t4,t5"},
      {"(data = \"t3\" *)", "t3"},
      {"(* \"5\" = data)", "t5"},
      {"(\"t3\" = data)", "t3"},
      {"(data &lt; \"t2\")", "t0,t1"},
  };
  for (const row& r : rows) {
    std::string text = std::string("(SetLogCondition (Condition ([Action type=\"wait\"]) ") + r.test + "))";
    set_conditions(text);
    ASSERT_TRUE(eval_test::in_task([] {
      for (int level = 0; level <= 5; ++level) {
        std::string data = "t" + std::to_string(level);
        log_entry e = entry(level, data.c_str());
        // Handing the entry over directly judges it against the conditions at once, without
        // log_printf's queue and the log task, so no drain is needed before the result is taken.
        process_log_entry(e);
      }
    }));
    EXPECT_EQ(taken_data(), r.expected) << r.test;
  }
}

// An entry whose user is unset fails both an equality and a range test on user. In the second half
// the one passing entry is queued once for each of its two wait actions, hence "b,b".
TEST(LogConditions, MissingTextsAndTwoActions) {
  start_log();
  set_conditions("(SetLogCondition (Condition ([Action type=\"wait\"]) (user = \"u\")))");
  ASSERT_TRUE(eval_test::in_task([] {
    log_entry without = entry(3, "no user");
    log_entry with = entry(3, "user u", "u");
    process_log_entry(without);
    process_log_entry(with);
  }));
  EXPECT_EQ(taken_data(), "user u");
  // A range on a missing text fails; two actions both run.
  set_conditions("(SetLogCondition (Condition ([Action type=\"wait\"]) ([Action type=\"wait\"]) "
                 "(\"a\" &lt; user)))");
  ASSERT_TRUE(eval_test::in_task([] {
    log_entry without = entry(3, "no user");
    log_entry with = entry(3, "b", "b");
    process_log_entry(without);
    process_log_entry(with);
  }));
  EXPECT_EQ(taken_data(), "b,b");
}

// Every call of the recording sender, as URL and data. It lives at namespace scope so that the
// plain function below can reach it, and tests share it, so each clears it before its own entries.
std::vector<std::pair<std::string, std::string>> g_relayed;
void record_relay(const std::string& url, const log_entry& e) { g_relayed.emplace_back(url, e.data.value_or("")); }

TEST(LogRelay, RefusedWithoutSessionsAndSentThroughTheSender) {
  start_log();
  const char* relay = "(SetLogCondition (Condition ([Action type=\"relay\" path=\"qnp://127.0.0.1:1/\"])))";
  // Without a sender (no sessions) a relay is refused, not dropped.
  set_log_relay(nullptr);
  // The refused builtin writes its error to standard error as well, so the capture keeps that text
  // out of the test's output.
  testing::internal::CaptureStderr();
  std::string refused = eval_test::run(relay);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(refused.find("log condition action attribute (type relay is not available)"), std::string::npos)
      << refused;
  EXPECT_EQ(log_condition_count(), 0u);
  // With one, each entry goes to it with the action's URL.
  set_log_relay(&record_relay);
  // This goes through run and not set_conditions, so the entry SetLogCondition logs about itself
  // may be relayed too. The check below therefore counts the test's own text instead of the size
  // of the list.
  ASSERT_EQ(eval_test::run(relay), "()");
  g_relayed.clear();
  ASSERT_TRUE(eval_test::in_task([] {
    log_entry e = entry(LOG_WARNING, "to the server");
    process_log_entry(e);
  }));
  // The log task relays the program's own entries too; ours went once.
  int ours = 0;
  for (const auto& [url, data] : g_relayed) {
    EXPECT_EQ(url, "qnp://127.0.0.1:1/");
    if (data == "to the server") ++ours;
  }
  EXPECT_EQ(ours, 1);
  // Removing the relay condition keeps the entries of later tests from going to the sender.
  ASSERT_TRUE(eval_test::in_task([] { set_log_conditions({}); }));
}

// A sender that fails the way an unreachable server does: it reports the
// failure through the log while it sends.
void record_and_fail(const std::string& url, const log_entry& e) {
  // The send is recorded before the failure is reported, so g_relayed shows each attempt even
  // though every one of them fails.
  record_relay(url, e);
  // This report is made while the log is sending. If it were relayed like other entries, its own
  // send would fail and report again, without end.
  log_printf(LOG_ERROR, LOG_STREAM, nullptr, "connect failed for %s", e.data.value_or("").c_str());
}

TEST(LogRelay, FailuresOfTheSendAreNotRelayedAgain) {
  start_log();
  set_log_relay(&record_and_fail);
  // The relay and wait actions share one condition without a test, so whatever the wait action
  // keeps also qualified for the relay. Comparing the two lists shows which entries were held back
  // from the sender.
  set_conditions("(SetLogCondition (Condition ([Action type=\"relay\" path=\"qnp://127.0.0.1:1/\"]) "
                 "([Action type=\"wait\"])))");
  g_relayed.clear();
  take_waiting_log_entries(0, true);
  ASSERT_TRUE(eval_test::in_task([] {
    log_printf(LOG_WARNING, LOG_QN, nullptr, "first");
    log_printf(LOG_WARNING, LOG_QN, nullptr, "second");
    // One drain also covers the entries that are added while it runs: the two failure reports are
    // made during the sends and still have to be in the waiting queue afterwards.
    drain_log();
  }));
  std::vector<std::string> relayed, kept;
  for (const auto& [url, data] : g_relayed) relayed.push_back(data);
  for (const log_entry& e : take_waiting_log_entries(0, true)) kept.push_back(e.data.value_or(""));
  // The failures are kept by the other action, never sent on.
  EXPECT_EQ(relayed, (std::vector<std::string>{"first", "second"}));
  // Both reports were queued before the drain began, so the failures made while sending them line
  // up behind "second" instead of following their own cause.
  EXPECT_EQ(kept, (std::vector<std::string>{"first", "second", "connect failed for first", "connect failed for second"}));
  // Reports of other tasks made meanwhile are relayed as usual.
  ASSERT_TRUE(eval_test::in_task([] {
    log_entry e = entry(LOG_WARNING, "by hand");
    process_log_entry(e);
  }));
  EXPECT_EQ(g_relayed.back().second, "by hand");
  set_log_conditions({});
  // Puts back the sender that does not fail, so a later test with a relay condition gets no
  // failure reports from it.
  set_log_relay(&record_relay);
}

// An empty round turns a pause of 0 into 1 and doubles any other, up to 60: 32 would become 64 and
// is held at 60. A round that brought entries sets the pause to 0 whatever it was.
TEST(FetchLog, BacksOffAfterNothingCameUpToAMinute) {
  struct step {
    int current;
    bool got;
    int next;
  };
  const step steps[] = {{0, false, 1}, {1, false, 2}, {2, false, 4}, {32, false, 60}, {60, false, 60},
                        {60, true, 0}, {0, true, 0}};
  for (const step& s : steps) EXPECT_EQ(next_fetch_delay(s.current, s.got), s.next) << s.current;
}

// The loop itself on the virtual clock: each request goes out when the
// pauses after the answers before it have passed, and entries reset them.
TEST(FetchLog, RequestsFollowTheBackOffSchedule) {
  // Nine empty rounds pause 1, 2, 4, 8, 16, 32, 60, 60 and 60 seconds, which puts the tenth
  // request at 243. It and the next bring entries, so requests 10 and 11 (counted from 0) follow
  // without a pause, still at 243. Two empty rounds then start over with 1 and 2 seconds, giving
  // 244 and 246, and the 4 entries at 246 allow the last request at once.
  start_log();
  // Entries each round brings (0: an error or an empty answer).
  const int brought[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 0, 0, 4, 0};
  // Seconds from the first request to each one.
  const std::uint32_t expected[] = {0, 1, 3, 7, 15, 31, 63, 123, 183, 243, 243, 243, 244, 246, 246};
  std::vector<std::uint32_t> at;
  ASSERT_TRUE(keldar_test::RuntimeHarness::get().run_task(
      [&] {
        std::uint32_t start = get_qntime_mono();
        std::size_t round = 0;
        run_fetch_log(
            [&] {
              at.push_back(get_qntime_mono() - start);
              return brought[round++];
            },
            static_cast<int>(std::size(brought)));
      },
      3, keldar_test::seconds(1000)));
  // The sizes have to agree before the loop, which uses the index of at to read expected.
  ASSERT_EQ(at.size(), std::size(expected));
  for (std::size_t i = 0; i < at.size(); ++i) EXPECT_EQ(at[i], expected[i]) << "request " << i;
}

// ServeLog's Log builtin: a relayed form joins this log as its entry, and
// a peer's over-long texts are cut at a character boundary.
TEST(LogAgent, RelayedFormsJoinTheLogWithBoundedTexts) {
  start_log();
  EXPECT_EQ(eval_test::run("(ServeLog)"), "()");
  ASSERT_TRUE(serving_log_agent());
  // The prefix test lets the relayed form through and holds back what this program logs about
  // itself, so the GetLog answer below can be compared whole.
  set_conditions("(SetLogCondition (Condition ([Action type=\"wait\"]) (data = \"relayed\" *)))");
  EXPECT_EQ(eval_test::run("(Log (time 7sec) (level \"ERROR\") (URL \"\") (layer \"QZ\") (user \"u\") (data \"relayed 1\"))"),
            "()");
  // The Log builtin hands its entry to the log's queue, so the log task has to run before GetLog
  // can find it.
  ASSERT_TRUE(eval_test::in_task([] { drain_log(); }));
  EXPECT_EQ(eval_test::run("(GetLog)"),
            "((Log (time 7sec) (level \"ERROR\") (URL \"\") (layer \"QZ\") (user \"u\") (data \"relayed 1\")))");
  EXPECT_EQ(eval_test::run("(SetAgent \"server\" \"user\")"), "(agent \"server\" \"user\")");
  EXPECT_NE(eval_test::run("(SetAgent \"standard\" \"user\")").find("undefined agent"), std::string::npos);
  // Sessions find the agent of a .log file from the server's prefixes.
  EXPECT_EQ(eval_test::run("(GetPrefixMode \".log\")"), "((\".log\" \"server\" \"\" 1 (\"Get\")))");
  set_log_conditions({});
  ASSERT_TRUE(eval_test::in_task([] {
    std::string two_byte;
    // The character takes two bytes, so a cut at an odd byte would leave half of one. The last two
    // bytes are checked below for that reason.
    for (int i = 0; i < 40000; ++i) two_byte += "\xc3\xa9";  // e acute, 80,000 bytes
    std::string user(5000, 'u');
    GcScope scope("cut");
    qn_sexp* form = List(n_get_symbol("Log"), List(n_get_symbol("user"), n_get_string(user.c_str()), kListEnd),
                         List(n_get_symbol("data"), get_string(to_l_string(&utf8_cm, two_byte.c_str())), kListEnd),
                         kListEnd);
    log_entry e = log_entry_from_form(form);
    ASSERT_TRUE(e.data && e.user);
    EXPECT_EQ(e.data->size(), kMaxForeignLogData);  // an even count: no half character
    EXPECT_EQ(e.data->substr(e.data->size() - 2), "\xc3\xa9");
    // The user text is made of one-byte characters, so its cut falls exactly on the limit.
    EXPECT_EQ(e.user->size(), kMaxForeignLogUser);
  }));
}

// Each row must fail with the same code, 0x80040503, and its own message. In the path row the four
// backslashes of the C++ literal reach the QN reader as two.
TEST(LogConditions, BadItemsAreErrorsAndLeaveNoCondition) {
  start_log();
  struct row {
    const char* item;
    const char* message;
  } rows[] = {
      {"(Condition (level level))", "log condition element parameter"},
      {"(Condition (&lt; level 3))", "log condition element parameter"},
      {"(Condition (level = 3 4))", "log condition element parameter"},
      {"(Condition (nofield = 3))", "log condition element parameter"},
      {"(Condition (level = \"three\"))", "log condition element parameter"},
      {"(Condition ([Action path=\"x\"]))", "log condition action attribute (type is required)"},
      {"(Condition ([Action type=\"mail\"]))", "log condition action attribute (type)"},
      {"(Condition ([Action type=\"save\" path=\"x\" option=\"level:time\"]))",
       "log condition action attribute (option)"},
      {"(Condition ([Action type=\"save\" path=\"/etc/keldar.log\"]))", "log condition action attribute (path)"},
      {"(Condition ([Action type=\"save\" path=\"\\\\{preference}../x.log\"]))",
       "log condition action attribute (path)"},
      {"(Condition ([Action type=\"wait\" ip=\"10.0.0\"]))", "log condition action attribute (ip)"},
  };
  for (const row& r : rows) {
    // A valid condition is installed before every bad one. The count of 0 at the end of the round
    // thus shows that a failed SetLogCondition also removes the conditions that were in force.
    ASSERT_EQ(eval_test::run("(SetLogCondition (Condition ([Action type=\"console\"])))"), "()");
    ASSERT_EQ(log_condition_count(), 1u);
    testing::internal::CaptureStderr();
    std::string got = eval_test::run(std::string("(SetLogCondition ") + r.item + ")");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(got.find("\"SetLogCondition\" 0x80040503"), std::string::npos) << r.item << " gave " << got;
    EXPECT_NE(got.find(r.message), std::string::npos) << r.item << " gave " << got;
    EXPECT_NE(err.find("get_log_cond err"), std::string::npos);
    EXPECT_EQ(log_condition_count(), 0u) << r.item;
  }
}

TEST(LogLine, FieldsInOrderAndLineEnds) {
  log_entry e = entry(3, "hello");
  e.agent = "ag";
  e.time = 0;
  // The expected time text comes from the same formatter instead of a literal, so the test does
  // not depend on the machine's time zone. The caller owns the returned buffer and gives it back
  // with d_f_ree.
  char* time_text = get_qntime_str(0, 1);
  std::string when(time_text);
  d_f_ree(time_text);
  // The formatted time has one character at its end that the log line does not carry, so it is
  // dropped before the comparison.
  when.pop_back();
  // The bracket holds the chosen fields, each followed by a space, and the data comes after it.
  // With data as the sole option there is no bracket, and unset fields such as the user here leave
  // no gap.
  EXPECT_EQ(format_log_line(e, kLogOptAll), "[ERROR " + when + " site@ag QN ] hello\n");
  EXPECT_EQ(format_log_line(e, kLogOptData), "hello\n");
  EXPECT_EQ(format_log_line(e, kLogOptLevel | kLogOptData), "[ERROR ] hello\n");
  e.port = 80;
  e.user = "ann";
  EXPECT_EQ(format_log_line(e, kLogOptURL | kLogOptUser | kLogOptData), "[site:80@ag ann ] hello\n");
  // A line ends in exactly one line feed: a text that brings its own gets no second one, and an
  // empty text still makes an empty line.
  log_entry ends = entry(2, "two lines\n");
  EXPECT_EQ(format_log_line(ends, kLogOptData), "two lines\n");
  log_entry empty = entry(2, "");
  EXPECT_EQ(format_log_line(empty, kLogOptData), "\n");
  // Level 9 lies beyond the levels with names of their own and is written as SYSTEM.
  log_entry odd = entry(9, "x");
  EXPECT_EQ(format_log_line(odd, kLogOptLevel | kLogOptData), "[SYSTEM ] x\n");
}

// Values put into a path lose their separators, ".." parts, backslashes and control characters:
// "../../etc/passwd" becomes "etcpasswd" and "d/../x" becomes "dx". A known field without a value
// expands to nothing, while unknown names, an unclosed brace and other backslashes stay as
// written. A relative path is placed under the folder.
TEST(LogPath, FieldsNeverLeaveThePreferencesFolder) {
  log_entry e = entry(3, "d/../x", "../../etc/passwd");
  // The literal is split because a hex escape takes in all hex digits that follow it, and the
  // letter c is one.
  e.agent = "a\\b\x01" "c";
  struct row {
    const char* path;
    const char* expected;
  } rows[] = {
      {"\\{preference}a.\\{level}.log", "/pref/a.3.log"},
      {"\\{preference}\\{user}.log", "/pref/etcpasswd.log"},
      {"\\{preference}\\{URL.agent}-\\{data}", "/pref/abc-dx"},
      {"\\{preference}\\{time}", "/pref/100"},
      {"\\{preference}\\{key}.log", "/pref/.log"},
      {"\\{preference}\\{nope}", "/pref/\\{nope}"},
      {"\\{preference}\\{user", "/pref/\\{user"},
      {"x.log", "/pref/x.log"},
      {"\\{preference}a\\qb", "/pref/a\\qb"},
  };
  for (const row& r : rows) EXPECT_EQ(expand_log_path(r.path, &e, "/pref/"), r.expected) << r.path;
  // The check works on the path as configured, before any field is expanded. It accepts relative
  // paths and those that begin with the preference field, and refuses absolute, climbing and empty
  // ones.
  EXPECT_TRUE(log_save_path_allowed("\\{preference}logs/a.log"));
  EXPECT_TRUE(log_save_path_allowed("a.log"));
  EXPECT_FALSE(log_save_path_allowed("/tmp/a.log"));
  EXPECT_FALSE(log_save_path_allowed("logs/../../a.log"));
  EXPECT_FALSE(log_save_path_allowed(""));
}

// Writes `lines` entries of 19 bytes each through a save to `path`.
void save_lines(const std::string& path, int lines, std::int32_t size, std::int32_t divide) {
  ASSERT_TRUE(eval_test::in_task([&] {
    set_log_path(path, size, divide);
    for (int i = 0; i < lines; ++i) {
      char text[32];
      // Five characters, thirteen digits and the line feed make the 19 bytes on which the size
      // calculations of the rotation test rest. The zero padding also makes text order equal to
      // number order.
      std::snprintf(text, sizeof text, "line %013d\n", i);
      log_entry e = entry(3, text);
      log_action data_only;
      data_only.type = kActionSave;
      data_only.path = path;
      // With the data alone, no bracket with time or server is added, so each line keeps its fixed
      // length.
      data_only.options = kLogOptData;
      data_only.size = size;
      data_only.divide = divide;
      log_save(data_only, e);
    }
    // The files are closed before the caller looks at their sizes and contents.
    close_idle_log_files(true);
    set_log_conditions({});
  }));
}

TEST(LogRotation, KeepsDivideFilesUnderTheSize) {
  start_log();
  TempDir dir;
  std::string base = (dir.path() / "r.").string();
  save_lines(base, 200, 1000, 3);  // 3800 bytes over files of at most 1000
  for (int i = 0; i < 3; ++i) {
    fs::path p = rotation_file(base, i);
    ASSERT_TRUE(fs::exists(p)) << p;
    EXPECT_LE(fs::file_size(p), 1000u) << p;
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // Log files are readable and writable by their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(fs::exists(rotation_file(base, 3)));
  // The newest line is the last of file 0; file 2 holds older lines than 1.
  std::string newest = slurp(rotation_file(base, 0));
  EXPECT_EQ(newest.substr(newest.size() - 19), "line 0000000000199\n");
  // Comparing whole files as text works because they differ first in the padded number of their
  // first line.
  EXPECT_LT(slurp(rotation_file(base, 2)), slurp(rotation_file(base, 1)));

  std::string single = (dir.path() / "s.").string();
  save_lines(single, 60, 1000, 1);  // 52 lines fill 988 bytes; the file then starts afresh
  EXPECT_EQ(fs::file_size(rotation_file(single, 0)), 8u * 19u);
  EXPECT_FALSE(fs::exists(rotation_file(single, 1)));
}

TEST(LogSave, FullLineThroughTheLogTask) {
  start_log();
  TempDir dir;
  std::string path = (dir.path() / "full.log").string();
  ASSERT_TRUE(eval_test::in_task([&] {
    // With size and divide both 0 there is no rotation, and the text is read back from the very
    // path given here.
    set_log_path(path, 0, 0);
    log_printf(LOG_ERROR, LOG_QN, nullptr, "disk %s\n", "full");
    drain_log();
    set_log_conditions({});
  }));
  std::string text = slurp(path);
  // The server name depends on the machine, so \S* accepts whatever stands there, even nothing.
  // The line feed in the reported text and the one that ends the line must come out as one.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[ERROR \w{3} \w{3} [ 0-9]\d \d\d:\d\d:\d\d \d{4} \S* QN \] disk full\n)")))
      << text;
}

TEST(LogConsole, PrintsTheTextWithOneLineEnd) {
  start_log();
  ASSERT_EQ(eval_test::run("(SetLogCondition (Condition ([Action type=\"console\"]) (level = 3)))"), "()");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(eval_test::in_task([] {
    drain_log();  // the "Launch up" entry is MESSAGE and does not pass
    // The empty text prints nothing at all on the console, unlike in a file, where it makes an
    // empty line. The expected output thus has three lines for four reports.
    for (const char* text : {"a", "b\n", "", "c"}) log_printf(LOG_ERROR, LOG_QN, nullptr, "%s", text);
    log_printf(LOG_WARNING, LOG_QN, nullptr, "not this");
    drain_log();
  }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\nb\nc\n");
  set_log_conditions({});
}

TEST(LogQueue, WithoutConditionsNothingIsKept) {
  start_log();
  // The capture shows that reports without a condition do not fall back to the console either.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(eval_test::in_task([] {
    set_log_conditions({});
    for (int i = 0; i < 50; ++i) log_printf(LOG_ERROR, LOG_QN, nullptr, "dropped %d", i);
    drain_log();
  }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(waiting_log_entry_count(), 0u);
}

// The same through log_printf and the log task: once the conditions are
// gone, a file that was being written gets nothing more, and no file is
// made for the entries.
TEST(LogQueue, WithoutConditionsNoFileIsWritten) {
  start_log();
  TempDir dir;
  std::string path = (dir.path() / "kept.log").string();
  // Every file of the folder with its size.
  auto listing = [&] {
    std::vector<std::pair<std::string, std::uintmax_t>> files;
    for (const auto& f : fs::directory_iterator(dir.path()))
      files.emplace_back(f.path().filename().string(), fs::file_size(f.path()));
    // A directory iterator gives no fixed order, so the list is sorted to make two listings
    // comparable.
    std::sort(files.begin(), files.end());
    return files;
  };
  std::vector<std::pair<std::string, std::uintmax_t>> before;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(eval_test::in_task([&] {
    set_log_path(path, 0, 1);
    log_printf(LOG_ERROR, LOG_QN, nullptr, "written");
    drain_log();
    // The snapshot is taken after the drain, when "written" is in the file, and before the
    // conditions go. Any later growth or new file makes the final comparison fail.
    before = listing();
    set_log_conditions({});
    for (int i = 0; i < 50; ++i) log_printf(LOG_ERROR, LOG_QN, nullptr, "dropped %d", i);
    drain_log();
  }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::string kept = slurp(path);
  EXPECT_NE(kept.find("] written\n"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("dropped"), std::string::npos) << kept;
  EXPECT_EQ(listing(), before);
}

TEST(LogQueue, TheThousandAndFirstEntryDropsTheOldest) {
  start_log();
  set_conditions("(SetLogCondition (Condition ([Action type=\"wait\"]) (level = 3)))");
  std::string err;
  ASSERT_TRUE(eval_test::in_task([&] {
    // The queue has to be empty before the count starts, or the overflow would come earlier and
    // drop more than n0.
    drain_log();
    testing::internal::CaptureStderr();
    // The bound is inclusive, so 1001 entries (n0 to n1000) are reported before the log task gets
    // to run. The last one pushes out n0, and the overflow notice goes straight to standard error,
    // once.
    for (int i = 0; i <= kLogQueueLimit; ++i) log_printf(LOG_ERROR, LOG_QN, nullptr, "n%d", i);
    err = testing::internal::GetCapturedStderr();
    drain_log();
  }));
  EXPECT_EQ(err, "LOG OVER FLOW " + std::to_string(::getpid()) + "\n");
  std::vector<log_entry> taken = take_waiting_log_entries(0, true);
  ASSERT_EQ(taken.size(), static_cast<std::size_t>(kLogQueueLimit));
  EXPECT_EQ(taken.front().data.value_or(""), "n1");
  EXPECT_EQ(taken.back().data.value_or(""), "n1000");
  set_log_conditions({});
}

TEST(GetLog, BatchesOfTwoThousandOldestFirst) {
  start_log();
  set_conditions("(SetLogCondition (Condition ([Action type=\"wait\"]) (level = 3)))");
  ASSERT_TRUE(eval_test::in_task([] {
    for (int i = 0; i < 2500; ++i) {
      log_entry e = entry(3, ("w" + std::to_string(i)).c_str());
      process_log_entry(e);
    }
  }));
  // The first call takes w0 to w1999 and leaves 500, the next starts at w2000 and takes the rest,
  // and the third finds nothing. The waiting queue held all 2500, so it is not bound by the limit
  // of 1000 on the log task's queue.
  EXPECT_EQ(eval_test::run("(ListLength (GetLog))"), "2000");
  EXPECT_EQ(waiting_log_entry_count(), 500u);
  EXPECT_EQ(eval_test::run("(car (GetLog))"),
            "(Log (time 100sec) (level \"ERROR\") (URL \"\") (layer \"QN\") (data \"w2000\"))");
  EXPECT_EQ(eval_test::run("(GetLog)"), "()");
  // The entry form: NANE has no layer element, a missing user none either.
  ASSERT_TRUE(eval_test::in_task([] {
    log_entry e = entry(3, "form", "ann", 0);
    process_log_entry(e);
  }));
  EXPECT_EQ(eval_test::run("(GetLog)"), "((Log (time 100sec) (level \"ERROR\") (URL \"\") (user \"ann\") (data \"form\")))");
  set_log_conditions({});
}

TEST(GetLog, AddressAndMaskOutliveTheirCondition) {
  start_log();
  set_conditions("(SetLogCondition (Condition ([Action type=\"wait\" ip=\"10.1.0.0\" mask=\"255.255.0.0\"]) "
                 "(data = \"net\")) (Condition ([Action type=\"wait\"]) (data = \"any\")))");
  ASSERT_TRUE(eval_test::in_task([] {
    log_entry net = entry(3, "net");
    log_entry any = entry(3, "any");
    process_log_entry(net);
    process_log_entry(any);
  }));
  // Replacing the conditions frees their actions; the entries keep theirs.
  ASSERT_EQ(eval_test::run("(SetLogCondition)"), "()");
  auto data_of = [](std::uint32_t peer, bool local) {
    std::string out;
    for (const log_entry& e : take_waiting_log_entries(peer, local)) out += e.data.value_or("-") + ";";
    return out;
  };
  EXPECT_EQ(data_of(inet_addr("10.2.3.4"), false), "");
  EXPECT_EQ(data_of(inet_addr("192.0.2.1"), false), "");  // an entry without address: loopback only
  EXPECT_EQ(data_of(inet_addr("10.1.3.4"), false), "net;");
  EXPECT_EQ(data_of(inet_addr("127.0.0.1"), false), "any;");
  EXPECT_EQ(waiting_log_entry_count(), 0u);
}

// The builtin matches the calling interpreter's peer, whose address the
// interpreter keeps in host order, against the actions' dotted addresses.
TEST(GetLog, TheBuiltinServesTheCallersAddress) {
  start_log();
  set_conditions("(SetLogCondition (Condition ([Action type=\"wait\" ip=\"10.1.0.0\" mask=\"255.255.0.0\"]) "
                 "(data = \"net\")) (Condition ([Action type=\"wait\"]) (data = \"any\")))");
  struct caller {
    std::uint32_t peer;  // host order, as accepted connections record it
    const char* served;
  };
  const caller callers[] = {
      {0xC0000201, "()"},  // 192.0.2.1: neither
      {0x0A020304, "()"},  // 10.2.3.4: outside the mask
      {0x0A010304, "net"},  // 10.1.3.4
      {0x7F000001, "any"},  // loopback
  };
  ASSERT_TRUE(eval_test::in_task([&] {
    // The builtin reads the address from the calling task's interpreter, so one is opened if this
    // task has none yet.
    if (get_my_qni() == nullptr) open_self_interpreter(Env1);
    qn_interpreter* self = get_my_qni();
    ASSERT_NE(self, nullptr);
    std::uint32_t saved = self->peer_address;
    for (const caller& c : callers) {
      log_entry net = entry(3, "net");
      log_entry any = entry(3, "any");
      process_log_entry(net);
      process_log_entry(any);
      self->peer_address = c.peer;
      std::string got = eval_test::run("(GetLog)");
      // If both entries were served the text would be "netany", which matches no row, so serving
      // too much fails as surely as serving too little.
      std::string served = got == "()" ? got : (got.find("\"net\"") != std::string::npos ? "net" : "") +
                                                   std::string(got.find("\"any\"") != std::string::npos ? "any" : "");
      EXPECT_EQ(served, c.served) << std::hex << c.peer << ": " << got;
      take_waiting_log_entries(0, true);
      take_waiting_log_entries(inet_addr("10.1.0.1"), false);
    }
    // The interpreter outlives this test, so its own peer address is put back.
    self->peer_address = saved;
  }));
  set_log_conditions({});
}

TEST(SetLogPath, ArgumentsAndPlace) {
  start_log();
  EXPECT_NE(eval_test::run("(SetLogPath 1 2 3)").find("\"SetLogPath\" 0x80030806"), std::string::npos);
  EXPECT_NE(eval_test::run("(SetLogPath \"/etc/x\" 0 0)").find("log path outside the preferences folder"),
            std::string::npos);
  // A relative path is accepted and leaves one condition in force, which is cleared afterwards so
  // that later tests do not write to that file.
  EXPECT_EQ(eval_test::run("(SetLogPath \"keldar-test.\" 1000 3)"), "()");
  EXPECT_EQ(log_condition_count(), 1u);
  set_log_conditions({});
}

}  // namespace
