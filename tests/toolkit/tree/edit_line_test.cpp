// The edit line: its three layouts, the refused kinds and direction, Add
// and Delete with the row ids they leave, Browse through the chooser, and
// its status record.
#include "tests/toolkit/tree/tree_support.h"

#include "toolkit/controls/button.h"
#include "toolkit/controls/edit_text.h"
#include "toolkit/tree/edit_line.h"
#include "toolkit/tree/edit_line_attrs.h"
#include "toolkit/views/align_view.h"

#include <QAbstractButton>
#include <QItemSelectionModel>
#include <QLineEdit>

namespace {

using toolkit_qt_test::new_window;

// The composite lock is made at the toolkit's start.
bool run(const std::function<void()>& body) {
  return toolkit_qt_test::run([&] {
    // The lock is made once for the process: the null check lets the tests run alone, in any
    // order, or one after another without making it twice. It comes before the body because the
    // body creates composites.
    if (VMacro_lock == nullptr) init_VMacro();
    body();
  });
}
using toolkit_qt_test::settle;
using toolkit_qt_test::wait_until;

// Builds an edit line straight from a status record. The optional error receives what creation
// reported, which is how the refusal test below reads its codes; the other tests leave it out.
VqnEditLine* new_line(VObject* parent, std::uint16_t kinds, std::uint16_t direction, std::vector<std::u32string> items,
                      VExError* error = nullptr) {
  VqnEditLineStatus st;
  st.kinds = kinds;
  st.direction = direction;
  st.items = std::move(items);
  // The flags say which fields of the record count. A direction of 0 leaves kQnelFlagDirection
  // out, so the line falls back to its default direction instead of reading 0 as one. The items
  // are flagged even when the list is empty.
  VqnEditLineArg arg{&st, kQnelFlagKinds | kQnelFlagItems | (direction != 0 ? kQnelFlagDirection : 0u)};
  return static_cast<VqnEditLine*>(
      toolkit_qt_test::create(&VqnEditLine::internal_new, VT_QN_EDIT_LINE, parent, &arg, VSF_PARENT, nullptr, error));
}

// Reads the lines back through the public status call, not from the list pane, so it works for
// edit-only lines as well. It expects code 0 and therefore fits only a line that has not been
// destroyed.
std::vector<std::u32string> items_of(VqnEditLine* line) {
  VqnEditLineStatus out;
  EXPECT_EQ(line->get_qnel_status(&out, kQnelFlagItems).code, 0);
  return out.items;
}

// Each refusal is checked twice: by the error code that creation gives, and by the parent's child
// list, which must not hold the refused line.
TEST(ToolkitEditLine, TheKindsAndDirectionsWithoutALayoutAreRefused) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VObject* column = toolkit_qt_test::create(&VVAlignView::internal_new, VT_VALIGN_VIEW, w);
    struct Case {
      std::uint16_t kinds, direction;
      VError code;
    };
    // A code of 0 marks a combination that must be accepted. The same kinds can fall on either
    // side: edit with tree is refused in the default direction but accepted as horizontal right to
    // left.
    const Case cases[] = {
        {kQnelEdit | kQnelTree, 0, VERR_NOT_SUPPORTED},  // the default direction (2)
        {kQnelEdit | kQnelFile, 0, VERR_NOT_SUPPORTED},
        {kQnelTree, kQnelHorizontalL2R, VERR_INVALID_MODE},
        {kQnelFile, kQnelHorizontalL2R, VERR_NOT_SUPPORTED},
        {kQnelEdit | kQnelTree | kQnelFile, kQnelHorizontalL2R, VERR_NOT_SUPPORTED},
        {kQnelEdit | kQnelTree, kQnelHorizontalR2L, 0},
        {kQnelEdit | kQnelFile, kQnelHorizontalL2R, 0},
    };
    for (const Case& c : cases) {
      VExError error;
      VqnEditLine* line = new_line(column, c.kinds, c.direction, {}, &error);
      EXPECT_EQ(error.code, c.code) << c.kinds << " " << c.direction;
      bool kept = false;
      // The list is searched by comparing pointers only, so nothing is read through the pointer of
      // a refused line. An accepted line must be found here and a refused one must not.
      for (VObjectList* l = column->children; l != nullptr; l = l->next) kept |= l->object == line;
      EXPECT_EQ(kept, c.code == 0) << c.kinds << " " << c.direction;
    }
    w->destroy();
  }));
}

