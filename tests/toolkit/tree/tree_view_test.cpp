// The tree view: the rings and the look-up by id, before-row semantics,
// shadowing ids, lazy children, user edits, selection events, and large
// adds and removes.
#include "tests/toolkit/tree/tree_support.h"

#include "toolkit/tree/tree_text.h"

#include <QItemSelectionModel>

namespace {

using namespace tree_test;
using toolkit_qt_test::new_window;
using toolkit_qt_test::run;
using toolkit_qt_test::settle;
using toolkit_qt_test::wait_until;
using Ids = std::vector<std::int32_t>;

const std::vector<std::uint8_t> kText = {kColText};

// The rows the pane lays out, top to bottom, as the user sees them.
Ids laid_out(CDataBrowser* pane) {
  // Follows indexBelow, which steps through the expanded rows on screen. It therefore catches a
  // model that is right while the view's layout has not followed it, which shown cannot see.
  Ids ids;
  for (QModelIndex i = pane->model()->index(0, 0); i.isValid(); i = pane->indexBelow(i))
    ids.push_back(reinterpret_cast<VTreeNode*>(pane->browser_model()->item_of(i))->id);
  return ids;
}

TEST(ToolkitTreeView, BeforeRowsGiveTheParentAndAForeignBeforeRowIsRefused) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VTreeView* view = new_tree(w, kText);
    // 3 and 34 share a bucket (34 mod 31 = 3).
    ASSERT_EQ(add(view, 3), VExError{});
    ASSERT_EQ(add(view, 9), VExError{});
    ASSERT_EQ(add(view, 34, 3), VExError{});
    ASSERT_EQ(add(view, 35, 3), VExError{});
    struct Case {
      const char* what;
      std::int32_t id, parent, before;
      VError code;
    };
    // The cases run in order on one view, and the accepted ones at the end change the rings. Row
    // 40 names no parent and takes row 3 from its before row 35; row 53 names parent 9 while its
    // before row 34 sits under 3, so it is refused.
    const Case cases[] = {
        {"a missing parent", 50, 7, 0, VERR_INVALID_PARAM},
        {"a missing before row", 51, 0, 77, VERR_INVALID_PARAM},
        {"a before row that is the parent itself", 52, 3, 3, VERR_INVALID_PARAM},
        {"a before row under another parent", 53, 9, 34, VERR_INVALID_PARAM},
        {"no parent and a child as before row", 40, 0, 35, 0},
        {"a parent and its first child as before row", 41, 3, 34, 0},
        {"a top-level before row", 42, 0, 9, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(add(view, c.id, c.parent, c.before).code, c.code) << c.what;
    // A refused row must be missing from the look-up by id as well as from the rings.
    for (std::int32_t refused : {50, 51, 52, 53}) EXPECT_EQ(view->get_node(refused), nullptr);
    EXPECT_EQ(ring(view, 0), (Ids{3, 42, 9}));
    // Starting from 34, 35: row 40 goes before 35, giving 34, 40, 35, and then 41 goes before 34.
    EXPECT_EQ(ring(view, 3), (Ids{41, 34, 40, 35}));
    EXPECT_EQ(view->get_node(40)->parent, view->get_node(3));
    // Four rows at the start and three accepted cases.
    EXPECT_EQ(view->row_count(), 7);
    EXPECT_EQ(shown(view, 0), (Ids{3, 42, 9}));
    w->destroy();
  }));
}

// Ids need not be unique. Look-up, change and removal all reach the newest row of an id, and
// removing that one brings the older back into reach.
TEST(ToolkitTreeView, ADuplicateIdShadowsTheOlderRowUntilItIsRemoved) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VTreeView* view = new_tree(w, kText);
    add(view, 5, 0, 0, "old");
    add(view, 5, 0, 0, "new");
    EXPECT_EQ(text_of(view, 5, 0), "new");
    // set_row and remove_row reach the newer one too.
    VTreeNode* row = make_row(kText, 5, {"newer"});
    EXPECT_EQ(view->set_row(row), VExError{});
    free_row(kText, row);
    EXPECT_EQ(text_of(view, 5, 0), "newer");
    EXPECT_EQ(view->remove_row(5), VExError{});
    EXPECT_EQ(text_of(view, 5, 0), "old");
    EXPECT_EQ(view->remove_row(5), VExError{});
    // Two rows had id 5, so the third removal is the first to find nothing.
    EXPECT_EQ(view->remove_row(5).code, VERR_INVALID_PARAM);
    EXPECT_FALSE(view->get_row(5));
    row = make_row(kText, 5, {"x"});
    EXPECT_EQ(view->set_row(row).code, VERR_INVALID_PARAM);
    free_row(kText, row);
    w->destroy();
  }));
}

