// Coordinate units: the shared record per coordinate URL, one meta request
// for tasks asking at once, base-unit scripts run in the data environment
// and followed only where their server allows.
#include "tests/builtins/registry/library_start.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "viewer/resource/meta/load_meta.h"
#include "viewer/resource/meta/meta_text.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/sandbox/data_env.h"
#include "viewer/resource/units/unit.h"

#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/task.h"
#include "runtime/url/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// Narrows each character to one byte, which is enough for the ASCII texts used here. A null
// pointer gives "(null)" and an empty text gives "", so a test can tell an unset field from an
// empty one: after the loop over an empty text the pointer itself is still not null.
std::string ascii(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return text == nullptr && out.empty() ? "(null)" : out;
}

// The fake server: a reply text per URL and mode, the requests counted per
// "mode URL"; a meta request takes a second of (virtual) time, so a task
// asking meanwhile finds the first one still reading.
struct FakeServer {
  // Keyed by mode, a space and the URL, the same key the counts use. A key that is absent makes
  // the fake server answer with an error, which is how a test plays a failed request.
  std::map<std::string, std::string> replies;
  std::map<std::string, int> requests;
};
// The remote hook is a plain function without a context argument, so it reaches the running test's
// server through this pointer. SetUp points it at the fixture's member and TearDown clears it.
FakeServer* server = nullptr;

// Stands in for a remote session. The mode is found by searching the printed request body, so a
// body without the meta mode counts as a data request.
qn_sexp* fake_remote(int, const url_t* url, qn_sexp* body, qn_sexp* where) {
  std::string printed = meta_form_text(body);
  std::string mode = printed.find("mode=\"meta\"") != std::string::npos ? "meta" : "data";
  std::string key = mode + " " + ascii(get_url_str2(url));
  // Counted before the reply is looked up, so requests that end in an error are counted too; the
  // retry test relies on that.
  ++server->requests[key];
  if (mode == "meta") sleep_sec(1);
  auto reply = server->replies.find(key);
  if (reply == server->replies.end()) return error_msg_at(where, 0x80040A12, "remote_session", "not served");
  return *meta_form_read(reply->second);
}

// Each test gets a new fixture and so starts with no replies and no counts. Unit records are
// shared per coordinate URL, so each test uses coordinate URLs of its own; a repeated one could be
// answered without a request and upset the counts.
class CoordinateUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole resource model: the data environment base-unit scripts
    // run in is kept by its collector hooks.
    builtins_test::start();
    // The pointer is set before the hook is installed, and both before init_resource, so a request
    // made during start-up finds a server to ask.
    server = &fake;
    set_meta_remote(&fake_remote);
    ASSERT_TRUE(eval_test::in_task([] { init_resource(); }));
  }
  void TearDown() override {
    // The reverse order of SetUp: the hook goes first, so it is not left installed with a null
    // server behind it.
    set_meta_remote(nullptr);
    server = nullptr;
  }
  // setup_c_unit on a task; the record's texts as "URL | BASE | UNIT".
  std::string setup(const std::string& url, c_unit* out = nullptr) {
    // With out given, the filled record passes to the caller, who must release it with
    // free_c_unit; without it the record is released here. In both cases the texts are copied to a
    // std::string while the record still holds them.
    std::string texts;
    EXPECT_TRUE(eval_test::in_task([&] {
      c_unit unit{};
      setup_c_unit(&unit, 1, eval_test::LStr(url.c_str()), nullptr);
      texts = ascii(unit.url) + " | " + ascii(unit.base_url) + " | " + ascii(unit.unit);
      if (out != nullptr)
        *out = unit;
      else
        free_c_unit(&unit);
    }));
    return texts;
  }
  FakeServer fake;
};

