// VTreeView from QN: the Column forms and their errors, the row builtins
// reached through the creator's private environment and __target, the
// errors of bad rows, and the row-edit event as the handler gets it.
#include "tests/toolkit/bindings/bindings_support.h"

#include "toolkit/bindings/vobj_env.h"
#include "toolkit/tree/tree_rows_api.h"
#include "toolkit/tree/tree_view.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bindings_test::number_after;
using bindings_test::run_qn;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Nearly every view in these tests is built on these three columns, and cell lists and results
// follow their order: TEXT holds a string, BOOL a 0 or 1, PERC an integer. Reordering them breaks
// the type checks, the cell errors and the row-edit tests, which address the BOOL cell as column
// 1.
const char* kColumns = "([Column width=\"80\" type=\"TEXT\" title=\"Name\"]) ([Column width=\"30\" type=\"BOOL\"]) "
                       "([Column width=\"60\" type=\"PERC\"])";

// Finds the view through the id printed after "(t" in the creator's result, so it serves only
// views created with the name "t". The cast gives null when the live object is not a VTreeView, so
// callers check before using it.
VTreeView* view_of(const std::string& out) { return dynamic_cast<VTreeView*>(vobj_live(number_after(out, "(t"))); }

// Lists the ids directly under one row in ring order. A parent of 0 means the top level, which
// ring_ids takes as a null node. The buffer holds 16 ids and is then cut to the returned count, so
// keep test trees to at most 16 rows per parent.
std::vector<std::int32_t> children(const VTreeView* view, std::int32_t parent) {
  std::vector<std::int32_t> ids(16);
  int n = view->ring_ids(parent == 0 ? nullptr : view->get_node(parent), ids.data(), 16);
  ids.resize(n);
  return ids;
}

TEST(TreeViewCreator, ColumnsRowsAndGetRowThroughTarget) {
  // The body is a void lambda, so a failing ASSERT inside it leaves only the lambda; the outer
  // ASSERT_TRUE checks what run itself reports.
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    std::string out = run_qn(std::string("([VTreeView name=\"t\" selection=\"multi\"] ") + kColumns +
                                 " (AddRow 1 (List \"one\" 1 40) () ()) (AddRow 2 (List () () 7) 1 ()))",
                             env);
    VTreeView* view = view_of(out);
    ASSERT_NE(view, nullptr) << out;
    // The id is not known in advance, so it is read from the output and put back into the expected
    // text. This pins the rest of the result's shape: one entry with name, id and 0.
    EXPECT_EQ(out, "((t " + std::to_string(number_after(out, "(t")) + " 0))");
    ASSERT_EQ(view->get_n_cols(), 3);
    EXPECT_EQ(view->get_types()[0], 99);
    EXPECT_EQ(view->get_types()[1], 98);
    EXPECT_EQ(view->get_types()[2], 112);
    std::vector<VTreeValue> values;
    ASSERT_TRUE(v_tree_get_row(view, 1, &values).ok());
    EXPECT_EQ(values, (std::vector<VTreeValue>{VTreeValue::string(U"one"), VTreeValue::integer(1), VTreeValue::integer(40)}));
    EXPECT_EQ(children(view, 1), std::vector<std::int32_t>{2});
    // GetRow as the language sees it: TEXT none reads as "", BOOL off as 0.
    run_qn("(Define got ())", env);
    // GetRow is bound only inside the creator, so the row is carried out through set into got,
    // which has to be defined in env beforehand. The List around got in the next call adds the
    // outer pair of parentheses to the expected text.
    out = run_qn(std::string("(VTreeView ") + kColumns + " (AddRow 4 (List () () 3) () ()) (set got (GetRow 4)))", env);
    EXPECT_EQ(run_qn("(List got)", env), "((\"\" 0 3))") << out;
  }));
}

TEST(TreeViewCreator, RowSemanticsTable) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    // Before-row: the parent is taken from the before row.
    std::string out = run_qn(std::string("([VTreeView name=\"t\"] ") + kColumns +
                                 " (AddRow 1 (List \"a\") () ()) (AddRow 2 (List \"b\") 1 ()) (AddRow 3 (List \"c\") () 2))",
                             env);
    VTreeView* view = view_of(out);
    ASSERT_NE(view, nullptr) << out;
    // Row 3 names no parent, only row 2 as its before row. Row 2 sits under row 1, so row 3 lands
    // there too, ahead of it: 3, 2. The top level keeps row 1 alone.
    EXPECT_EQ(children(view, 1), (std::vector<std::int32_t>{3, 2}));
    EXPECT_EQ(children(view, 0), std::vector<std::int32_t>{1});
    // Duplicate ids shadow: the newer row answers.
    out = run_qn(std::string("([VTreeView name=\"t\"] ") + kColumns +
                     " (AddRow 5 (List \"old\") () ()) (AddRow 5 (List \"new\") () ()))",
                 env);
    std::vector<VTreeValue> values;
    ASSERT_TRUE(v_tree_get_row(view_of(out), 5, &values).ok());
    EXPECT_EQ(values[0], VTreeValue::string(U"new"));
    // Removing the only top-level row empties the view, children with it.
    out = run_qn(std::string("([VTreeView name=\"t\"] ") + kColumns +
                     " (AddRow 1 (List \"a\") () ()) (AddRow 2 (List \"b\") 1 ()) (RemoveRow 1))",
                 env);
    EXPECT_EQ(view_of(out)->row_count(), 0) << out;
  }));
}

