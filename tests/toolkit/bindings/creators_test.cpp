// The vobj environment and the creators as QN text: entries and their
// order, reuse by refer, the window's parent, status builtins, and bad
// input that must give error values while earlier objects stay valid.
#include "tests/toolkit/bindings/bindings_support.h"

#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/controls/table_view.h"
#include "toolkit/controls/tab_view.h"

#include <gtest/gtest.h>

namespace {

using bindings_test::number_after;
using bindings_test::run_qn;

// A plain substring test, so an expected text can be a fragment of the output. Where extra output
// must not pass unseen, the tests compare the whole text with EXPECT_EQ instead.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first check evaluates vobj in an environment made on Env0, so the name has to be reachable
// from there. The names after it are looked up in vobj_env directly.
TEST(BindingEnv, EveryCreatorIsRegisteredAndVobjNamesTheEnvironment) {
  ASSERT_TRUE(bindings_test::run([] {
    EXPECT_TRUE(has(run_qn("(GetType vobj)", new_env(Env0)), "env"));
    // The lookup proves that a binding exists under the name and calls nothing, so no window or
    // parent is needed here. The name is streamed into the failure text because the loop runs on
    // after a miss.
    for (const char* name : {"VHAlignView", "VVAlignView", "VWindow", "VGroupBox", "VScrollView", "VPushButton",
                             "VCheckBox", "VRadioButton", "VPopupButton", "VHSeparator", "VVSeparator", "VSlider",
                             "VStaticText", "VEditText", "VTableView", "ResizeTable", "VTabView", "VProgressBar",
                             "GetStatus", "SetStatus", "vobjTarget", "vobjWaitSync", "GetObjectID", "VDestroy",
                             "Layout", "Quit", "ReorderChild", "SetInternalSize", "SetRadioGroup", "SetPopupList"})
      EXPECT_NE(find_nearest_binding(vobj_env, to_l_string(std_cm, name)), nullptr) << name;
  }));
}

TEST(BindingEnv, EntriesInOrderAndTheListSoFarIsVisible) {
  ASSERT_TRUE(bindings_test::run([] {
    // Creators look up __parent. This environment has a usable one, while a bare new_env(vobj_env)
    // makes them fail, as the VProgressBar checks further down show.
    qnisp_env* env = bindings_test::inside_window();
    std::string out = run_qn(
        "(VVAlignView ([VPushButton name=\"a\"]) ([VStaticText name=\"b\" descriptor=\"x\"]) "
        "([VStaticText name=\"c\" refer=\"a\"]))", env);
    // The third child names a push button as a static text: refused, with
    // the button's type number; the first two stay made.
    EXPECT_TRUE(has(out, "\"VStaticText\" 0x80040501")) << out;
    EXPECT_TRUE(has(out, "\"invalid referenced object (refer) obj_type = \" 8")) << out;
    out = run_qn("(VVAlignView ([VPushButton name=\"a\"]) ([VStaticText name=\"b\"]))", env);
    // The container has no name attribute, so its entry is listed under id, while the children are
    // listed under their own names.
    long box = number_after(out, "(id");
    // An assertion, because the ids expected below are computed from this number.
    ASSERT_GT(box, 1000) << out;
    // The container takes its id before its children run, and the children take the next ids in
    // order. With box 1005 the result is ((id 1005 0) (a 1006 0) (b 1007 0)). A creator that made
    // a further object in between would break this arithmetic.
    EXPECT_EQ(out, "((id " + std::to_string(box) + " 0) (a " + std::to_string(box + 1) + " 0) (b " +
                       std::to_string(box + 2) + " 0))");
    // While a child runs, the entries of the ones before it are visible.
    out = run_qn("(VVAlignView ([VPushButton name=\"a\"]) (List (List (quote seen) (GetObjectID __object_list (quote a)) 0)))", env);
    // The second child is no creator: it builds the entry list ((seen N 0)) by hand, with N looked
    // up under a in __object_list. Equal numbers show that a's entry was already in the list when
    // this child ran, before the container returned.
    EXPECT_EQ(number_after(out, "(seen"), number_after(out, "(a")) << out;
    // A container with no children: its own entry only.
    out = run_qn("(VHAlignView)", env);
    // The id is taken from the output itself, so this fixes the shape of the result and not a
    // certain number.
    EXPECT_EQ(out, "((id " + std::to_string(number_after(out, "(id")) + " 0))");
  }));
}

TEST(BindingEnv, WindowParentDefaultsAndReuse) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    std::string out = run_qn("(VVAlignView (VWindow))", env);
    // Both the box and the window are unnamed and listed under id. The search text therefore
    // includes the box's complete entry, for example "(id 1005 0) (id", so that the number read is
    // the window's.
    long window = number_after(out, "(id " + std::to_string(number_after(out, "(id")) + " 0) (id");
    ASSERT_GT(window, 0) << out;
    std::string parent = run_qn("([GetStatus flags=\"parent\"] " + std::to_string(window) + ")", env);
    // Although the window is written as a child of the align view, its parent is the main display
    // and not the enclosing box.
    EXPECT_EQ(parent, "(status (parent " + std::to_string(vobj_id_of(VDisplay::main_display)) + "))");
    run_qn("(VDestroy " + std::to_string(window) + ")", env);
    // VObjectStatus names the default attributes of every creator.
    out = run_qn("(Define VObjectStatus (quote [defaults visible=\"0\"]))"
                 "(Define __object_list ([VPushButton name=\"p\"]))"
                 "([GetStatus flags=\"visible,id\" refer=\"p\"])"
                 "([VPushButton refer=\"p\" visible=\"1\"])"
                 "([GetStatus flags=\"visible\" refer=\"p\"])",
                 env);
    // The button was made without a visible attribute, so the 0 comes from the VObjectStatus
    // defaults.
    EXPECT_TRUE(has(out, "(status (visible 0) (id ")) << out;
    // The status that follows nil shows that an attribute written on the form wins over the
    // default: visible is 1 although VObjectStatus still says 0.
    EXPECT_TRUE(has(out, "\n()\n(status (visible 1))")) << out;  // a reused button gives nil
  }));
}