// With no list to hold further rows, only the first of the given lines survives: "a" and "b" go
// in, and reading the items back gives "a" alone.
TEST(ToolkitEditLine, AnEditOnlyLineShowsItsFirstLine) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VqnEditLine* line = new_line(w, kQnelEdit, 0, {U"a", U"b"});
    ASSERT_NE(line->edit_field(), nullptr);
    EXPECT_EQ(line->list(), nullptr);
    EXPECT_EQ(line->add_button(), nullptr);
    EXPECT_EQ(line->edit_field()->field()->text(), "a");
    EXPECT_EQ(items_of(line), std::vector<std::u32string>{U"a"});
    w->destroy();
  }));
}

TEST(ToolkitEditLine, AddingAfterDeletingRow1OfThreeGivesId3AndTheItemsRead0_2_3) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VqnEditLine* line = new_line(w, kQnelEdit | kQnelTree, kQnelHorizontalL2R, {U"zero", U"one", U"two"});
    ASSERT_NE(line->list(), nullptr);
    ASSERT_NE(line->delete_button(), nullptr);
    // The three starting lines take the ids 0, 1 and 2, which leaves 3 as the next.
    EXPECT_EQ(line->next_row_id(), 3);
    VTreeView* list = line->list();
    DataBrowserModel* model = list->pane()->browser_model();
    list->pane()->selectionModel()->select(model->index(1, 0, {}),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Polls until the view itself reports row 1 as the only selected row, because the Delete click
    // that follows acts on the selection. The caller owns the record from get_selection, hence the
    // delete on each round.
    ASSERT_TRUE(wait_until([&] {
      VTreeSelection* s = list->get_selection();
      bool one = s != nullptr && s->count == 1 && s->ids[0] == 1;
      delete s;
      return one;
    }));
    // Delete and Add as clicks on the buttons: their handlers run queued.
    line->delete_button()->control()->click();
    // Waits for the queued Delete to finish before Add is clicked, so that the two handlers cannot
    // be confused and the new row's id is settled by the deletion before it.
    ASSERT_TRUE(wait_until([&] { return list->get_node(1) == nullptr; }));
    line->edit_field()->field()->setText("three");
    line->add_button()->control()->click();
    // The new row gets id 3 although id 1 is free again: the counter moves on and does not fill
    // gaps. With rows 0 and 2 left, the ids then read 0, 2, 3.
    ASSERT_TRUE(wait_until([&] { return list->get_node(3) != nullptr; }));
    EXPECT_EQ(line->next_row_id(), 4);
    EXPECT_EQ(line->edit_field()->field()->text(), "three");  // the field keeps its text
    EXPECT_EQ(items_of(line), (std::vector<std::u32string>{U"zero", U"two", U"three"}));
    // New lines replace the rows and number them from 0 again.
    VqnEditLineStatus st;
    st.items = {U"x", U"y"};
    EXPECT_EQ(line->set_qnel_status(st, kQnelFlagItems).code, 0);
    EXPECT_EQ(items_of(line), (std::vector<std::u32string>{U"x", U"y"}));
    // Replacing the items restarts the counter as well: two new lines take 0 and 1, so the next id
    // falls from 4 to 2.
    EXPECT_EQ(line->next_row_id(), 2);
    w->destroy();
  }));
}

