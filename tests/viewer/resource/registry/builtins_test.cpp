// The resource builtins as QN text: creation and its refusals, the status
// header in its order, look-ups, bibliographies with inheritance and the
// "err" namespace, notes, special environments and raw bodies.
#include "tests/lang/eval/qn_eval_support.h"
#include "tests/viewer/resource/registry/registry_fixture.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/registry/registry.h"

#include <gtest/gtest.h>

namespace {

// Runs QN source through the resource builtins and compares the printed value of its last form
// with an expected text. expect_last puts the helper definitions in front of the source, evaluates
// it inside a task and keeps the last printed line. A few tests go beneath the text and look at
// entry flags or install a special environment from C++. The registry is started once for the
// suite and nothing here clears it between cases, so a URL may be reused only where meeting the
// existing entry is intended or harmless.
class ResourceBuiltinsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registry_test::start(); }
};

// Each case makes its own resources under its own URLs (qnp://h:1/<name>).
const char kNew[] =
    "(Define new (Lambda () (Arguments type name meta)"
    " (qv-new-resource type (ComposeURL \"qnp://h:1/\" name) (ComposeURL \"qnp://h:1/\" \"data.qn\") meta)))"
    "(Define status (Lambda () (Arguments r) (Eval (CurrentEnvironment) (quote ([qv-status rid=\"$r\"])))))"
    "(Define in (Lambda () (Arguments r form) (Eval (CurrentEnvironment) (quote ([qv-resource rid=\"$r\"] ($ form))))))"
    "";

std::string with_helpers(const std::string& text) { return std::string(kNew) + text; }

// Drops what the helper definitions printed: "a\nb" gives "b", and output without a newline is
// returned whole.
std::string last_line(const std::string& printed) {
  std::size_t at = printed.rfind('\n');
  return at == std::string::npos ? printed : printed.substr(at + 1);
}

// A failed ASSERT here leaves only this helper, so a loop over rows goes on to the next row. text
// is streamed into the message to tell which row failed. The lambda borrows both strings, which
// relies on in_task returning only after the body has run.
void expect_last(const std::string& text, const std::string& expected) {
  ASSERT_TRUE(eval_test::in_task([&] { EXPECT_EQ(last_line(eval_test::run(with_helpers(text))), expected) << text; }));
}

// The bounds pin the rid to its type: 196607 is 0x2ffff and 262144 is 0x40000, so a type 3 rid
// lies from 0x30000 to 0x3ffff. The second call passes another mr and must still answer the same
// rid.
TEST_F(ResourceBuiltinsTest, CreationAnswersTheRidAndASecondCallKeepsIt) {
  expect_last(
      "(Define r (new 3 \"a.pdb\" (quote (meta (mr ((0 0) (10 10)))))))"
      "(List (Equ r (qv-get-resource \"qnp://h:1/a.pdb\"))"
      " (Equ r (new 3 \"a.pdb\" (quote (meta (mr ((0 0) (5 5)))))))"
      " (Equ r ([qv-get-resource by=\"target\"] \"qnp://h:1/data.qn\")) (Gt r 196607) (Lt r 262144))",
      "(1 1 1 1 1)");
}