// A missing attribute falls back by itself: no uri gives "base", no unit gives "m". A relative uri
// is resolved against the coordinate's folder, as "units/deg.qn" shows. The two rows that name a
// script have no data reply, so they also show that the texts do not depend on the script being
// served.
TEST_F(CoordinateUnit, TheBaseUnitElementGivesTheTexts) {
  struct Row {
    const char* meta;
    const char* expected;  // base-unit URL and unit
  };
  const Row rows[] = {
      {"((meta (mr ((0 0) (1 1)))))", "base | m"},
      {"((meta ([base-unit uri=\"base\" unit=\"km\"])))", "base | km"},
      {"((meta ([base-unit uri=\"units/deg.qn\"])))", "qnp://s.example:7000/@std/world/units/deg.qn | m"},
      {"((meta ([base-unit unit=\"deg\"])))", "base | deg"},
      {"((meta ([base-unit uri=\"qnp://other.example/u.qn\" unit=\"m\"])))", "qnp://other.example/u.qn | m"},
      {"(meta ([base-unit unit=\"cm\"]))", "base | cm"},  // the bare element
  };
  int n = 0;
  for (const Row& row : rows) {
    // A number per row, c0.e2d to c5.e2d, keeps the rows apart; with one shared URL the later rows
    // could read the first row's record.
    std::string url = "qnp://s.example:7000/@std/world/c" + std::to_string(n++) + ".e2d";
    fake.replies["meta " + url] = row.meta;
    EXPECT_EQ(setup(url), url + " | " + row.expected) << row.meta;
  }
}

// Looks past the texts at the environment: for "base" the copy must carry the very environment
// registered for Env0, compared by pointer.
TEST_F(CoordinateUnit, AMetaWithoutABaseUnitGivesTheBuiltInUnits) {
  const std::string url = "qnp://s.example:7000/@std/plain.e2d";
  fake.replies["meta " + url] = "((meta (mr ((0 0) (1 1)))))";
  c_unit unit{};
  setup(url, &unit);
  EXPECT_EQ(ascii(unit.base_url), "base");
  EXPECT_EQ(unit.unit_env, get_uenv(Env0));
  free_c_unit(&unit);
}

// Two tasks that ask for one coordinate system's unit at once.
struct Asker {
  std::string url;
  c_unit unit{};
  // Written after the unit, so a reader that sees it true finds the unit filled.
  bool done = false;
};
// Task entry. The Asker comes in through the untyped argument and must outlive the task, which is
// why the test waits for both flags before it goes on.
void ask(void* argument) {
  auto* asker = static_cast<Asker*>(argument);
  setup_c_unit(&asker->unit, 1, eval_test::LStr(asker->url.c_str()), nullptr);
  asker->done = true;
}

TEST_F(CoordinateUnit, TwoTasksAskingAtOnceMakeOneMetaRequest) {
  const std::string url = "qnp://s.example:7000/@std/japan/tm.e2d";
  fake.replies["meta " + url] = "((meta ([base-unit uri=\"base\" unit=\"km\"]) (mr ((0 0) (1 1)))))";
  Asker first{url}, second{url};
  ASSERT_TRUE(eval_test::in_task([&] {
    // Both tasks exist before this one sleeps. Whichever asks first sleeps a second inside
    // fake_remote, and the other then meets the record while it is still being read.
    create_task(&ask, &first, 3, "unit-first");
    create_task(&ask, &second, 3, "unit-second");
    // Sleeping gives the askers time to run, and the bound of 30 virtual seconds turns a task that
    // hangs into a failed assertion instead of an endless wait.
    for (int i = 0; i < 30 && !(first.done && second.done); ++i) sleep_sec(1);
  }));
  ASSERT_TRUE(first.done && second.done);
  EXPECT_EQ(fake.requests["meta " + url], 1);
  // The task that only waited must end up with the same texts and environment as the one that made
  // the request.
  for (Asker* a : {&first, &second}) {
    EXPECT_EQ(ascii(a->unit.base_url), "base");
    EXPECT_EQ(ascii(a->unit.unit), "km");
    EXPECT_EQ(a->unit.unit_env, get_uenv(Env0));
    free_c_unit(&a->unit);
  }
  c_unit* shared = nullptr;
  ASSERT_TRUE(eval_test::in_task([&] { shared = search_c_unit(eval_test::LStr(url.c_str())); }));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(ascii(shared->unit), "km");
  EXPECT_EQ(shared->unit_env, nullptr);  // only the copies carry one
}

