/*
 * Shows a tree of numbered items in a QTreeView while the owner supplies the cell contents through
 * one callback and hears of events through another. The model stores only structure: a map from
 * item id to node owns the nodes, and each container lists its children by plain pointer. Opening
 * a row makes the model notify the owner, which adds the children during that call; collapsing it
 * forgets everything below. The pane keeps the column widths in a list that must stay parallel to
 * the model's columns.
 */
#include "toolkit/tree/data_browser.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace {

enum : int { kCmdUndo = 11, kCmdCut = 12, kCmdCopy = 13, kCmdPaste = 14, kCmdClear = 15, kCmdSelectAll = 16 };

// The role the delegate reads a progress value through.
constexpr int kProgressRole = Qt::UserRole + 1;

// True when one of the window's actions (its menus) has this shortcut.
bool window_has_shortcut(const QWidget* widget, const QKeySequence& keys) {
  // findChildren searches everything below the window, so actions of nested menus count too. A
  // disabled action does not, and its key then stays with the cell editor.
  const QWidget* top = widget->window();
  if (top == nullptr) return false;
  for (const QAction* action : top->findChildren<QAction*>())
    if (action->isEnabled() && action->shortcut() == keys) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- the model

DataBrowserModel::DataBrowserModel(CDataBrowser* pane) : QAbstractItemModel(pane), pane_(pane) { root_.open = true; }

// Id 0 stands for the root, which is not in nodes_. An unknown id gives null, but 0 never does.
const DataBrowserModel::Node* DataBrowserModel::find(DataBrowserItemID item) const {
  if (item == 0) return &root_;
  auto it = nodes_.find(item);
  return it == nodes_.end() ? nullptr : it->second.get();
}

DataBrowserModel::Node* DataBrowserModel::find(DataBrowserItemID item) {
  return const_cast<Node*>(static_cast<const DataBrowserModel*>(this)->find(item));
}

// The hint is the row last known for the node and counts only if that slot still holds it, so
// inserts and removals need not renumber the siblings. When a row above is removed, a node with
// hint 5 fails the check, the search finds it at 4 and stores that. A result of -1 means the
// container does not list it. The root has no container and must not be passed.
int DataBrowserModel::row_in_container(const Node* node) const {
  const std::vector<Node*>& siblings = node->container->items;
  int hint = node->row_hint;
  if (hint >= 0 && hint < static_cast<int>(siblings.size()) && siblings[hint] == node) return hint;
  auto it = std::find(siblings.begin(), siblings.end(), node);
  node->row_hint = it == siblings.end() ? -1 : static_cast<int>(it - siblings.begin());
  return node->row_hint;
}

QModelIndex DataBrowserModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* container = node_of(parent);
  if (row < 0 || column < 0 || column >= static_cast<int>(columns_.size()) ||
      row >= static_cast<int>(container->items.size()))
    return {};
  // The index carries the node's address, so it is good only while the node stays in nodes_.
  // Storing the row here spares row_in_container a search later.
  Node* node = container->items[row];
  node->row_hint = row;
  return createIndex(row, column, node);
}

QModelIndex DataBrowserModel::index_of(const Node* node, int column) const {
  if (node == nullptr || node == &root_) return {};
  int row = row_in_container(node);
  return row < 0 ? QModelIndex() : createIndex(row, column, const_cast<Node*>(node));
}

QModelIndex DataBrowserModel::index_of(DataBrowserItemID item, int column) const {
  return item == 0 ? QModelIndex() : index_of(find(item), column);
}

QModelIndex DataBrowserModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  // A parent index is in column 0, the column whose indexes have children here. A top-level item's
  // container is the root, which gives an invalid index, Qt's sign for the top.
  return index_of(node_of(child)->container, 0);
}

int DataBrowserModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(node_of(parent)->items.size());
}

int DataBrowserModel::columnCount(const QModelIndex&) const { return static_cast<int>(columns_.size()); }

bool DataBrowserModel::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return !root_.items.empty();
  if (parent.column() != 0) return false;
  // An open container with items shown answers without asking the owner.
  const Node* node = node_of(parent);
  if (node->open && !node->items.empty()) return true;
  DataBrowserItemData answer;
  // A callback that is not set or answers with an error counts as "no container", so the row gets
  // no triangle.
  return pane_->item_data(item_of(parent), kItemIsContainerProperty, &answer, false) == 0 && answer.value != 0;
}