TEST(TreeViewCreator, ErrorsTable) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    // The prefix leaves the VTreeView form open, so each case has to add the closing parenthesis.
    // It supplies row 1 at the top level and row 2 under it. In the before-row case, row 3 first
    // joins row 2 under row 1; row 4 then asks for parent 1 before row 1, which is itself top
    // level, and is refused.
    const std::string cols = std::string("(VTreeView ") + kColumns + " (AddRow 1 (List \"a\") () ()) (AddRow 2 (List \"b\") 1 ()) ";
    struct Case {
      std::string text;
      // Matched as a substring, letter for letter, so an expected text may stop before the details
      // that follow. For the row builtins, arguments or cells of the wrong type give 0x80030806,
      // while well-typed ids that name no fitting row or view give 0x80040503.
      std::string expected;
    } cases[] = {
        {"(VTreeView ([Column type=\"TEXT\"]))", "\"VTreeView::Column\" 0x80040503\n \"width is not specified\""},
        {"(VTreeView ([Column width=\"3\" type=\"FOO\"]))", "\"VTreeView::Column\" 0x80040503\n \"unknown type\""},
        {"(VTreeView ([Column width=\"3\"]))", "\"VTreeView::Column\" 0x80040503\n \"unknown type\""},
        {cols + "(SetRow 1 (List \"x\" \"on\")))", "\"SetRow\" 0x80030806\n \"type missmatch\""},
        {cols + "(AddRow 3 (List \"x\" 1 ()) () ()))", "\"AddRow\" 0x80030806\n \"type missmatch\""},
        {cols + "(AddRow \"3\" (List \"x\") () ()))", "\"AddRow\" 0x80030806\n \"type missmatch\""},
        {cols + "(AddRow 3 5 () ()))", "\"AddRow\" 0x80030806\n \"type missmatch\""},
        {cols + "(AddRow 3 (List \"x\") \"1\" ()))", "\"AddRow\" 0x80030806\n \"type missmatch\""},
        // A missing parent, and a before row under another parent: -1001.
        {cols + "(AddRow 3 (List \"x\") 9 ()))", "\"AddRow\" 0x80040503\n (\"vobj invalid param\""},
        {cols + "(AddRow 3 (List \"x\") () 2 ) (AddRow 4 (List \"y\") 1 1))", "\"AddRow\" 0x80040503\n (\"vobj invalid param\""},
        {cols + "(GetRow 7))", "\"GetRow\" 0x80040503\n (\"vobj invalid param\""},
        {cols + "(GetRow \"1\"))", "\"GetRow\" 0x80030806"},
        {cols + "(RemoveRow ()))", "\"RemoveRow\" 0x80030806"},
        {cols + "(GetSelectedRows \"x\"))", "\"GetSelectedRows\" 0x80030806"},
        {cols + "(GetSelectedRows 1))", "\"GetSelectedRows\" 0x80040503\n (\"vobj not found\""},
        // The row builtins live only in the creator's environment.
        {"(AddRow 1 (List 5) () ())", "\"eval:undefined symbol\" 3 AddRow"},
    };
    for (const Case& c : cases) {
      std::string out = run_qn(c.text, env);
      // EXPECT lets the loop go on after a mismatch, and the case text in the message tells which
      // entry failed.
      EXPECT_TRUE(has(out, c.expected)) << c.text << "\n" << out;
    }
  }));
}