TEST(BindingBuiltins, StatusBuiltinsAndTheirErrors) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    std::string made = run_qn("([VEditText name=\"field\" descriptor=\"hello\"])", env);
    std::string id = std::to_string(number_after(made, "(field"));
    struct Case {
      std::string text;
      std::string expected;
    };
    // The rows share one environment and run in order. The SetStatus row changes the descriptor
    // that the next row reads back, and the refer row needs __object_list to be still unbound, so
    // no earlier row may define it. The unknown flag row uses the missing id 99999 on purpose: the
    // flag error shows that flags are checked before the object is looked up.
    const Case cases[] = {
        {"([GetStatus flags=\"descriptor\"] " + id + ")", "(status (descriptor \"hello\"))"},
        {"([SetStatus descriptor=\"new\"] " + id + ")", "()"},
        {"([GetStatus flags=\"descriptor,id\"] " + id + ")", "(status (descriptor \"new\") (id " + id + "))"},
        {"(GetStatus " + id + ")", "\"GetStatus\" 0x80040504\n \"flags must be specified\""},
        {"([GetStatus flags=\"what\"] 99999)", "\"GetStatus\" 0x80040503\n \"unknown flag\""},
        {"([GetStatus flags=\"id\"] \"x\")", "\"GetStatus\" 0x80030806\n \"type missmatch\""},
        {"([GetStatus flags=\"id\"] 99999)", "(\"vobj not found\""},
        {"(SetStatus \"x\")", "\"SetStatus\" 0x80030806"},
        {"(VDestroy \"x\")", "\"id type missmatch\""},
        {"(VDestroy)", "\"attribute refer or refer.id is required\""},
        {"(VDestroy 99999)", "\"VDestroy\" 0x80040501\n \"id object is not existed\""},
        {"([VPushButton refer=\"nothing\"])", "0x80030705"},  // __object_list unbound
        {"(VSlider)", "(\"vobj invalid param\""},
        {"(GetObjectID 1 (quote x))", "\"GetObjectID\" 0x80030806"},
        {"(VVAlignView 5)", "(\"type missmatch\" 5)"},
        {"([VTableView rows=\"1\" cols=\"1\"] (TR (TD (VStaticText)) (TD (VStaticText))))", "\"too many TD\""},
        {"([VTableView rows=\"1\" cols=\"1\"] (TR (TD (VStaticText))) (TR))", "\"too many TR\""},
        {"([VTableView rows=\"1\" cols=\"1\"] (X))", "\"TR is expected\""},
        {"(VTabView (VPage))", "\"VTabPage is expected\""},
        {"(ResizeTable 1 2 \"x\")", "\"ResizeTable\" 0x80030806"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the message shows both the form and
    // its result.
    for (const Case& c : cases) {
      std::string out = run_qn(c.text, env);
      EXPECT_TRUE(has(out, c.expected)) << c.text << "\n gave " << out;
    }
    // A malformed object list is script data: passed over, never a stop.
    std::string bad = run_qn("(Define __object_list (List 7 (List \"s\" 2) (List (quote p) \"x\" 0)))"
                             "([VPushButton refer=\"p\"])", env);
    // The last entry has the right name p but a string where the id belongs. It must count as no
    // match, so the error is about the missing object and not about a type.
    EXPECT_TRUE(has(bad, "vobj not found")) << bad;
    // The list is bound from C++ this time: a bare number, a list with no id, then a valid entry
    // for the text field made at the start. The valid one comes last so that the lookup has to get
    // past both bad ones.
    set_env(env, to_l_string(std_cm, "__object_list"),
            List(get_integer(7, nullptr), List(n_get_string("s"), kListEnd),
                 List(n_get_symbol("field"), get_integer(std::stol(id), nullptr), get_integer(0, nullptr), kListEnd),
                 kListEnd));
    EXPECT_EQ(get_object_from_name(env, to_l_string(std_cm, "field")), vobj_live(std::stol(id)));
    // A name that matches nothing makes the lookup go through the bad entries to the end of the
    // list, and the answer is a null pointer.
    EXPECT_EQ(get_object_from_name(env, to_l_string(std_cm, "zz")), nullptr);
    // A picture that is not there: no drawing area is made.
    std::string draw = run_qn("([VDraw image=\"file:/no/such/picture.jpg\"])", env);
    EXPECT_TRUE(has(draw, "\"VDraw\" 0x80040503")) << draw;
    EXPECT_TRUE(has(draw, "vobj invalid param")) << draw;
    // VDestroy of an id no longer live.
    run_qn("(VDestroy " + id + ")", env);
    // The id was valid until the call just above. A second destroy and a status change must both
    // give an error for it, each in its own words.
    EXPECT_TRUE(has(run_qn("(VDestroy " + id + ")", env), "id object is not existed"));
    EXPECT_TRUE(has(run_qn("([SetStatus visible=\"1\"] " + id + ")", env), "vobj not found"));
  }));
}