bool DataBrowserModel::canFetchMore(const QModelIndex& parent) const {
  // The root is open from the start and has no valid index, so there is never anything to fetch
  // for it.
  return parent.isValid() && !node_of(parent)->open && hasChildren(parent);
}

void DataBrowserModel::fetchMore(const QModelIndex& parent) {
  if (!parent.isValid()) return;
  auto* node = const_cast<Node*>(node_of(parent));
  if (node->open) return;
  // The row is marked open before the owner hears of it, because add_items turns down a closed
  // container. The mark also stops a second fetch of the same row from inside the callback.
  node->open = true;
  // The owner adds the items while it is told; the pane sees the range
  // go in under the index it is laying out (see rowsInserted).
  QModelIndex outer = fetching_;
  // fetching_ names the row whose items are arriving. The outer value is put back afterwards,
  // since the owner may open another container within the callback.
  fetching_ = parent;
  pane_->notify(node->item, kMsgContainerOpened);
  fetching_ = outer;
}

bool DataBrowserModel::is_open(DataBrowserItemID container) const {
  const Node* node = find(container);
  return node != nullptr && node->open;
}

std::vector<DataBrowserItemID> DataBrowserModel::items_under(DataBrowserItemID container) const {
  std::vector<DataBrowserItemID> items;
  if (const Node* node = find(container))
    for (const Node* n : node->items) items.push_back(n->item);
  return items;
}

int DataBrowserModel::column_of(DataBrowserPropertyID property) const {
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].property == property) return static_cast<int>(i);
  return -1;
}

QVariant DataBrowserModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) return {};
  const Column& column = columns_[index.column()];
  // The role is settled before the owner is asked, because Qt queries each cell for many roles,
  // such as font and colours, and a callback for every one would be wasted.
  bool wanted = false;
  switch (column.type) {
    case DataBrowserColumnType::text: wanted = role == Qt::DisplayRole || role == Qt::EditRole; break;
    case DataBrowserColumnType::check_box: wanted = role == Qt::CheckStateRole; break;
    case DataBrowserColumnType::progress: wanted = role == kProgressRole; break;
  }
  if (!wanted) return {};
  DataBrowserItemData answer;
  // An error from the owner leaves the cell empty rather than showing a default value.
  if (pane_->item_data(item_of(index), column.property, &answer, false) != 0) return {};
  switch (column.type) {
    case DataBrowserColumnType::text: return answer.text;
    case DataBrowserColumnType::check_box: return answer.value != 0 ? Qt::Checked : Qt::Unchecked;
    case DataBrowserColumnType::progress: return answer.value;
  }
  return {};
}

bool DataBrowserModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) return false;
  const Column& column = columns_[index.column()];
  DataBrowserItemData given;
  // Just a full check mark gives 1; the partial state counts as unchecked. A role that does not
  // fit the column's type is refused without calling the owner.
  if (column.type == DataBrowserColumnType::check_box && role == Qt::CheckStateRole)
    given.value = value.toInt() == Qt::Checked ? 1 : 0;
  else if (column.type == DataBrowserColumnType::text && role == Qt::EditRole)
    given.text = value.toString();
  else
    return false;
  std::int32_t status = pane_->item_data(item_of(index), column.property, &given, true);
  // The cell is read again: a refused toggle shows its old state.
  emit dataChanged(index, index);
  return status == 0;
}

Qt::ItemFlags DataBrowserModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const Column& column = columns_[index.column()];
  // The column's flag is needed for any editing. A check box then needs nothing more, while a text
  // cell also needs the owner to call the item editable, and an error there counts as no.
  if ((column.flags & kColumnEditable) == 0) return f;
  if (column.type == DataBrowserColumnType::check_box) return f | Qt::ItemIsUserCheckable;
  if (column.type == DataBrowserColumnType::text) {
    DataBrowserItemData answer;
    if (pane_->item_data(item_of(index), kItemIsEditableProperty, &answer, false) == 0 && answer.value != 0)
      f |= Qt::ItemIsEditable;
  }
  return f;
}

QVariant DataBrowserModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(columns_.size()))
    return {};
  return columns_[section].title;
}