TEST(TreeViewCreator, SelectedRowsAndTheSelectionOfADestroyedView) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    run_qn("(Define got ())", env);
    std::string second = run_qn(std::string("([VTreeView name=\"t\"] ") + kColumns + ")", env);
    // The selection as GetSelectedRows gives it, then of a destroyed view.
    VTreeView* view = view_of(second);
    ASSERT_NE(view, nullptr);
    auto* selection = new VTreeSelection;
    // count has to equal the length of ids. The view has no rows at all, yet the query below
    // returns 3 and 5: the ids are reported as the event delivered them.
    selection->count = 2;
    selection->ids = new std::int32_t[2]{3, 5};
    VTreeView::select_event(view, selection);
    long id = number_after(second, "(t");
    // The query runs inside a new, unrelated creator because the builtin is bound there; the id
    // argument picks the view whose selection is read.
    std::string out = run_qn(std::string("(VTreeView ") + kColumns + " (set got (GetSelectedRows " + std::to_string(id) + ")))", env);
    EXPECT_EQ(run_qn("(List got)", env), "((3 5))") << out;
    run_qn("(VDestroy " + std::to_string(id) + ")", env);
    out = run_qn(std::string("(VTreeView ") + kColumns + " (set got (GetSelectedRows " + std::to_string(id) + ")))", env);
    // Checks out rather than got, because got still holds (3 5) from the earlier successful query.
    EXPECT_TRUE(has(out, "\"GetSelectedRows\" 0x80040503")) << out;
  }));
}

// A handler is an ordinary function of the program, defined outside the
// creator: the row builtins must still be bound where it runs, and
// __target must name the view the event came from, not the one made last.
TEST(TreeViewCreator, HandlersReachTheRowBuiltinsOfTheirOwnView) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    // on-select passes its id to GetSelectedRows, but GetRow takes no view and depends on
    // __target. Putting both calls in one handler tests both routes to the view.
    run_qn("(Define seen ()) (Define on-select () (Arguments id) (set seen (List (GetSelectedRows id) (GetRow 3))))"
           " (Define edit-rows ()) (Define on-edit () (Arguments id e) (set edit-rows (GetRow 5)))",
           vobj_env);
    std::string first = run_qn(std::string("([VTreeView name=\"t\" selection=\"multi\" select_event_handler=\"on-select\""
                                           " row_edit_event_handler=\"on-edit\"] ") +
                                   kColumns + " (AddRow 3 (List \"three\" 1 30) () () 1) (AddRow 5 (List \"five\" 0 50) () () 1))",
                               env);
    VTreeView* view = view_of(first);
    ASSERT_NE(view, nullptr) << first;
    // A second view: __target in the private environment names it now.
    std::string second = run_qn(std::string("([VTreeView name=\"u\"] ") + kColumns + " (AddRow 3 (List \"other\" 0 1) () ()))", env);
    ASSERT_NE(second.find("(u"), std::string::npos) << second;
    auto* selection = new VTreeSelection;
    selection->count = 2;
    selection->ids = new std::int32_t[2]{3, 5};
    VTreeView::select_event(view, selection);
    // Settling first lets the handler finish before seen is read, without assuming that it runs
    // inside select_event.
    toolkit_qt_test::settle();
    EXPECT_EQ(run_qn("(List seen)", vobj_env), "(((3 5) (\"three\" 1 30)))");
    // Column 1 is the BOOL cell, counted from 0. Row 5 starts with 0 there and the handler's
    // GetRow returns 1, so the edit must be stored before the handler runs.
    VTreeView::row_edit_event(view, view->get_node(5), 1, -1);
    toolkit_qt_test::settle();
    EXPECT_EQ(run_qn("(List edit-rows)", vobj_env), "((\"five\" 1 50))");
    // Outside the handlers the row builtins stay private.
    EXPECT_TRUE(has(run_qn("(GetRow 3)", vobj_env), "GetRow")) << run_qn("(GetRow 3)", vobj_env);
  }));
}

TEST(TreeViewCreator, RowEditEventGivesRowColumnAndValues) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    // The handler runs in the vobj environment: its record lives there.
    run_qn("(Define edit-seen ()) (Define on-row-edit () (Arguments id e) (set edit-seen (List id e)))", vobj_env);
    std::string out = run_qn(std::string("([VTreeView name=\"t\" row_edit_event_handler=\"on-row-edit\"] ") +
                                 kColumns + " (AddRow 7 (List \"seven\" 0 10) () () 1))",
                             env);
    VTreeView* view = view_of(out);
    ASSERT_NE(view, nullptr) << out;
    VTreeView::row_edit_event(view, view->get_node(7), 1, -1);
    toolkit_qt_test::settle();
    long id = number_after(out, "(t");
    // The handler's second argument is a list of row id, column and the whole row after the edit:
    // the BOOL cell went from 0 to 1, while "seven" and 10 are unchanged.
    EXPECT_EQ(run_qn("(List edit-seen)", vobj_env), "((" + std::to_string(id) + " (7 1 (\"seven\" 1 10))))");
  }));
}

}  // namespace