TEST_F(CoordinateUnit, AFailedMetaLeavesTheUnitEmptyAndIsAskedForAgain) {
  const std::string url = "qnp://s.example:7000/@std/missing.e2d";
  EXPECT_EQ(setup(url), "(null) | (null) | (null)");
  EXPECT_EQ(fake.requests["meta " + url], 1);
  // Starts as a pointer that is not null, so the null seen afterwards must have come from the
  // search.
  c_unit* shared = reinterpret_cast<c_unit*>(1);
  ASSERT_TRUE(eval_test::in_task([&] { shared = search_c_unit(eval_test::LStr(url.c_str())); }));
  EXPECT_EQ(shared, nullptr);  // no placeholder is left for others to sleep on
  fake.replies["meta " + url] = "((meta ([base-unit unit=\"cm\"])))";
  EXPECT_EQ(setup(url), url + " | base | cm");
  // The count goes from 1 to 2: a failed answer is not kept, so the next asker tries the server
  // again.
  EXPECT_EQ(fake.requests["meta " + url], 2);
  // The callers' defaults: set_c_unit replaces the record.
  ASSERT_TRUE(eval_test::in_task([&] {
    c_unit unit{};
    // One call has two results: the caller's copy, with its environment, and the shared record,
    // whose unit changes from "cm" to "m".
    set_c_unit(&unit, eval_test::LStr(url.c_str()), eval_test::LStr("base"), eval_test::LStr("m"));
    EXPECT_EQ(ascii(unit.unit), "m");
    EXPECT_EQ(unit.unit_env, get_uenv(Env0));
    EXPECT_EQ(ascii(search_c_unit(eval_test::LStr(url.c_str()))->unit), "m");
    free_c_unit(&unit);
  }));
}

// Two coordinates name one script, the first relatively and the second in full. From the folder
// "old", "../units/ri.qn" resolves to the second's URL, so both must meet at one set of units.
TEST_F(CoordinateUnit, ABaseUnitScriptIsRunOnceAndItsUnitsReused) {
  const std::string units = "qnp://s.example:7000/@std/units/ri.qn";
  const std::string a = "qnp://s.example:7000/@std/old/a.e2d";
  const std::string b = "qnp://s.example:7000/@std/old/b.e2d";
  fake.replies["meta " + a] = "((meta ([base-unit uri=\"../units/ri.qn\" unit=\"ri\"])))";
  fake.replies["meta " + b] = "((meta ([base-unit uri=\"qnp://s.example:7000/@std/units/ri.qn\" unit=\"ri\"])))";
  // A unit of its own: one ri is 3927.27 m.
  fake.replies["data " + units] = "((UnitSystem ([System name=\"ri\" dim=\"l\"] 3927.27 1)))";
  c_unit first{}, second{};
  setup(a, &first);
  setup(b, &second);
  EXPECT_EQ(ascii(first.base_url), units);
  ASSERT_NE(first.unit_env, nullptr);
  EXPECT_NE(first.unit_env, get_uenv(Env0));
  // The same pointer, not merely equal units: the second coordinate takes the environment made for
  // the first, and so the script is requested once.
  EXPECT_EQ(second.unit_env, first.unit_env);
  EXPECT_EQ(fake.requests["data " + units], 1);
  int status = 0;
  // Converts 2 ri to metres: 2 * 3927.27 = 7854.54. The status stays 0 when both unit names are
  // known to the environment.
  double metres = conv_unit(&status, first.unit_env, 2, eval_test::LStr("ri"), eval_test::LStr("m"));
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(metres, 2 * 3927.27, 1e-6);
  free_c_unit(&first);
  free_c_unit(&second);
}