int DataBrowserModel::add_column(const Column& column, int position) {
  // A position outside the range means the end: with 3 columns, both -1 and 7 give 3. The place
  // really used is returned so that the pane can put the width in the same slot.
  int at = position < 0 || position > static_cast<int>(columns_.size()) ? static_cast<int>(columns_.size()) : position;
  beginInsertColumns({}, at, at);
  columns_.insert(columns_.begin() + at, column);
  endInsertColumns();
  return at;
}

bool DataBrowserModel::remove_column(DataBrowserPropertyID property) {
  int at = column_of(property);
  if (at < 0) return false;
  beginRemoveColumns({}, at, at);
  columns_.erase(columns_.begin() + at);
  endRemoveColumns();
  return true;
}

void DataBrowserModel::add_items(const DataBrowserItemID* items, int count, DataBrowserItemID container,
                                 DataBrowserItemID before) {
  Node* parent = find(container);
  // A closed container takes no items; its owner is asked for them when it opens. An unknown
  // container is passed over in the same way.
  if (count <= 0 || parent == nullptr || !parent->open) return;
  std::vector<DataBrowserItemID> fresh;
  fresh.reserve(static_cast<std::size_t>(count));
  // Id 0, ids already anywhere in the tree and repeats within the batch are dropped, since nodes_
  // holds one node per id and the number of rows announced must equal the number inserted. With
  // none of them in the tree yet, 5, 5, 0, 7 leaves 5 and 7.
  for (int i = 0; i < count; ++i)
    if (items[i] != 0 && nodes_.count(items[i]) == 0 &&
        (count == 1 || std::find(fresh.begin(), fresh.end(), items[i]) == fresh.end()))
      fresh.push_back(items[i]);
  if (fresh.empty()) return;
  int at = static_cast<int>(parent->items.size());
  // If before is unknown or sits in another container, the items go to the end.
  if (before != 0) {
    const Node* b = find(before);
    if (b != nullptr && b->container == parent) {
      int row = row_in_container(b);
      if (row >= 0) at = row;
    }
  }
  // Qt takes the last row as inclusive: two items put in at row 3 are announced as rows 3 to 4.
  beginInsertRows(index_of(parent, 0), at, at + static_cast<int>(fresh.size()) - 1);
  std::vector<Node*> made;
  made.reserve(fresh.size());
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    auto node = std::make_unique<Node>();
    node->item = fresh[i];
    node->container = parent;
    node->row_hint = at + static_cast<int>(i);
    made.push_back(node.get());
    // The map takes ownership. Moving the unique_ptr does not move the node, so the pointer kept
    // in made stays valid.
    nodes_.emplace(fresh[i], std::move(node));
  }
  parent->items.insert(parent->items.begin() + at, made.begin(), made.end());
  endInsertRows();
}

// Erases every descendant but not the container itself, whose list is left empty. The caller
// announces the removal to the view before calling.
void DataBrowserModel::forget_below(Node* container) {
  // Without recursion: a chain of rows may be thousands deep.
  std::vector<Node*> pending = std::move(container->items);
  container->items.clear();
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    // The children are copied out first, because the erase below destroys the node that lists
    // them.
    pending.insert(pending.end(), node->items.begin(), node->items.end());
    nodes_.erase(node->item);
  }
}

void DataBrowserModel::remove_items(const DataBrowserItemID* items, int count) {
  for (int i = 0; i < count; ++i) {
    // Each id is looked up afresh, since an earlier removal may have taken it along. If 9 lies
    // under 4, removing 4 and then 9 finds nothing for 9 and skips it.
    Node* node = items[i] == 0 ? nullptr : find(items[i]);
    if (node == nullptr) continue;
    Node* parent = node->container;
    int row = row_in_container(node);
    if (row < 0) continue;
    // Rows are announced one at a time, because the ids may lie in different containers and need
    // not be neighbours.
    beginRemoveRows(index_of(parent, 0), row, row);
    forget_below(node);
    parent->items.erase(parent->items.begin() + row);
    // This destroys the node, so it comes after the parent's list has let go of the pointer.
    nodes_.erase(items[i]);
    endRemoveRows();
  }
}