TEST(ToolkitEditLine, BrowseFillsTheFieldFromTheChooserAndTheBrowseTextCanChange) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VqnEditLine* line = new_line(w, kQnelEdit | kQnelFile, kQnelHorizontalL2R, {});
    ASSERT_NE(line->browse_button(), nullptr);
    std::u32string asked;
    VqnEditLine::chooser = [&](const std::u32string& title, std::function<void(std::optional<std::u32string>)> done) {
      asked = title;
      done(U"/data/map.qn");
    };
    line->browse_button()->control()->click();
    ASSERT_TRUE(wait_until([&] { return line->edit_field()->field()->text() == "/data/map.qn"; }));
    EXPECT_EQ(asked, U"FileSelection");
    // Cancelled: the field stays.
    VqnEditLine::chooser = [](const std::u32string&, std::function<void(std::optional<std::u32string>)> done) {
      done(std::nullopt);
    };
    line->browse_button()->control()->click();
    // A cancelled choice changes nothing that could be waited for, so the queued click is given
    // time to run before the field is compared.
    settle();
    EXPECT_EQ(line->edit_field()->field()->text(), "/data/map.qn");
    // Reset before the test ends, because the chooser outlives the test and a later one would
    // otherwise meet this callback.
    VqnEditLine::chooser = nullptr;
    VqnEditLineStatus st;
    st.bro_desc = U"Find...";
    st.add_desc = U"Plus";
    st.convert = kQnelConvertUrl;
    st.direction = kQnelHorizontalR2L;
    // One call carries four changes and still returns 0, although the direction among them is not
    // taken over; callers get no error for that field.
    EXPECT_EQ(line->set_qnel_status(st, kQnelFlagBroDesc | kQnelFlagAddDesc | kQnelFlagConvert | kQnelFlagDirection).code, 0);
    EXPECT_EQ(line->browse_button()->control()->text(), "Find...");
    VqnEditLineStatus out;
    line->get_qnel_status(&out, kQnelFlagConvert | kQnelFlagDirection | kQnelFlagAddDesc);
    EXPECT_EQ(qnel_convert_name(out.convert), "url");
    EXPECT_EQ(out.direction, kQnelHorizontalL2R);  // fixed after creation
    EXPECT_EQ(out.add_desc, U"Plus");               // kept, with no button to show it
    w->destroy();
    // The pointer is used after destroy on purpose: the object must still be readable and answer
    // with VERR_DESTROYED, so destroying a line must not free it while its holder may still call
    // it.
    EXPECT_EQ(line->get_qnel_status(&out, kQnelFlagItems).code, VERR_DESTROYED);
  }));
}

TEST(ToolkitEditLine, TheItemsAttributeTakesEditAndTreeInEitherOrderJoinedByAColon) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> kinds;
  };
  // The kinds add up as bits: edit is 1, tree 2 and file 4, so "edit:file" gives 0x5. Order does
  // not matter and a trailing colon is accepted, but another separator, no separator or an unknown
  // word gives no value at all.
  const Case cases[] = {
      {"edit:tree", 0x3}, {"tree:edit", 0x3}, {"edit", 0x1},          {"edit:file", 0x5},
      {"edit;tree", {}},  {"edittree", {}},   {"edit:tree:", 0x3},    {"list", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(qnel_kinds_from_text(c.text), c.kinds) << c.text;
  // The name joins the kinds without a colon. The parser refuses that form in the "edittree" case
  // above, so names are for showing and not for reading back.
  EXPECT_EQ(qnel_kinds_name(0x5), "editfile");
  EXPECT_EQ(qnel_direction_from_text("H-R2L"), std::optional<std::uint16_t>(8));
  // An unknown direction or conversion yields an empty optional, not 0, so a caller can tell a bad
  // attribute from a valid number.
  EXPECT_EQ(qnel_direction_from_text("V-R2L"), std::nullopt);
  EXPECT_EQ(qnel_direction_name(2), "VirticalLeftToRight");
  EXPECT_EQ(qnel_convert_from_text("dir"), std::optional<std::uint16_t>(2));
  EXPECT_EQ(qnel_convert_from_text("file"), std::nullopt);
}

}  // namespace