TEST(BindingBuiltins, WaitSyncChecksItsListAndTargetAndReturnsOnceObjectsAreStable) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    std::string made = run_qn("(Define __object_list ([VEditText name=\"field\"]))", env);
    const std::string id = std::to_string(number_after(made, "(field"));
    struct Case {
      std::string text;
      std::string expected;
    };
    // Without arguments the builtin works from __object_list, which the first row takes from the
    // Define above. The last two rows bind bad lists over it, so rows that need the good list or
    // the name "field" must stand before them. The number in the message tells the two faults
    // apart: 1 for an entry that is not a list, 2 for a list with the wrong contents.
    const Case cases[] = {
        // Objects with nothing pending release the wait at once.
        {"(vobjWaitSync)", "()"},
        {"(vobjWaitSync " + id + ")", "()"},
        {"([vobjWaitSync type=\"cancel\"] \"field\")", "()"},
        {"(vobjWaitSync 99999)", "()"},  // not found: skipped
        {"(vobjWaitSync 1.5)", "\"vobjStable\" 0x80040503\n \"id\""},
        {"(Define __object_list (List 7)) (vobjWaitSync)", "\"vobjStable\" 0x80040503\n \"__object_list(1)\""},
        {"(Define __object_list (List (List \"s\" \"x\"))) (vobjWaitSync)",
         "\"vobjStable\" 0x80040503\n \"__object_list(2)\""},
    };
    for (const Case& c : cases) {
      std::string out = run_qn(c.text, env);
      EXPECT_TRUE(has(out, c.expected)) << c.text << "\n gave " << out;
    }
    // A hidden object's visibility and id, read back live.
    std::string hidden = run_qn("([VStaticText name=\"quiet\" visible=\"0\"])", env);
    const std::string quiet = std::to_string(number_after(hidden, "(quiet"));
    // Compared whole, so the answer must hold the two asked fields, in the order of the flags, and
    // nothing else.
    EXPECT_EQ(run_qn("([GetStatus flags=\"visible,id\"] " + quiet + ")", env),
              "(status (visible 0) (id " + quiet + "))");
  }));
}