// The tree is both deep and wide, so a removal that spends stack on each level or misses a sibling
// would show here.
TEST(ToolkitTreeView, RemovingTheOnlyTopLevelRowEmptiesTheViewAndTakesEveryDescendant) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VTreeView* view = new_tree(w, kText);
    add(view, 1);
    // A chain 5,000 deep and 5,000 wide under it.
    std::int32_t parent = 1;
    // Each row becomes the parent of the next, which puts ids 2 to 5001 in a single chain below
    // row 1.
    for (std::int32_t id = 2; id <= 5001; ++id) {
      ASSERT_EQ(add(view, id, parent), VExError{});
      parent = id;
    }
    for (std::int32_t id = 5002; id <= 10001; ++id) ASSERT_EQ(add(view, id, 1), VExError{});
    EXPECT_EQ(view->row_count(), 10001);
    view->pane()->expand(view->pane()->browser_model()->index_of(reinterpret_cast<DataBrowserItemID>(view->get_node(1))));
    // Only direct children count: row 2, which heads the chain, and the 5,000 rows from 5002 to
    // 10001.
    EXPECT_EQ(shown(view, 1).size(), 5001u);
    EXPECT_EQ(view->remove_row(1), VExError{});
    EXPECT_EQ(view->row_count(), 0);
    EXPECT_EQ(ring(view, 0), Ids{});
    // The pane must be emptied too, since its items are node addresses and would otherwise point
    // at removed rows.
    EXPECT_EQ(view->pane()->browser_model()->rowCount({}), 0);
    w->destroy();
  }));
}

TEST(ToolkitTreeView, ChildrenOfAClosedRowAppearWhenItOpensInRingOrder) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VTreeView* view = new_tree(w, kText);
    add(view, 1);
    add(view, 10, 1);
    add(view, 11, 1);
    add(view, 12, 0, 10);  // the parent taken from row 10, placed before it
    CDataBrowser* pane = view->pane();
    DataBrowserModel* model = pane->browser_model();
    QModelIndex one = model->index_of(reinterpret_cast<DataBrowserItemID>(view->get_node(1)));
    EXPECT_TRUE(model->hasChildren(one));
    // A closed row says that it has children, so the triangle is drawn, but the model holds none
    // of them until it opens.
    EXPECT_EQ(model->rowCount(one), 0);
    // Laid out first, so that opening takes the path a click on a shown
    // view takes: the items come while the view lays the row out.
    EXPECT_EQ(laid_out(pane), Ids{1});
    pane->expand(one);
    EXPECT_EQ(shown(view, 1), (Ids{12, 10, 11}));
    EXPECT_EQ(laid_out(pane), (Ids{1, 12, 10, 11}));
    // While it is open a new child shows at once, in its ring place.
    add(view, 13, 1, 11);
    // Row 13 was placed before 11, and the pane must insert it at that place and not at the end.
    EXPECT_EQ(shown(view, 1), (Ids{12, 10, 13, 11}));
    EXPECT_EQ(ring(view, 1), (Ids{12, 10, 13, 11}));
    EXPECT_EQ(laid_out(pane), (Ids{1, 12, 10, 13, 11}));
    // Closed, it gives its rows back; opened again it shows them anew.
    pane->collapse(one);
    EXPECT_EQ(shown(view, 1), Ids{});
    view->remove_row(10);
    // The index is looked up again instead of reusing the old one, as a plain QModelIndex is not
    // meant to be kept across changes to the model.
    pane->expand(model->index_of(reinterpret_cast<DataBrowserItemID>(view->get_node(1))));
    EXPECT_EQ(shown(view, 1), (Ids{12, 13, 11}));
    EXPECT_EQ(laid_out(pane), (Ids{1, 12, 13, 11}));
    w->destroy();
  }));
}

// An edit needs both the column's editable flag and the row's own. Both rows share the same
// editable columns, so any difference between them comes from the row.
TEST(ToolkitTreeView, ACheckBoxOfARowThatIsNotEditableRevertsWithNoEventAndAnEditableOneStoresMinus1) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    const std::vector<std::uint8_t> types = {kColCheckBox | kColEditable, kColText | kColEditable, kColProgress};
    VTreeView* view = new_tree(w, types);
    Events events;
    listen(view, &events);
    // The numbers skip the text column: 0 is the check box and 40 the progress value.
    for (auto [id, editable] : {std::pair{1, false}, std::pair{2, true}}) {
      VTreeNode* row = make_row(types, id, {"t"}, {0, 40}, editable);
      ASSERT_EQ(view->add_row(row, nullptr, nullptr), VExError{});
      free_row(types, row);
    }
    DataBrowserModel* model = view->pane()->browser_model();
    QModelIndex fixed = model->index(0, 0, {});
    QModelIndex open = model->index(1, 0, {});
    // The box still counts as checkable in the row that is not editable. The refusal comes only
    // when the value is set, which is why the state is read back afterwards.
    EXPECT_TRUE(model->flags(fixed) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model->flags(model->index(0, 1, {})) & Qt::ItemIsEditable);
    EXPECT_TRUE(model->flags(model->index(1, 1, {})) & Qt::ItemIsEditable);
    EXPECT_EQ(model->data(model->index(0, 2, {}), Qt::UserRole + 1).toInt(), 40);
    model->setData(fixed, Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(model->data(fixed, Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(view->get_node(1)->values[0], 0);
    model->setData(open, Qt::Checked, Qt::CheckStateRole);
    // A box ticked by the user is stored as -1 and not as 1, so code reading the value should test
    // for non-zero.
    EXPECT_EQ(view->get_node(2)->values[0], -1);
    EXPECT_EQ(model->data(open, Qt::CheckStateRole).toInt(), Qt::Checked);
    // A text edit stores the new text and names the row and column.
    model->setData(model->index(1, 1, {}), QString("edited"), Qt::EditRole);
    EXPECT_EQ(text_of(view, 2, 1), "edited");
    ASSERT_TRUE(wait_until([&] { return events.edits.size() == 2; }));
    // The wait ends at the second event; settling afterwards lets a surplus third one arrive and
    // fail the exact count.
    settle();
    ASSERT_EQ(events.edits.size(), 2u);
    // The first event already belongs to row 2, so the reverted tick on row 1 raised none.
    EXPECT_EQ(events.edits[0].row_id, 2);
    EXPECT_EQ(events.edits[0].column, 0);
    EXPECT_EQ(events.edits[0].value, -1);
    EXPECT_EQ(events.edits[1].row_id, 2);
    EXPECT_EQ(events.edits[1].column, 1);
    w->destroy();
  }));
}