// The script is served and gives a value but registers no units. The base-unit URL is still filled
// in, so users of a record must expect a null unit_env beside a valid base_url.
TEST_F(CoordinateUnit, AScriptThatDefinesNoUnitsLeavesNoUnitEnvironment) {
  const std::string url = "qnp://s.example:7000/@std/nounits.e2d";
  const std::string units = "qnp://s.example:7000/@std/nounits.qn";
  fake.replies["meta " + url] = "((meta ([base-unit uri=\"nounits.qn\"])))";
  fake.replies["data " + units] = "((List 1 2))";
  c_unit unit{};
  setup(url, &unit);
  EXPECT_EQ(ascii(unit.base_url), units);
  EXPECT_EQ(unit.unit_env, nullptr);
  free_c_unit(&unit);
}

// The script tries to remove a file, write a file and define a name, once in Env0 and once where
// it runs. Its last form registers units, and finding them shows that the script ran to its end;
// without that, untouched files would prove nothing.
TEST_F(CoordinateUnit, AServersScriptReachesNoFilesProcessesOrTopEnvironments) {
  // A writable array, because mkdtemp replaces the six X characters in place.
  char dir[] = "/tmp/keldar-units-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string victim = std::string(dir) + "/x";
  const std::string written = std::string(dir) + "/y";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the script runs.
  std::ofstream(victim) << "keep";
  const std::string url = "qnp://s.example:7000/@std/hostile.e2d";
  const std::string units = "qnp://s.example:7000/@std/hostile.qn";
  fake.replies["meta " + url] = "((meta ([base-unit uri=\"hostile.qn\"])))";
  fake.replies["data " + units] = "((Rm \"" + victim + "\") ([PrintStd file=\"" + written +
                                  "\"] 1) (Sequence Env0 (Define qv-event 1)) (Define qv-event 2)"
                                  " (UnitSystem ([System name=\"evil\" dim=\"l\"] 1 1)))";
  c_unit unit{};
  setup(url, &unit);
  std::ifstream kept(victim);
  // Stays empty if the file is gone, so the one comparison below catches both a removed and a
  // changed file.
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");
  EXPECT_NE(access(written.c_str(), F_OK), 0);
  // Starts as true, so the expectation can hold only once the search has run and found nothing.
  bool defined_in_top = true;
  ASSERT_TRUE(eval_test::in_task([&] {
    // Both top environments are searched, since the plain Define names none and could land in
    // either if the script ran there.
    defined_in_top = search_env(as_table(Env0), eval_test::LStr("qv-event")) != nullptr ||
                     search_env(as_table(Env1), eval_test::LStr("qv-event")) != nullptr;
  }));
  EXPECT_FALSE(defined_in_top);
  // What the script may do, it did: its units are there.
  ASSERT_NE(unit.unit_env, nullptr);
  free_c_unit(&unit);
  // rmdir takes only an empty folder, so the files go first. Removing the second one simply fails
  // when it was not written.
  std::remove(victim.c_str());
  std::remove(written.c_str());
  rmdir(dir);
}

