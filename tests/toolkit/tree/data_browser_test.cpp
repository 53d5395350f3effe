// The callback-driven list pane on its own: a pane without callbacks, the
// disclosure column, and Ctrl keys of the window's menus while a cell is
// edited.
#include "tests/toolkit/tree/tree_support.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>

namespace {

TEST(ToolkitDataBrowser, APaneWithoutCallbacksAnswersEveryRequestWithMinus4979) {
  ASSERT_TRUE(toolkit_qt_test::run([] {
    CDataBrowser pane;
    pane.AddColumn(4096, DataBrowserColumnType::text, 60, kColumnEditable, "a");
    pane.AddColumn(4097, DataBrowserColumnType::check_box, 20, 0, "b");
    pane.AddItem(7, 0);
    DataBrowserItemData data;
    for (DataBrowserPropertyID property : {3u, 4u, 4096u, 4097u, 1u}) {
      EXPECT_EQ(pane.item_data(7, property, &data, false), kErrPropertyNotSupported) << property;
      EXPECT_EQ(pane.item_data(7, property, &data, true), kErrPropertyNotSupported) << property;
    }
    // The model shows the item with nothing in it, and it opens nothing.
    DataBrowserModel* model = pane.browser_model();
    QModelIndex item = model->index(0, 0, {});
    ASSERT_TRUE(item.isValid());
    EXPECT_FALSE(model->data(item, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model->hasChildren(item));
    EXPECT_FALSE(model->flags(item) & Qt::ItemIsEditable);
    // Its own handling of the messages stays: nothing breaks without owner.
    pane.notify(7, kMsgEditStarted);
    pane.notify(7, kMsgEditStopped);
    pane.notify(7, kMsgContainerOpened);
    EXPECT_EQ(model->rowCount({}), 1);
  }));
}

TEST(ToolkitDataBrowser, SettingTheDisclosureColumnTwiceLeavesTrianglesOnlyInTheSecond) {
  ASSERT_TRUE(toolkit_qt_test::run([] {
    CDataBrowser pane;
    pane.AddColumn(4096, DataBrowserColumnType::text, 60, 0, "a");
    pane.AddColumn(4097, DataBrowserColumnType::text, 60, 0, "b");
    pane.SetDisclosureColumn(4096);
    EXPECT_EQ(pane.treePosition(), 0);
    pane.SetDisclosureColumn(4097);
    EXPECT_EQ(pane.treePosition(), 1);
    EXPECT_EQ(pane.disclosure_column(), 4097u);
    EXPECT_TRUE(pane.rootIsDecorated());
    pane.SetDisclosureColumn(0);
    EXPECT_FALSE(pane.rootIsDecorated());
    EXPECT_FALSE(pane.itemsExpandable());
  }));
}

// A callback pair over a fixed set of editable text items.
std::int32_t texts(CDataBrowser*, DataBrowserItemID, DataBrowserPropertyID property, DataBrowserItemData* data,
                   bool set) {
  if (set) return 0;
  if (property == kItemIsEditableProperty) data->value = 1;
  else if (property == kItemIsContainerProperty) data->value = 0;
  else if (property == 4096) data->text = "hello";
  else return kErrPropertyNotSupported;
  return 0;
}
std::vector<int> messages;
void record(CDataBrowser*, DataBrowserItemID, int message) { messages.push_back(message); }

TEST(ToolkitDataBrowser, CtrlKeysOfTheWindowsMenusPassTheCellEditorAndTypingStaysInTheCell) {
  ASSERT_TRUE(toolkit_qt_test::run([] {
    messages.clear();
    QMainWindow window;
    auto* pane = new CDataBrowser;
    window.setCentralWidget(pane);
    auto* copy = new QAction("Copy", &window);
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    window.addAction(copy);
    pane->set_callbacks(&texts, &record);
    pane->AddColumn(4096, DataBrowserColumnType::text, 100, kColumnEditable, "t");
    pane->AddItem(1, 0);
    window.resize(300, 200);
    window.show();
    pane->edit(pane->browser_model()->index(0, 0, {}));
    QLineEdit* editor = pane->cell_editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(messages, std::vector<int>{kMsgEditStarted});
    // Ctrl+C: the editor does not claim it, so the menu's shortcut runs.
    QKeyEvent ctrl_c(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier, "c");
    ctrl_c.setAccepted(false);
    QApplication::sendEvent(editor, &ctrl_c);
    EXPECT_FALSE(ctrl_c.isAccepted());
    // Ctrl+V has no menu here: the editor keeps it.
    QKeyEvent ctrl_v(QEvent::ShortcutOverride, Qt::Key_V, Qt::ControlModifier, "v");
    ctrl_v.setAccepted(false);
    QApplication::sendEvent(editor, &ctrl_v);
    EXPECT_TRUE(ctrl_v.isAccepted());
    // The edit commands go to the editor while it is open.
    EXPECT_EQ(pane->FindCommandStatus(16), 1);
    EXPECT_EQ(pane->ObeyCommand(16), 1);
    EXPECT_EQ(editor->selectedText(), "hello");
    EXPECT_EQ(pane->FindCommandStatus(13), 1);
    // Escape ends the edit: message 4, and the pane forgets the editor.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(editor, &escape);
    toolkit_qt_test::settle(50);
    EXPECT_EQ(messages, (std::vector<int>{kMsgEditStarted, kMsgEditStopped}));
    EXPECT_EQ(pane->cell_editor(), nullptr);
  }));
}

}  // namespace