TEST_F(ResourceBuiltinsTest, RefusalsOfQvNewResource) {
  // Results are compared character for character, "missmatch" and "3nd" included, so a change of
  // wording in the builtin must be made here too. In the status list, counted from 0, element 3 is
  // the target-URI and element 4 the initial-status. The lo2 row reads both to show that a refused
  // loopback target leaves an entry with an empty target and an error status.
  const eval_test::Case rows[] = {
      // a type outside 1 to 4
      {"(new 0 \"t0.pdb\" (quote (meta (mr ((0 0) (1 1))))))",
       "%E(L1 \"qv-new-resource\" 0x80040503 (\"invalid parameter of the\" \"type (1st)\" \"argument\"))"},
      {"(new 5 \"t5.pdb\" (quote (meta (mr ((0 0) (1 1))))))",
       "%E(L1 \"qv-new-resource\" 0x80040503 (\"invalid parameter of the\" \"type (1st)\" \"argument\"))"},
      // argument types, in order
      {"(qv-new-resource \"3\" \"qnp://h:1/x\" \"qnp://h:1/y\" (quote (meta)))",
       "%E(L1 \"qv-new-resource\" 0x80030806 (\"type missmatch of the\" \"1st\" \"argument\"))"},
      {"(qv-new-resource 3 \"qnp://h:1/x\" 4 (quote (meta)))",
       "%E(L1 \"qv-new-resource\" 0x80030806 (\"type missmatch of the\" \"3nd\" \"argument\"))"},
      {"(qv-new-resource 3 \"qnp://h:1/x\" \"qnp://h:1/y\" ())",
       "%E(L1 \"qv-new-resource\" 0x80030806 (\"type missmatch of the\" \"4th\" \"argument\"))"},
      {"(qv-new-resource 3 \"no-scheme\" \"qnp://h:1/y\" (quote (meta)))",
       "%E(L1 \"qv-new-resource\" 0x80040503 (\"invalid parameter of the\" \"entry URL(2nd)\" \"argument\"))"},
      // a target without scheme is also the new entry's initial error
      {"(qv-new-resource 3 \"qnp://h:1/t3.pdb\" \"no-scheme\" (quote (meta)))"
       "(GetElement (GetElement (GetElement (GetElement (status (qv-get-resource \"qnp://h:1/t3.pdb\")) 4) 2) 6) 1)",
       "^\"target URL (3rd)\""},
      // a remote resource's target on loopback is not taken
      {"(qv-new-resource 3 \"qnp://h:1/lo.pdb\" \"qnp://127.0.0.1:1/control\" (quote (meta (mr ((0 0) (1 1))))))",
       "%E(L1 \"qv-new-resource\" 0x80040503 (\"invalid parameter of the\" \"target URL (3rd)\" \"argument\""
       " \"a loopback target of a remote resource\"))"},
      {"(qv-new-resource 3 \"qnp://h:1/lo2.pdb\" \"qnp://localhost:1/control\" (quote (meta (mr ((0 0) (1 1))))))"
       "(List (GetElement (GetElement (status (qv-get-resource \"qnp://h:1/lo2.pdb\")) 3) 1)"
       " (GetElement (GetElement (status (qv-get-resource \"qnp://h:1/lo2.pdb\")) 4) 1))",
       "(\"\" \"error\")"},
      // a loopback resource may name a loopback target
      {"(Equ (qv-new-resource 3 \"qnp://127.0.0.1:9/lo3.pdb\" \"qnp://127.0.0.1:9/lo3.qn\""
       " (quote (meta (mr ((0 0) (1 1)))))) ([qv-get-resource by=\"target\"] \"qnp://127.0.0.1:9/lo3.qn\"))",
       "1"},
      {"([qv-new-resource state=\"other\"] 3 \"qnp://h:1/x\" \"qnp://h:1/y\" (quote (meta)))",
       "%E(L1 \"qv-new-resource\" 0x80040503 (\"invalid parameter of the\" \"attribute state\" \"argument\"))"},
  };
  for (const eval_test::Case& row : rows) expect_last(row.text, row.expected);
}