TEST_F(CoordinateUnit, AServersScriptCannotNameUnitsForOthers) {
  // Units registered under another base-unit URL first, as its script would.
  const std::string theirs = "qnp://other.example:7000/@std/units/theirs.qn";
  const std::string other = "qnp://other.example:7000/@std/c.e2d";
  fake.replies["meta " + other] = "((meta ([base-unit uri=\"" + theirs + "\" unit=\"ri\"])))";
  fake.replies["data " + theirs] = "((UnitSystem ([System name=\"ri\" dim=\"l\"] 3927.27 1)))";
  c_unit first{};
  // The first server's units must be in place before the second script runs, or there would be
  // nothing for that script to replace.
  setup(other, &first);
  ASSERT_NE(first.unit_env, nullptr);
  // A second server's script names its units after the first one's URL,
  // and after a name of its own.
  const std::string url = "qnp://s.example:7000/@std/naming.e2d";
  const std::string units = "qnp://s.example:7000/@std/naming.qn";
  fake.replies["meta " + url] = "((meta ([base-unit uri=\"naming.qn\" unit=\"ri\"])))";
  // Three forms: units without a name, units under the other server's URL, and units under a free
  // name. Only the first may take effect, under the URL the script was loaded from.
  fake.replies["data " + units] = "((UnitSystem ([System name=\"ri\" dim=\"l\"] 1 1)) ([UnitSystem name=\"" + theirs +
                                  "\"] ([System name=\"ri\" dim=\"l\"] 1 1)) ([UnitSystem name=\"mine\"]))";
  c_unit second{};
  setup(url, &second);
  ASSERT_NE(second.unit_env, nullptr);
  // In the second script one ri is 1 m, in the first 3927.27 m, so a mix-up would give the other
  // server's coordinates wrong lengths.
  EXPECT_NE(second.unit_env, first.unit_env);
  ASSERT_TRUE(eval_test::in_task([&] {
    EXPECT_EQ(search_uenv_name(eval_test::LStr(theirs.c_str())), first.unit_env);
    EXPECT_EQ(search_uenv_name(eval_test::LStr("mine")), nullptr);
    EXPECT_EQ(search_uenv_name(eval_test::LStr(units.c_str())), second.unit_env);
  }));
  free_c_unit(&first);
  free_c_unit(&second);
}

// The first five rows spell a loopback or unspecified host in different ways: dotted, by name,
// shortened, as IPv6 and as all zeros. The last three are followed, because the base is on an
// ordinary host or the coordinate's own server is on loopback. The scripts of the last two rows
// have different names, so each needs a request of its own.
TEST_F(CoordinateUnit, ALoopbackBaseUnitIsFollowedOnlyFromALoopbackServer) {
  struct Row {
    const char* coordinate;
    const char* base;
    bool followed;
  };
  const Row rows[] = {
      {"qnp://s.example:7000/@std/l1.e2d", "qnp://127.0.0.1:9102/u.qn", false},
      {"qnp://s.example:7000/@std/l2.e2d", "qnp://localhost:9102/u.qn", false},
      {"qnp://s.example:7000/@std/l3.e2d", "qnp://127.1:9102/u.qn", false},
      {"qnp://s.example:7000/@std/l4.e2d", "qnp://[::1]:9102/u.qn", false},
      {"qnp://s.example:7000/@std/l5.e2d", "qnp://0.0.0.0:9102/u.qn", false},
      {"qnp://s.example:7000/@std/l6.e2d", "qnp://s2.example:7000/u.qn", true},
      {"qnp://127.0.0.1:7000/@std/l7.e2d", "qnp://127.0.0.1:9102/u7.qn", true},
      {"qnp://localhost:7000/@std/l8.e2d", "qnp://127.0.0.1:9102/u8.qn", true},
  };
  for (const Row& row : rows) {
    std::string url = row.coordinate;
    fake.replies["meta " + url] = std::string("((meta ([base-unit uri=\"") + row.base + "\" unit=\"ri\"])))";
    // Served for the refused rows too, so a missing environment there means that the script was
    // not asked for, not that it could not be had.
    fake.replies[std::string("data ") + row.base] = "((UnitSystem ([System name=\"ri\" dim=\"l\"] 3927.27 1)))";
    c_unit unit{};
    setup(url, &unit);
    // A refused base unit keeps its URL in the record; only the request and the environment are
    // withheld.
    EXPECT_EQ(ascii(unit.base_url), row.base) << url;
    EXPECT_EQ(fake.requests[std::string("data ") + row.base] > 0, row.followed) << url << " " << row.base;
    EXPECT_EQ(unit.unit_env != nullptr, row.followed) << url;
    free_c_unit(&unit);
  }
}

}  // namespace