void DataBrowserModel::close_container(DataBrowserItemID container) {
  Node* node = container == 0 ? nullptr : find(container);
  if (node == nullptr || !node->open) return;
  // The mark is cleared even for a container without items, so that the next opening asks the
  // owner again.
  node->open = false;
  int n = static_cast<int>(node->items.size());
  if (n == 0) return;
  beginRemoveRows(index_of(node, 0), 0, n - 1);
  forget_below(node);
  endRemoveRows();
}

void DataBrowserModel::update_item(DataBrowserItemID item, DataBrowserPropertyID property) {
  if (columns_.empty()) return;
  QModelIndex first = index_of(item, 0);
  if (!first.isValid()) return;
  // Property 0 means the whole row: with 3 columns, columns 0 to 2 are announced as changed. A
  // property that no column shows announces nothing.
  int column = property == 0 ? -1 : column_of(property);
  if (property != 0 && column < 0) return;
  QModelIndex from = column < 0 ? first : index_of(item, column);
  QModelIndex to = column < 0 ? index_of(item, static_cast<int>(columns_.size()) - 1) : from;
  emit dataChanged(from, to);
}

// ------------------------------------------------------------- the delegate

DataBrowserDelegate::DataBrowserDelegate(CDataBrowser* pane) : QStyledItemDelegate(pane), pane_(pane) {}

void DataBrowserDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  // The model answers this role for progress columns alone, so an invalid value selects the
  // ordinary drawing. A progress cell whose owner reports an error is drawn that way too.
  QVariant progress = index.data(kProgressRole);
  if (!progress.isValid()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  QStyleOptionViewItem base = option;
  initStyleOption(&base, index);
  // The item's panel goes down first, so that the selection shows around the bar.
  QApplication::style()->drawPrimitive(QStyle::PE_PanelItemViewItem, &base, painter, base.widget);
  QStyleOptionProgressBar bar;
  // The bar is inset by 2 at the sides and 3 above and below: a cell of 100 x 20 gets a bar of 96
  // x 14.
  bar.rect = option.rect.adjusted(2, 3, -2, -3);
  bar.minimum = 0;
  bar.maximum = 100;
  // The owner's value is not limited on its way here: 130 is drawn as 100 and -5 as 0.
  bar.progress = std::clamp(progress.toInt(), 0, 100);
  bar.state = option.state | QStyle::State_Horizontal;
  bar.textVisible = false;
  QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, base.widget);
}

QWidget* DataBrowserDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
  QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (line != nullptr) {
    line->setMaxLength(1023);
    // The pane watches the editor so that its eventFilter can let menu shortcuts through.
    line->installEventFilter(pane_);
    pane_->editor_opened(line);
  }
  pane_->notify(pane_->browser_model()->item_of(index), kMsgEditStarted);
  return editor;
}

void DataBrowserDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
  // The check keeps the pane's record of another editor when the one being closed is not the
  // current one.
  if (pane_->cell_editor() == editor) pane_->editor_closed();
  // The owner is told while the index is still at hand and before the base class disposes of the
  // editor.
  pane_->notify(pane_->browser_model()->item_of(index), kMsgEditStopped);
  QStyledItemDelegate::destroyEditor(editor, index);
}

// ---------------------------------------------------------------- the pane

CDataBrowser::CDataBrowser(QWidget* parent) : QTreeView(parent), model_(new DataBrowserModel(this)) {
  setModel(model_);
  setItemDelegate(new DataBrowserDelegate(this));
  // Equal row heights let the view place rows without measuring each one, which matters with
  // thousands of them.
  setUniformRowHeights(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::SelectedClicked);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  // Rows neither show triangles nor open by the user's hand until SetDisclosureColumn names a
  // column.
  setRootIsDecorated(false);
  setItemsExpandable(false);
  SetSelectionFlag(DataBrowserSelection::none);
  // setModel creates the selection model, so this connection has to come after it and would be
  // lost with another setModel.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& s, const QItemSelection& d) { on_selection(s, d); });
  // Opening asks for the children at once, even before the view has
  // laid itself out.
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    // The view's own layout may have fetched the row already; the test keeps the owner from being
    // asked twice.
    if (model_->canFetchMore(index)) model_->fetchMore(index);
  });
  connect(this, &QTreeView::collapsed, this,
          [this](const QModelIndex& index) { model_->close_container(model_->item_of(index)); });
}

