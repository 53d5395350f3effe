// Forms from servers run in the data environment: the pure builtins and
// the current resource's builtins work; files, processes, settings and the
// top environments are out of reach and nothing changes.
#include "tests/lang/eval/qn_eval_support.h"
#include "tests/viewer/resource/registry/registry_fixture.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/sandbox/data_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SandboxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registry_test::start(); }
};

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The printed result of a served form evaluated in the entry's data env.
std::string served(resource_entry* entry, const std::string& text) {
  std::string out = eval_test::run(text, [entry](qnisp_env* env) {
    // The run's own environment is Env1's child: evaluate through Eval in
    // the data env instead, with the form quoted as it arrives.
    set_env(env, eval_test::LStr("data-env"), get_env(data_env_for(entry)));
  });
  return out;
}

TEST_F(SandboxTest, FilesProcessesAndTopEnvironmentsAreUndefined) {
  char dir_template[] = "/tmp/keldar-sandbox-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  std::string victim = dir + "/x";
  std::string written = dir + "/y";
  { std::ofstream(victim) << "keep"; }
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ASSERT_TRUE(eval_test::in_task([&] {
    registry_test::Url url("qnp://h:1/sandbox.pdb");
    resource_entry* entry = new_resource_entry(kResourceVector, url);
    ASSERT_NE(entry, nullptr);
    qn_sexp* before = get_env_symbol(Env0, eval_test::LStr("qv-event"));
    const eval_test::Case rows[] = {
        {"(Eval data-env (quote (Rm \"x\")))", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 Rm))"},
        {"(Eval data-env (quote ([PrintStd file=\"y\"] 1)))", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 [PrintStd file=\"y\"]))"},
        {"(Eval data-env (quote (Sequence Env0 (Define qv-event 1))))", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 Env0))"},
        {"(Eval data-env (quote (Sequence Env1 (Define qv-event 1))))", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 Env1))"},
        {"(Eval data-env (quote (Shell \"true\")))", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 Shell))"},
        {"(Eval data-env (quote (OpenSession)))", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 OpenSession))"},
        {"(Eval data-env (quote (qv-new-resource 3 \"qnp://h:1/z\" \"qnp://h:1/z\" (quote (meta)))))",
         "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 qv-new-resource))"},
        {"(Eval data-env (quote (set If 1)))", "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 set))"},
        // what a data document may use
        {"(Eval data-env (quote (+ 1 (ListLength (List 1 2)))))", "3"},
        {"(Eval data-env (quote (Sequence () (Define v 4) v)))", "4"},
        {"(Eval data-env (quote (meta (anything))))", "0"},
        {"(Eval data-env (quote (Sequence () ([note data=\"n\" fill=\"1\"]) (qv-get-notes))))",
         "(notes (color \"n\" () \"#1\" \"#40000000\"))"},
    };
    for (const eval_test::Case& row : rows) EXPECT_EQ(served(entry, row.text), row.expected) << row.text;
    // A definition of one data form does not reach the next one's env.
    EXPECT_EQ(served(entry, "(Eval data-env (quote v))"), "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 v))");
    EXPECT_EQ(get_env_symbol(Env0, eval_test::LStr("qv-event")), before);
  }));
  EXPECT_TRUE(exists(victim));
  EXPECT_FALSE(exists(written));
  std::remove(victim.c_str());
  ::rmdir(dir.c_str());
}

TEST_F(SandboxTest, DocumentsLoadedThroughQvResourceRunInTheDataEnvironment) {
  ASSERT_TRUE(eval_test::in_task([] {
    registry_test::Url url("qnp://h:1/sandbox-doc.pdb");
    resource_entry* entry = new_resource_entry(kResourceVector, url);
    std::string rid = std::to_string(entry->rid);
    EXPECT_EQ(eval_test::run("([qv-resource rid=\"" + rid + "\" type=\"data\"] (GetCwd))"),
              "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 GetCwd))");
    EXPECT_EQ(eval_test::run("([qv-resource rid=\"" + rid + "\" type=\"data\"] ([note data=\"d\" fill=\"3\"]))"
                             "([qv-resource rid=\"" + rid + "\"] (qv-get-notes))"),
              "()\n(notes (color \"d\" () \"#3\" \"#40000000\"))");
  }));
}

TEST_F(SandboxTest, AServedDocumentThatNeverEndsStopsAtItsBudget) {
  ASSERT_TRUE(eval_test::in_task([] {
    registry_test::Url url("qnp://h:1/sandbox-loop.pdb");
    resource_entry* entry = new_resource_entry(kResourceVector, url);
    std::string rid = std::to_string(entry->rid);
    std::string printed = eval_test::run("([qv-resource rid=\"" + rid + "\" type=\"data\"] (While 1 1))");
    EXPECT_EQ(printed.rfind("%E(L1 \"eval\" 0x80030405 (\"evaluation budget spent\"", 0), 0u) << printed;
    // The failed document is the resource's initial error, and the task
    // evaluates freely again afterwards.
    EXPECT_EQ(entry->initial_status, 2);
    EXPECT_EQ(eval_test::run("(+ 1 2)"), "3");
  }));
}

}  // namespace