// The refusal is kept in e so that the run goes on to the checks. A rid below 262144 is still of
// type 3, since 4 x 65536 is the first value past that range, and "idle" shows that the refusal
// was not recorded as the entry's own error. The second text makes the refused call the last form,
// so its error is what gets printed.
TEST_F(ResourceBuiltinsTest, AnotherTypeForAnExistingEntryIsRefusedAndChangesNothing) {
  expect_last(
      "(Define r (new 3 \"typed.pdb\" (quote (meta (mr ((0 0) (10 10)))))))"
      "(Define e (new 4 \"typed.pdb\" (quote (meta (mr ((0 0) (1 1)))))))"
      "(List (Equ r (qv-get-resource \"qnp://h:1/typed.pdb\")) (Lt r 262144)"
      " (in r (quote (GetElement (GetElement (qv-status) 4) 1))))",
      "(1 1 \"idle\")");
  expect_last("(new 1 \"typed2.pdb\" (quote (meta (mr ((0 0) (1 1))))))"
              "(new 3 \"typed2.pdb\" (quote (meta (mr ((0 0) (1 1))))))",
              "%E(L1 \"qv-new-resource\" 0x80040503 (\"invalid parameter of the\" \"type (1st)\" \"argument\"))");
}

TEST_F(ResourceBuiltinsTest, CreationOutsideTheLoaderEndsTheLoadAndWakes) {
  ASSERT_TRUE(eval_test::in_task([] {
    // The printed results are ignored; the outcome is read from the entries themselves, found
    // again by entry URL.
    eval_test::run(with_helpers("(new 3 \"flags.pdb\" (quote (meta (mr ((0 0) (1 1))))))"
                                "(new 1 \"flags.crd\" (quote (meta ([file type=\"2d;pitagolas\"]) ([file type=\"e2d\"]) (mr ((0 0) (1 1))) (v (resolution 1 100))))))"));
    registry_test::Url vector_url("qnp://h:1/flags.pdb");
    registry_test::Url coordinate_url("qnp://h:1/flags.crd");
    resource_entry* vector = search_resource_by_entry(vector_url);
    resource_entry* coordinate = search_resource_by_entry(coordinate_url);
    ASSERT_NE(vector, nullptr);
    ASSERT_NE(coordinate, nullptr);
    // A vector needs no extension load; a coordinate still has its
    // children index to load.
    EXPECT_EQ(vector->flags, kEntryIndicateOn | kEntryLoadEnded | kEntryExtensionDone);
    // Flags are compared whole, not masked, so a bit left over from an unfinished load would fail
    // as well. The two types also start differently: indicate is on for the vector and auto for
    // the coordinate.
    EXPECT_EQ(coordinate->flags, kEntryIndicateAuto | kEntryLoadEnded);
  }));
}

// CutOut starts at element 2 to skip the head and the rid, which varies from run to run, and 99
// simply lies past the end. The second text checks those two skipped elements. The last two
// separate a rid of 0, an invalid attribute, from 0x3ffff, which is a possible rid with no entry
// behind it; both errors print as the tail of the status pair.
TEST_F(ResourceBuiltinsTest, StatusHeaderInItsOrder) {
  expect_last("(Define r (new 3 \"st.pdb\" (quote (meta (mr ((0 0) (10 10))) (modify 7)))))"
              "(CutOut (status r) 2 99)",
              "((entry-URI \"qnp://h:1/st.pdb\") (target-URI \"qnp://h:1/data.qn\") (initial-status \"idle\")"
              " (incremental-status \"idle\") (indicate \"on\") (meta (mr ((0 0) (10 10))) (modify 7)))");
  expect_last("(Define r (new 3 \"st.pdb\" (quote (meta (mr ((0 0) (10 10)))))))"
              "(List (GetElement (status r) 0) (Equ (GetElement (GetElement (status r) 1) 1) r))",
              "(status 1)");
  expect_last("([qv-status rid=\"0\"])",
              "(status.%E(L1 \"qv-status\" 0x80040503 (\"invalid parameter\" \"attribute\\\"rid\\\"\")))");
  expect_last("([qv-status rid=\"0x3ffff\"])",
              "(status.%E(L1 \"qv-status\" 0x80040503 (\"invalid resource id\")))");
}

