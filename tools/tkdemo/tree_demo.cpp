// tkdemo --tree: a tree view with a check-box, a text and a progress
// column beside two edit lines (edit and list, edit and file), in a window
// whose Edit menu has Copy on Ctrl+C. Handlers print what they get:
//   select tree                      (each select event)
//   row-edit tree (ROW COL VALUES)   (each user edit, values as read back)
//   menu copy                        (the window's copy command)
// The Report button prints the state the checks read:
//   selected (IDS)  shown ROW: IDS  check ROW VALUE  items list ID:TEXT ...
//   field file TEXT
// Places of rows, cells, triangles and buttons are printed as
//   place NAME X Y W H
#include "tools/tkdemo/tree_demo.h"

#include "runtime/scheduler/lthread.h"
#include "toolkit/controls/button.h"
#include "toolkit/controls/edit_text.h"
#include "toolkit/menu/vmenu_bar.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/tree/data_browser.h"
#include "toolkit/tree/edit_line.h"
#include "toolkit/tree/tree_rows_api.h"
#include "toolkit/tree/tree_text.h"
#include "toolkit/tree/tree_view.h"
#include "toolkit/views/align_view.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Shows a tree beside two edit lines and prints what is selected, edited or copied. The menu bar
// is made with this number and the window is created with the same one, which ties the two
// together. The tree and both edit lines are kept in globals, because the Report handler reads
// their state when the button is pressed. Tree calls address rows by id, while the browser model
// uses items that are the addresses of tree nodes, so the code casts between the two. The globals
// are filled before the window is visible, and places are printed after a wait for layout.
constexpr std::int32_t kDemoBarNumber = 62;

// This and the two edit lines below are set by build_tree_demo() and used by the handlers without
// a null test, so they must be filled before an event can arrive.
VTreeView* tree = nullptr;
VqnEditLine* list_line = nullptr;
VqnEditLine* file_line = nullptr;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Sets the parent on a copy of `extra`. `flags` has to name the other fields of `extra` that
// count, while VSF_PARENT is added here. It does not return on failure.
VObject* make(VObject::Factory factory, long type, VObject* parent, void* arg = nullptr, std::uint32_t flags = 0,
              VObjectStatus* extra = nullptr) {
  VObjectStatus st;
  if (extra != nullptr) st = *extra;
  st.parent = parent;
  VExError error;
  VObject* obj = VObject::create_tmp(factory, type, &st, flags | VSF_PARENT, &error, arg);
  if (obj == nullptr || error.code != 0) {
    std::fprintf(stderr, "tkdemo: cannot create type %ld (%d)\n", type, error.code);
    std::exit(1);
  }
  return obj;
}

// Goes by way of zero-terminated codes, so a zero inside the text would end it early.
std::string utf8(const std::u32string& text) {
  std::vector<l_char> codes(text.begin(), text.end());
  codes.push_back(0);
  return v_tree_shown_text(codes.data()).toStdString();
}

// Text is put in quotes; a value of another kind, such as a check box or a percentage, prints as
// its number.
std::string value_text(const VTreeValue& v) {
  if (v.kind == VTreeValue::Kind::text) return "\"" + utf8(v.text) + "\"";
  return std::to_string(v.number);
}

void on_select(VObject*, void*, void*) { say("select tree"); }

// Reads the whole row back from the tree, so the line shows what the tree holds when the handler
// runs. For row 4 as built, the values part is (1 "Lakes" 60). If the row cannot be read, the
// inner parentheses stay empty.
void on_row_edit(VObject* object, void*, void* argument) {
  const auto* edit = static_cast<const VTreeRowEdit*>(argument);
  std::vector<VTreeValue> values;
  std::string shown;
  if (v_tree_get_row(static_cast<VTreeView*>(object), edit->row_id, &values).ok())
    for (const VTreeValue& v : values) shown += (shown.empty() ? "" : " ") + value_text(v);
  say("row-edit tree (" + std::to_string(edit->row_id) + " " + std::to_string(edit->column) + " (" + shown + "))");
}