std::int32_t CDataBrowser::item_data(DataBrowserItemID item, DataBrowserPropertyID property,
                                     DataBrowserItemData* data, bool set) {
  // Without a data callback every query fails, so cells stay empty and no closed row offers to
  // open.
  if (data_callback_ == nullptr) return kErrPropertyNotSupported;
  return data_callback_(this, item, property, data, set);
}

void CDataBrowser::notify(DataBrowserItemID item, int message) {
  if (notif_callback_ != nullptr) notif_callback_(this, item, message);
  if (message == kMsgContainerOpened) fit_columns();
}

void CDataBrowser::SetDisclosureColumn(DataBrowserPropertyID property) {
  // An unknown property acts as 0: the triangles go away and no column is remembered.
  int column = property == 0 ? -1 : model_->column_of(property);
  disclosure_ = column < 0 ? 0 : property;
  // Qt draws the triangles in one column only: moving them there takes
  // them out of the old one.
  setRootIsDecorated(column >= 0);
  setItemsExpandable(column >= 0);
  if (column >= 0) setTreePosition(column);
  fit_columns();
}

void CDataBrowser::SetSelectionFlag(DataBrowserSelection mode) {
  switch (mode) {
    case DataBrowserSelection::none: setSelectionMode(QAbstractItemView::NoSelection); break;
    case DataBrowserSelection::single: setSelectionMode(QAbstractItemView::SingleSelection); break;
    case DataBrowserSelection::multiple: setSelectionMode(QAbstractItemView::ExtendedSelection); break;
  }
}

void CDataBrowser::AddColumn(DataBrowserPropertyID property, DataBrowserColumnType type, int width,
                             std::uint32_t flags, const QString& title, int position) {
  int at = model_->add_column({property, type, flags, title}, position);
  // The width goes in at the place the model chose, which keeps both lists in step even when
  // position was out of range.
  widths_.insert(widths_.begin() + std::min<std::size_t>(static_cast<std::size_t>(at), widths_.size()), width);
  fit_columns();
}

void CDataBrowser::RemoveColumn(DataBrowserPropertyID property) {
  // The place is looked up before the removal, since afterwards column_of no longer finds the
  // property and the width could not be matched.
  int at = model_->column_of(property);
  if (at < 0) return;
  model_->remove_column(property);
  if (at < static_cast<int>(widths_.size())) widths_.erase(widths_.begin() + at);
  // Removing the column that held the triangles turns them off until another is named.
  if (property == disclosure_) SetDisclosureColumn(0);
  fit_columns();
}

void CDataBrowser::fit_columns() {
  for (std::size_t i = 0; i < widths_.size(); ++i) {
    // A fixed section cannot be dragged by the user, yet resizeSection still sets its width.
    header()->setSectionResizeMode(static_cast<int>(i), QHeaderView::Fixed);
    header()->resizeSection(static_cast<int>(i), widths_[i]);
  }
}

void CDataBrowser::AddItem(DataBrowserItemID item, DataBrowserItemID container, DataBrowserItemID before) {
  model_->add_items(&item, 1, container, before);
}

void CDataBrowser::AddItem(int count, const DataBrowserItemID* items, DataBrowserItemID container) {
  model_->add_items(items, count, container, 0);
}

void CDataBrowser::RemoveItem(DataBrowserItemID item) { model_->remove_items(&item, 1); }

void CDataBrowser::RemoveItem(int count, const DataBrowserItemID* items) { model_->remove_items(items, count); }

void CDataBrowser::UpdateItem(DataBrowserItemID container, DataBrowserItemID item, DataBrowserPropertyID property) {
  // Ids are unique in the whole tree, so an item is found without its container, which is ignored
  // here.
  if (item != 0) {
    model_->update_item(item, property);
    return;
  }
  // The container's own row: it may have become one that opens, which the
  // view learns only by laying the row out again.
  if (container == 0) return;
  if (!model_->shows(container)) return;
  model_->update_item(container, 0);
  // One layout at the next pass, however many rows arrive before it.
  scheduleDelayedItemsLayout();
}

std::vector<DataBrowserItemID> CDataBrowser::GetSelectedItems() const {
  std::vector<DataBrowserItemID> items;
  // Asking for selected rows in one column gives one index per row, so no id is repeated.
  for (const QModelIndex& index : selectionModel()->selectedRows(0)) items.push_back(model_->item_of(index));
  return items;
}