// Returns {-1} when the view gives no selection record, which keeps that apart from an empty
// selection. The record belongs to the caller and is deleted after its ids are copied.
std::vector<std::int32_t> selection_of(VTreeView* view) {
  VTreeSelection* s = view->get_selection();
  if (s == nullptr) return {-1};
  Ids ids(s->ids, s->ids + s->count);
  delete s;
  return ids;
}

TEST(ToolkitTreeView, SelectingRows3And5ReportsThemAndEachMoveGivesTwoEvents) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VTreeView* view = new_tree(w, kText);
    Events events;
    listen(view, &events);
    for (std::int32_t id = 1; id <= 6; ++id) add(view, id);
    DataBrowserModel* model = view->pane()->browser_model();
    QItemSelectionModel* selection = view->pane()->selectionModel();
    auto row_of = [&](std::int32_t id) {
      return model->index_of(reinterpret_cast<DataBrowserItemID>(view->get_node(id)));
    };
    selection->select(row_of(3), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(row_of(5), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The events arrive through the event loop, so the count is polled: one for each row selected.
    ASSERT_TRUE(wait_until([&] { return events.selects == 2; }));
    EXPECT_EQ(selection_of(view), (Ids{3, 5}));
    // A move of a single selection: one deselected, one selected.
    selection->select(row_of(2), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Three more are due on top of the first two: rows 3 and 5 lose the selection and row 2 gains
    // it. Waiting for at least five and then settling also exposes extra ones.
    ASSERT_TRUE(wait_until([&] { return events.selects >= 5; }));
    settle();
    EXPECT_EQ(events.selects, 5);  // 3 and 5 deselected, 2 selected
    EXPECT_EQ(selection_of(view), Ids{2});
    // Removing the selected row drops the event its deselection raised.
    view->remove_row(2);
    settle();
    // The count stays at 5: an event still waiting for a row that no longer exists must not reach
    // the handler.
    EXPECT_EQ(events.selects, 5);
    w->destroy();
    settle();
    EXPECT_EQ(view->get_selection(), nullptr);
  }));
}

// The signals are connected before the first add, so each insertion is counted. A reset would make
// the view drop its layout and expanded state.
TEST(ToolkitTreeView, AHundredThousandRowsArriveAsInsertedRangesWithoutAReset) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VTreeView* view = new_tree(w, kText);
    DataBrowserModel* model = view->pane()->browser_model();
    int inserted = 0, reset = 0;
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++reset; });
    // One row is reused for all the adds with only its id changed, which works only because the
    // view stores its own copy of what it is given.
    VTreeNode* row = make_row(kText, 0, {"row"});
    for (std::int32_t id = 1; id <= 100000; ++id) {
      row->id = id;
      ASSERT_EQ(view->add_row(row, nullptr, nullptr), VExError{});
    }
    free_row(kText, row);
    // One insertion signal for each add; rows are not gathered into larger ranges here.
    EXPECT_EQ(inserted, 100000);
    EXPECT_EQ(reset, 0);
    EXPECT_EQ(model->rowCount({}), 100000);
    EXPECT_EQ(text_of(view, 99999, 0), "row");
    w->destroy();
  }));
}

TEST(ToolkitTreeView, ADestroyedViewRefusesRowOperations) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VTreeView* view = new_tree(w, kText);
    add(view, 1);
    w->destroy();
    // The helper reads the column types from the view before it calls add_row, so a destroyed view
    // must still answer for its columns.
    EXPECT_EQ(add(view, 2).code, VERR_DESTROYED);
    EXPECT_EQ(view->remove_row(1).code, VERR_DESTROYED);
    // Neither read reports an error code: after destroy they give an empty row copy and a null
    // selection, which callers have to check for.
    EXPECT_FALSE(view->get_row(1));
    EXPECT_EQ(view->get_selection(), nullptr);
  }));
}

}  // namespace