void on_copy(VObject*, void*, void*) { say("menu copy"); }

// The browser's item id is the node's address in another type; report() and print_tree_places()
// cast the other way.
DataBrowserItemID item(std::int32_t id) { return reinterpret_cast<DataBrowserItemID>(tree->get_node(id)); }

void report(VObject*, void*, void*) {
  std::vector<std::int32_t> ids;
  v_tree_selected_rows(tree, &ids);
  std::string s;
  for (std::int32_t id : ids) s += (s.empty() ? "" : " ") + std::to_string(id);
  say("selected (" + s + ")");
  s.clear();
  // Asks the browser model for the children of row 1, so the line gives the browser's own order
  // and not one worked out from the tree nodes.
  for (DataBrowserItemID i : tree->pane()->browser_model()->items_under(item(1)))
    s += " " + std::to_string(reinterpret_cast<VTreeNode*>(i)->id);
  say("shown 1:" + s);
  // Row 2 was added as not editable and row 3 as editable, so the pair shows a locked and an
  // unlocked check box. Both rows must be readable, since at(0) throws on an empty vector.
  for (std::int32_t id : {2, 3}) {
    std::vector<VTreeValue> values;
    v_tree_get_row(tree, id, &values);
    say("check " + std::to_string(id) + " " + std::to_string(values.at(0).number));
  }
  s.clear();
  // Tries the ids from 0 up to, but not including, next_row_id(). An id without a row gives an
  // empty copy and is skipped, so with ids 0 and 2 left, just those two are printed.
  for (std::int32_t id = 0; id < list_line->next_row_id(); ++id)
    if (VTreeRowCopy copy = list_line->list()->get_row(id))
      s += " " + std::to_string(id) + ":" + v_tree_shown_text(copy.row->text(0)).toStdString();
  say("items list" + s);
  say("field file " + file_line->edit_field()->field()->text().toStdString());
}

// `rect` is in the widget's own coordinates. Its corner is mapped to the window, and its size is
// printed as it is.
void place(const std::string& name, QWidget* widget, QRect rect) {
  QWidget* top = widget->window();
  QPoint at = widget->mapTo(top, rect.topLeft());
  say("place " + name + " " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
      std::to_string(rect.width()) + " " + std::to_string(rect.height()));
}

void place_object(const std::string& name, VObject* obj) {
  QWidget* pane = v_pane_of(obj);
  if (pane != nullptr) place(name, pane, pane->rect());
}

// Rows, their text cells, check boxes and the triangle of row 1.
void print_tree_places(VTreeView* view, const std::string& prefix, bool check_boxes) {
  CDataBrowser* pane = view->pane();
  DataBrowserModel* model = pane->browser_model();
  // visualRect() answers in viewport coordinates, so the places are mapped from the viewport and
  // not from the pane around it.
  QWidget* port = pane->viewport();
  int text_column = check_boxes ? 1 : 0;
  // An empty parent index stands for the root, so this covers the top-level rows; children such as
  // 11 to 13 get no place lines.
  for (int row = 0; row < model->rowCount({}); ++row) {
    QModelIndex first = model->index(row, 0, {});
    auto* node = reinterpret_cast<VTreeNode*>(model->item_of(first));
    std::string id = std::to_string(node->id);
    place(prefix + "cell" + id, port, pane->visualRect(model->index(row, text_column, {})));
    // A tree without check boxes is done here, triangles included.
    if (!check_boxes) continue;
    QRect cell = pane->visualRect(first);
    // The style decides where the check box sits in the cell, so it is asked for the rectangle.
    // HasCheckIndicator must be set, or the style lays the cell out without a check box.
    QStyleOptionViewItem option;
    option.initFrom(pane);
    option.rect = cell;
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    place(prefix + "check" + id, port, pane->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, pane));
    // The triangle lies in the strip of indentation left of the first cell. With a cell at x = 20
    // and an indentation of 20, the rectangle starts at x = 0. A row without children has no
    // triangle.
    if (node->first_child != nullptr)
      place(prefix + "triangle" + id, port, QRect(cell.x() - pane->indentation(), cell.y(), pane->indentation(), cell.height()));
  }
}