void CDataBrowser::on_selection(const QItemSelection& selected, const QItemSelection& deselected) {
  // One notification per row: a range holds every column of its rows.
  for (const QModelIndex& index : deselected.indexes())
    if (index.column() == 0) notify(model_->item_of(index), kMsgItemDeselected);
  for (const QModelIndex& index : selected.indexes())
    if (index.column() == 0) notify(model_->item_of(index), kMsgItemSelected);
}

int CDataBrowser::FindCommandStatus(int command) const {
  QLineEdit* editor = editor_;
  // With no cell being edited, Select All is the one command on offer, and just when several rows
  // may be selected.
  if (editor == nullptr) return command == kCmdSelectAll && selectionMode() == QAbstractItemView::ExtendedSelection;
  switch (command) {
    case kCmdUndo: return editor->isUndoAvailable();
    case kCmdCut:
    // Cut and Clear change the text, so they need a writable editor as well as a selection; Copy
    // needs the selection alone.
    case kCmdClear: return editor->hasSelectedText() && !editor->isReadOnly();
    case kCmdCopy: return editor->hasSelectedText();
    // Paste looks only at the editor, not at whether the clipboard holds any text.
    case kCmdPaste: return !editor->isReadOnly();
    case kCmdSelectAll: return !editor->text().isEmpty();
    default: return 0;
  }
}

int CDataBrowser::ObeyCommand(int command) {
  QLineEdit* editor = editor_;
  if (editor == nullptr) {
    // The test matches FindCommandStatus, so a command reported as unavailable there is refused
    // here too.
    if (command != kCmdSelectAll || selectionMode() != QAbstractItemView::ExtendedSelection) return 0;
    selectAll();
    return 1;
  }
  // A known command returns 1 even if the editor had nothing to do, as with Copy when no text is
  // selected.
  switch (command) {
    case kCmdUndo: editor->undo(); return 1;
    case kCmdCut: editor->cut(); return 1;
    case kCmdCopy: editor->copy(); return 1;
    case kCmdPaste: editor->paste(); return 1;
    // Without a selection del removes the character after the cursor; FindCommandStatus reports
    // Clear as unavailable in that case.
    case kCmdClear: editor->del(); return 1;
    case kCmdSelectAll: editor->selectAll(); return 1;
    default: return 0;
  }
}

void CDataBrowser::rowsInserted(const QModelIndex& parent, int start, int end) {
  // The tree view fetches a container's items while it lays the opening
  // container out, before it counts them, so that layout places them. Its
  // own handling of the insert would then throw the whole layout away and
  // redo it, once for each opened container: with thousands of rows open
  // that relayout is what opening costs. Inserts at any other time take
  // the tree view's way.
  if (state() == QAbstractItemView::ExpandingState && parent.isValid() && parent == model_->fetching()) {
    // Just the tree view's own level is skipped; the handling it inherits still runs.
    QAbstractItemView::rowsInserted(parent, start, end);
    return;
  }
  QTreeView::rowsInserted(parent, start, end);
}

bool CDataBrowser::eventFilter(QObject* watched, QEvent* event) {
  // Qt's line editor claims Ctrl+C, V, X, A and Z before any shortcut; a
  // Ctrl key that one of the window's menus answers is let through to the
  // menus instead. Plain typing stays in the cell.
  if (watched == editor_ && event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & Qt::ControlModifier) != 0 &&
        window_has_shortcut(this, QKeySequence(key->keyCombination()))) {
      // An ignored ShortcutOverride leaves the key to the menus' shortcuts, and returning true
      // keeps the editor from seeing the event and claiming it.
      event->ignore();
      return true;
    }
  }
  return QTreeView::eventFilter(watched, event);
}

void CDataBrowser::hideEvent(QHideEvent* event) {
  // A hidden pane keeps no keyboard focus: it passes to the containing view.
  if (hasFocus() && parentWidget() != nullptr) parentWidget()->setFocus();
  QTreeView::hideEvent(event);
}

void CDataBrowser::changeEvent(QEvent* event) {
  // A disabled pane gives up the focus as a hidden one does, so typing does not go to a view that
  // cannot answer. Without a parent there is nowhere to pass it.
  if (event->type() == QEvent::EnabledChange && !isEnabled() && hasFocus() && parentWidget() != nullptr)
    parentWidget()->setFocus();
  QTreeView::changeEvent(event);
}