// The failed call answers the error, yet the entry exists afterwards and can be looked up by its
// URL. A string that is itself the result prints with a leading ^, while inside a list it prints
// without one.
TEST_F(ResourceBuiltinsTest, MetaWithoutMrLeavesTheEntryInError) {
  expect_last("(new 3 \"nomr.pdb\" (quote (meta (modify 1))))",
              "%E(L1 \"qv-new-resource\" 0x80030907 (\"mr tag element is required\"))");
  expect_last("(new 3 \"nomr2.pdb\" (quote (meta (modify 1))))"
              "(GetElement (GetElement (status (qv-get-resource \"qnp://h:1/nomr2.pdb\")) 4) 1)",
              "^\"error\"");
}

TEST_F(ResourceBuiltinsTest, BibInheritanceAndTheErrNamespace) {
  // The bib element binds prefix a to "U", and what sits inside the inheritance element belongs to
  // level 1. Prefix b is bound nowhere, so its element must be found under "err" and not under
  // "b".
  const std::string make =
      "(Define r (new 3 \"bib.pdb\" (quote (meta (mr ((0 0) (1 1)))"
      " ([bib xmlns:a=\"U\"] ([a:title data=\"T\"]) ([inheritance no=\"1\"] ([a:title data=\"P\"]))"
      " ([b:x data=\"E\" type=\"t2\"]) (plain))))))";
  // A found record prints as namespace, level, name, type and data. Without a type attribute the
  // type is "text", and without data the last field is empty. The level must be an integer: the
  // string "0" is a type mismatch, not level 0.
  const eval_test::Case rows[] = {
      {"(in r (quote (qv-get-bib \"U\" 0 \"title\")))", "((\"U\" 0 \"title\" \"text\" \"T\"))"},
      {"(in r (quote (qv-get-bib \"U\" 1 \"title\")))", "((\"U\" 1 \"title\" \"text\" \"P\"))"},
      // any level: in reverse list order (level 1 after level 0 in the list)
      {"(in r (quote (qv-get-bib \"U\" -1 \"title\")))",
       "((\"U\" 1 \"title\" \"text\" \"P\") (\"U\" 0 \"title\" \"text\" \"T\"))"},
      // an undeclared prefix
      {"(in r (quote (qv-get-bib \"err\" 0 \"x\")))", "((\"err\" 0 \"x\" \"t2\" \"E\"))"},
      {"(in r (quote (qv-get-bib \"b\" 0 \"x\")))", "()"},
      // the inheritance element is recorded itself, without namespace
      {"(in r (quote (qv-get-bib \"\" 0 \"inheritance\")))", "((\"\" 0 \"inheritance\" \"text\" \"\"))"},
      {"(in r (quote (qv-get-bib \"\" 0 \"plain\")))", "((\"\" 0 \"plain\" \"text\" \"\"))"},
      {"(in r (quote (qv-get-bib \"U\" \"0\" \"title\")))", "%E(L1 \"qv-get-bib\" 0x80030806 (\"type missmatch\"))"},
  };
  // make runs again for each row on the same URL. Since an accepted meta starts the list afresh,
  // records do not pile up from row to row.
  for (const eval_test::Case& row : rows) expect_last(make + row.text, row.expected);
  // A meta accepted again starts a new bib list.
  expect_last(make + "(new 3 \"bib.pdb\" (quote (meta (mr ((0 0) (1 1))))))"
                     "(in r (quote (qv-get-bib \"U\" -1 \"title\")))",
              "()");
}