VTreeView* make_tree(VObject* parent) {
  VTreeColumns columns;
  std::string error;
  // The order of the columns fixes the order of the values in a row: check box, name, percentage.
  v_tree_columns_from_specs({{60, "BOOL", true, U"On"}, {160, "TEXT", true, U"Name"}, {90, "PERC", false, U"Done"}},
                            &columns, &error);
  // `arg` is taken from `columns`, which stays in scope until the view is made.
  VTreeViewArg arg = columns.arg();
  VObjectStatus st;
  st.attr = vobj_tree_view_attr("multi", false, true, false);
  st.min_size = {330, 200};
  auto* view = static_cast<VTreeView*>(make(&VTreeView::internal_new, VT_TREE_VIEW, parent, &arg,
                                            VSF_ATTR | VSF_MIN_SIZE, &st));
  view->set_select_event_handler(&on_select, nullptr);
  view->set_row_edit_event_handler(&on_row_edit, nullptr);
  using V = VTreeValue;
  // The fields are not in the order of the tree's columns; the v_tree_add_row() call rearranges
  // them. In `parent` and `before`, 0 stands for none, so a row with id 0 could not be named
  // there.
  struct Row {
    std::int32_t id;
    const char32_t* name;
    std::int32_t on, done, parent, before;
    bool editable;
  };
  // Row 13 goes before 11: the ring under 1 reads 13 11 12.
  const Row rows[] = {
      {1, U"Countries", 1, 100, 0, 0, true}, {2, U"Cities (locked)", 0, 20, 0, 0, false},
      {3, U"Rivers", 0, 30, 0, 0, true},     {4, U"Lakes", 1, 60, 0, 0, true},
      {5, U"Roads", 0, 90, 0, 0, true},      {11, U"Japan", 1, 50, 1, 0, true},
      {12, U"France", 0, 75, 1, 0, true},    {13, U"Chile", 0, 10, 0, 11, true},
  };
  // The order of the table matters: a row named as parent or `before` has to be added earlier, so
  // 1 precedes 11 and 11 precedes 13. A refused row is reported and the loop goes on, unlike a
  // failure in make().
  for (const Row& r : rows) {
    VTreeResult result = v_tree_add_row(view, r.id, {V::integer(r.on), V::string(r.name), V::integer(r.done)},
                                        r.parent != 0 ? std::optional(r.parent) : std::nullopt,
                                        r.before != 0 ? std::optional(r.before) : std::nullopt, r.editable);
    if (!result.ok()) std::fprintf(stderr, "tkdemo: row %d refused (%d)\n", r.id, result.error.code);
  }
  return view;
}

// The flags name the four status fields filled in here, so a new field needs its flag as well.
// `arg` points at the local `st`, which lives until make() has returned.
VqnEditLine* make_edit_line(VObject* parent, std::uint16_t kinds, std::vector<std::u32string> lines) {
  VqnEditLineStatus st;
  st.kinds = kinds;
  st.direction = kQnelHorizontalL2R;
  st.items = std::move(lines);
  st.list_width = 200;
  VqnEditLineArg arg{&st, kQnelFlagKinds | kQnelFlagDirection | kQnelFlagItems | kQnelFlagListWidth};
  return static_cast<VqnEditLine*>(make(&VqnEditLine::internal_new, VT_QN_EDIT_LINE, parent, &arg));
}