TEST(BindingCreators, TableTabsPopupAndPushButtonCases) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    std::string out = run_qn(
        "([VTableView name=\"t\" rows=\"2\" cols=\"2\"]"
        " (TR ([TD rowspan=\"2\"] ([VPushButton name=\"tall\"])) (TD ([VStaticText name=\"a\"])))"
        " (TR (TD ([VStaticText name=\"b\"]))))", env);
    // "(t" is also the beginning of "(tall", so this search relies on the table's own entry coming
    // before those of its cells.
    auto* table = dynamic_cast<VTableView*>(vobj_live(number_after(out, "(t")));
    ASSERT_NE(table, nullptr) << out;
    // Start values that no real place has, so an output left unwritten would show up in the
    // checks.
    short row = -1, col = -1, rowspan = -1, colspan = -1;
    ASSERT_EQ(table->get_child_place(vobj_live(number_after(out, "(b")), &row, &col, &rowspan, &colspan), 1);
    EXPECT_EQ(row, 1);
    // In row 0 the tall cell takes column 0 and a takes column 1. With rowspan 2 the tall cell
    // also covers row 1, column 0, so the single TD of the second TR moves on to column 1.
    EXPECT_EQ(col, 1);  // column 0 is the tall cell's
    ASSERT_EQ(table->get_child_place(vobj_live(number_after(out, "(tall")), &row, &col, &rowspan, &colspan), 1);
    EXPECT_EQ(rowspan, 2);
    out = run_qn("(Define title \"Second\")"
                 "([VTabView name=\"tabs\"] ([VTabPage label=\"First\"] ([VStaticText name=\"p0\"]))"
                 " ([VTabPage label=\"^title\"] ([VStaticText name=\"p1\"])) (VTabPage))", env);
    EXPECT_TRUE(has(out, "((tabs ")) << out;
    // Entries made inside the pages are joined into the tab view's own list, in page order.
    EXPECT_LT(out.find("(p0 "), out.find("(p1 ")) << out;
    auto* tabs = dynamic_cast<VTabView*>(vobj_live(number_after(out, "(tabs")));
    ASSERT_NE(tabs, nullptr);
    // The third page has neither label nor child and adds no entry, but it still counts as a page.
    EXPECT_EQ(tabs->count(), 3);
    out = run_qn("(Define __object_list ([VPopupButton name=\"pop\" VALUE=\"3\"] (List \"a\" 3 1.5)))"
                 "([VPopupButton flags=\"value,Arguments\" refer=\"pop\"])", env);
    // The items "a", 3 and 1.5 are held as text. VALUE "3" is matched against that text and picks
    // the second item, which is index 1 counted from 0. The answer gives the index, the items and
    // then the chosen text.
    EXPECT_TRUE(has(out, "(status (value 1) \"Argumnets\" (\"a\" \"3\" \"1.500000\") \"3\")")) << out;
    out = run_qn("(Define __object_list ([VPushButton name=\"b\" default_button=\"1\"]))"
                 "([VPushButton refer=\"b\" cancel_button=\"1\"])"
                 "([GetStatus flags=\"attr\" refer=\"b\"])", env);
    // The reusing form sets one more attribute bit and must keep the one set at creation; 3 is
    // both together. The nil result of that form may print as () or as an empty line.
    EXPECT_TRUE(has(out, "\n()\n(status (attr 3))") || has(out, "\n\n(status (attr 3))")) << out;
    // A fresh environment without a parent window, so the string bound here is what the creator
    // finds. The next check takes another new one, where this binding does not exist.
    out = run_qn("(Define __parent \"x\") (VProgressBar)", new_env(vobj_env));
    EXPECT_TRUE(has(out, "vobj invalid parent")) << out;
    out = run_qn("(VProgressBar)", new_env(vobj_env));
    EXPECT_TRUE(has(out, "__parent")) << out;  // unbound: the evaluation error as it is
    out = run_qn("([VProgressBar name=\"bar\" value=\"50\"])", env);
    EXPECT_TRUE(has(run_qn("([GetStatus flags=\"value\"] " + std::to_string(number_after(out, "(bar")) + ")", env),
                    "(status (value 50))"));
  }));
}