TEST_F(ResourceBuiltinsTest, Notes) {
  int serial = 0;
  // A colour note prints its fill before its line, and whichever is missing becomes #40000000. A
  // 0x prefix is dropped, so 0x10 prints as #10. The second row shows two notes that are not kept:
  // one without data, and one with data but no colour or image.
  const eval_test::Case rows[] = {
      {"(in r (quote ([note data=\"d\" line=\"ff0000\"])))(in r (quote (qv-get-notes)))",
       "(notes (color \"d\" () \"#40000000\" \"#ff0000\"))"},
      {"(in r (quote ([note fill=\"1\"])))(in r (quote ([note data=\"x\"])))(in r (quote (qv-get-notes)))", "()"},
      // images first, each group oldest first
      {"(in r (quote ([note data=\"c1\" fill=\"ff\"])))(in r (quote ([note data=\"i1\" img=\"p.png\" url=\"u\"])))"
       "(in r (quote ([note data=\"c2\" fill=\"0x10\" line=\"2\"])))(in r (quote (qv-get-notes)))",
       "(notes (image \"i1\" \"u\" \"p.png\") (color \"c1\" () \"#ff\" \"#40000000\") (color \"c2\" () \"#10\" \"#2\"))"},
  };
  for (const eval_test::Case& row : rows) {
    // A fresh URL for each row, notes1.pdb, notes2.pdb and so on, because notes from an earlier
    // row would otherwise show up in the next list.
    std::string make = "(Define r (new 3 \"notes" + std::to_string(++serial) + ".pdb\" (quote (meta (mr ((0 0) (1 1)))))))";
    expect_last(make + row.text, row.expected);
  }
}

TEST_F(ResourceBuiltinsTest, QvResourceIds) {
  ASSERT_TRUE(eval_test::in_task([] {
    // The environment has no parent and binds only "which", so getting "hide-status" back shows
    // that the body for id 3 ran in this environment.
    qnisp_env* hide = new_env(nullptr);
    set_env(hide, eval_test::LStr("which"), n_get_string("hide-status"));
    set_qv_sp_resource(3, hide);
    const eval_test::Case rows[] = {
        {"([qv-resource rid=\"3\"] which)", "^\"hide-status\""},
        {"([qv-resource rid=\"8\"] 1)", "%E(L1 \"qv-resource\" 0x8004070e (\"undefined resource\"))"},
        {"([qv-resource rid=\"0\"] 1)", "%E(L1 \"qv-resource\" 0x8004070e (\"undefined resource\"))"},
        {"([qv-resource rid=\"0x3ffff\"] 1)", "%E(L1 \"qv-resource\" 0x8004070e (\"undefined resource\"))"},
        // the body stops at the first error
        {"(Define r (new 3 \"q.pdb\" (quote (meta (mr ((0 0) (1 1)))))))"
         "(in r (quote (Sequence () (undefined-here) 2)))",
         "%E(L1 \"eval(symbol)\" 0x80030705 (\"eval:undefined symbol\" 3 undefined-here))"},
    };
    // Runs the text directly instead of through expect_last, because the whole test body is
    // already inside a task.
    for (const eval_test::Case& row : rows)
      EXPECT_EQ(last_line(eval_test::run(with_helpers(row.text))), row.expected) << row.text;
    // The id 3 slot outlives this test, so it is emptied again before the task ends.
    set_qv_sp_resource(3, nullptr);
  }));
}

// The fills 1 and 2 mark which note is which. If the inner body left b as the current resource,
// "outer" would be listed under b and a would have no notes.
TEST_F(ResourceBuiltinsTest, RawBodiesKeepTheirOwnResource) {
  // A raw body of one resource runs a raw body of another inside it; the
  // note after the inner body still goes to the outer resource.
  expect_last("(Define a (new 3 \"raw-a.pdb\" (quote (meta (mr ((0 0) (1 1)))))))"
              "(Define b (new 3 \"raw-b.pdb\" (quote (meta (mr ((0 0) (1 1)))))))"
              "(Eval (CurrentEnvironment) (quote ([qv-resource rid=\"$a\" type=\"raw\"]"
              " ([qv-resource rid=\"$b\" type=\"raw\"] ([note data=\"inner\" fill=\"1\"]))"
              " ([note data=\"outer\" fill=\"2\"]))))"
              "(List (in a (quote (qv-get-notes))) (in b (quote (qv-get-notes))))",
              "((notes (color \"outer\" () \"#2\" \"#40000000\")) (notes (color \"inner\" () \"#1\" \"#40000000\")))");
}

}  // namespace