// The chooser: Qt's own (non-native) dialog, opened without a loop of its
// own; the chosen path comes back through its signal.
void choose_file(const std::u32string& title, std::function<void(std::optional<std::u32string>)> done) {
  auto* dialog = new QFileDialog(nullptr, QString::fromStdString(utf8(title)));
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setFileMode(QFileDialog::AnyFile);
  // No pointer to the dialog is kept, so closing it has to delete it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Shared by both slots, which run after this function has returned, so a local variable would
  // not do.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
    *answered = true;
    done(path.toStdU32String());
  });
  // finished is sent for a chosen file and for a cancelled dialog alike. The flag keeps a path
  // already delivered from being followed by a nullopt, while a cancelled dialog still gives its
  // caller an answer.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [done, answered](int) {
    if (!*answered) done(std::nullopt);
    *answered = true;
  });
  // open() returns at once, so the line below is printed while the dialog is still waiting for an
  // answer.
  dialog->open();
  say("chooser open");
}

// Built from the inside out: the item, the menu that takes it as submenu, then the bar under the
// number the window is created with. Copy alone has a handler and a shortcut.
void make_menu_bar() {
  auto* copy = new VMenuItem(MIT_COPY, MIF_ENABLED, "Copy", nullptr, MIM_CTRL, 'c', 0, &on_copy);
  auto* edit = new VMenuItem(MIT_EDIT, 0, "Edit", nullptr, 0, 0, 0, nullptr);
  edit->set_submenu(copy);
  new VMenuBar(edit, kDemoBarNumber, true);
}

}  // namespace

void build_tree_demo(void*) {
  // The bar is made before the window that refers to it by number. In the same way, the chooser is
  // set before the file line is created.
  make_menu_bar();
  VqnEditLine::chooser = &choose_file;
  // A variable, because the creation argument is passed by address.
  std::int32_t bar = kDemoBarNumber;
  auto* window = static_cast<VWindow*>(make(&VWindow::internal_new, VT_WINDOW, VDisplay::main_display, &bar));
  std::vector<l_char> title = {'t', 'k', 'd', 'e', 'm', 'o', ' ', 't', 'r', 'e', 'e', 0};
  VObjectStatus st;
  st.descriptor = title.data();
  window->set_status(&st, VSF_DESC);
  VObject* row = make(&VHAlignView::internal_new, VT_HALIGN_VIEW, window);
  tree = make_tree(row);
  VObject* side = make(&VVAlignView::internal_new, VT_VALIGN_VIEW, row);
  list_line = make_edit_line(side, kQnelEdit | kQnelTree, {U"zero", U"one", U"two"});
  // The parts used below follow the kinds: the list and the add and delete buttons come from the
  // line above, the browse button from this one.
  file_line = make_edit_line(side, kQnelEdit | kQnelFile, {});
  std::vector<l_char> report_text = {'R', 'e', 'p', 'o', 'r', 't', 0};
  VObjectStatus button_st;
  button_st.descriptor = report_text.data();
  // The handler is installed at creation, when the three globals that report() reads are already
  // set.
  button_st.value_event_handler = {&report, nullptr};
  VObject* report_button =
      make(&VPushButton::internal_new, VT_PUSH_BUTTON, side, nullptr, VSF_DESC | VSF_VALUE_EH, &button_st);
  window->platform_window()->move(0, 0);
  // `st` still points at the title, but VSF_VISIBLE names visibility alone.
  st.visible = 1;
  window->set_status(&st, VSF_VISIBLE);
  // The places below depend on the layout, which gets this time to run after the window is made
  // visible.
  LThread::GetCurrentThread()->Sleep(500);
  print_tree_places(tree, "", true);
  // The prefix keeps the names of the two trees apart: row 2 prints as "listcell2" here and as
  // "cell2" in the main tree.
  print_tree_places(list_line->list(), "list", false);
  place_object("field", list_line->edit_field());
  place_object("add", list_line->add_button());
  place_object("delete", list_line->delete_button());
  place_object("filefield", file_line->edit_field());
  place_object("browse", file_line->browse_button());
  place_object("report", report_button);
  // Printed after the places, so it tells a reader of the output that they are complete.
  say("window shown");
}