// Nested too deep for the evaluator, and very many children: error values
// or results, never a crash, and what was made before stays listed.
TEST(BindingBadInput, DeepNestingAndManyChildren) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("bad input");
    qnisp_env* env = bindings_test::inside_window();
    qn_sexp* form = List(n_get_symbol("VStaticText"), kListEnd);
    // Built from the inside out as heap lists, so the depth reaches the evaluator without passing
    // through the text reader.
    for (int i = 0; i < 10000; ++i) form = List(n_get_symbol("VVAlignView"), form, kListEnd);
    qn_sexp* deep = eval(env, form);
    ASSERT_EQ(get_type(deep), SEXP_ERROR);
    // The error names the creator, whose nested call was cut off, and arrives as an ordinary
    // value.
    EXPECT_EQ(vobj_bytes(as_error(deep)->function_name), "VVAlignView");
    // 100,000 children that each give an entry of their own.
    qn_sexp* entry = List(n_get_symbol("quote"), List(List(n_get_symbol("x"), get_integer(1, nullptr),
                                                           get_integer(0, nullptr), kListEnd), kListEnd), kListEnd);
    qn_sexp* children = nullptr;
    // The same quoted form is used for all children, so evaluating them makes no objects and gives
    // the one list ((x 1 0)) again and again. Joining the results by relinking its cells in place
    // would corrupt the outcome.
    for (int i = 0; i < 100000; ++i) children = cons(entry, children);
    qn_sexp* wide = eval(env, cons(n_get_symbol("VVAlignView"), children));
    ASSERT_EQ(get_type(wide), SEXP_PAIR);
    // 100,000 child entries plus the container's own.
    EXPECT_EQ(list_length(wide), 100001);
    // Element 0 is the container's entry and element 1 of that is its id, which must still lead to
    // a live object.
    VObject* box = vobj_live(as_integer(get_el(get_el(wide, 0), 1))->value);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->alive());
  }));
}

}  // namespace
