// The list pane driven by callbacks: a QTreeView over a model that owns no
// cell data. It knows which items (32-bit-or-wider ids chosen by the owner)
// sit under which container, and asks the owner's data callback for every
// cell and the owner's notification callback about selection, editing and
// opening. Children of a container are asked for when it is opened (Qt's
// fetchMore) and given back when it is closed, so a container shows its
// children as they are when it opens.
#pragma once

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class CDataBrowser;

using DataBrowserItemID = std::uintptr_t;
using DataBrowserPropertyID = std::uint32_t;

// What one data request carries: a number (check-box state 0 or 1,
// progress value, yes/no answers) or a text.
struct DataBrowserItemData {
  std::int32_t value = 0;
  QString text;
};

// Properties the pane asks about besides the owner's columns.
enum : DataBrowserPropertyID { kItemIsEditableProperty = 3, kItemIsContainerProperty = 4 };
// Messages of the notification callback.
enum : int {
  kMsgEditStarted = 3,
  kMsgEditStopped = 4,
  kMsgItemSelected = 5,
  kMsgItemDeselected = 6,
  kMsgContainerOpened = 8,
  kMsgContainerClosed = 9,
};
// The answer to a request the pane has no data for.
constexpr std::int32_t kErrPropertyNotSupported = -4979;

enum class DataBrowserColumnType : std::uint8_t { text, check_box, progress };
enum : std::uint32_t { kColumnEditable = 1 };

using DataBrowserDataCallback = std::int32_t (*)(CDataBrowser* pane, DataBrowserItemID item,
                                                 DataBrowserPropertyID property, DataBrowserItemData* data, bool set);
using DataBrowserNotifCallback = void (*)(CDataBrowser* pane, DataBrowserItemID item, int message);

enum class DataBrowserSelection : std::uint8_t { none, single, multiple };

class DataBrowserModel : public QAbstractItemModel {
 public:
  struct Column {
    DataBrowserPropertyID property;
    DataBrowserColumnType type;
    std::uint32_t flags;
    QString title;
  };

  explicit DataBrowserModel(CDataBrowser* pane);

  QModelIndex index(int row, int column, const QModelIndex& parent) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  bool hasChildren(const QModelIndex& parent) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  int add_column(const Column& column, int position);
  bool remove_column(DataBrowserPropertyID property);
  // Items go under the container (0: the top level) before `before` when
  // it is one of its items, else after the others, as one inserted range.
  // A container that is not open takes none: its items come when it opens.
  void add_items(const DataBrowserItemID* items, int count, DataBrowserItemID container, DataBrowserItemID before);
  // Each item with everything shown below it.
  void remove_items(const DataBrowserItemID* items, int count);
  void update_item(DataBrowserItemID item, DataBrowserPropertyID property);
  // Closes an open container: its items (and theirs) leave the model.
  void close_container(DataBrowserItemID container);

  QModelIndex index_of(DataBrowserItemID item, int column = 0) const;
  DataBrowserItemID item_of(const QModelIndex& index) const {
    return index.isValid() ? static_cast<const Node*>(index.internalPointer())->item : 0;
  }
  bool shows(DataBrowserItemID item) const { return find(item) != nullptr; }
  bool is_open(DataBrowserItemID container) const;
  // The index whose items fetchMore is adding right now (invalid outside).
  const QModelIndex& fetching() const { return fetching_; }
  // The items shown directly under a container, in order.
  std::vector<DataBrowserItemID> items_under(DataBrowserItemID container) const;
  const std::vector<Column>& columns() const { return columns_; }
  int column_of(DataBrowserPropertyID property) const;

 private:
  // One shown item; the model's indexes point at these, so that walking
  // the tree needs no look-up by id.
  struct Node {
    DataBrowserItemID item = 0;
    Node* container = nullptr;
    std::vector<Node*> items;
    // Where the item sat in its container when last looked at.
    mutable int row_hint = 0;
    bool open = false;
  };
  const Node* find(DataBrowserItemID item) const;
  Node* find(DataBrowserItemID item);
  int row_in_container(const Node* node) const;
  QModelIndex index_of(const Node* node, int column) const;
  const Node* node_of(const QModelIndex& index) const {
    return index.isValid() ? static_cast<const Node*>(index.internalPointer()) : &root_;
  }
  void forget_below(Node* container);

  CDataBrowser* pane_;
  QModelIndex fetching_;
  std::vector<Column> columns_;
  Node root_;
  std::unordered_map<DataBrowserItemID, std::unique_ptr<Node>> nodes_;
};

// Draws progress cells as bars, makes line editors for text cells, and
// tells the pane when an editor comes and goes.
class DataBrowserDelegate : public QStyledItemDelegate {
 public:
  explicit DataBrowserDelegate(CDataBrowser* pane);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

 private:
  CDataBrowser* pane_;
};

class CDataBrowser : public QTreeView {
 public:
  explicit CDataBrowser(QWidget* parent = nullptr);

  void set_callbacks(DataBrowserDataCallback data, DataBrowserNotifCallback notification) {
    data_callback_ = data;
    notif_callback_ = notification;
  }
  void SetUserCon(void* owner) { user_con_ = owner; }
  void* GetUserCon() const { return user_con_; }

  void SetDisclosureColumn(DataBrowserPropertyID property);
  DataBrowserPropertyID disclosure_column() const { return disclosure_; }
  void SetSelectionFlag(DataBrowserSelection mode);
  // Fixed width (minimum = maximum); position -1: after the others.
  void AddColumn(DataBrowserPropertyID property, DataBrowserColumnType type, int width, std::uint32_t flags,
                 const QString& title, int position = -1);
  void RemoveColumn(DataBrowserPropertyID property);
  void AddItem(DataBrowserItemID item, DataBrowserItemID container, DataBrowserItemID before = 0);
  void AddItem(int count, const DataBrowserItemID* items, DataBrowserItemID container);
  void RemoveItem(DataBrowserItemID item);
  void RemoveItem(int count, const DataBrowserItemID* items);
  // Property 0: every cell of the item; item 0: the container's own row.
  void UpdateItem(DataBrowserItemID container, DataBrowserItemID item, DataBrowserPropertyID property);
  // Every selected item, top level and below, in the order the selection
  // keeps them.
  std::vector<DataBrowserItemID> GetSelectedItems() const;

  // Menu edit commands (11 undo .. 16 select all) on the cell editor while
  // one is open, select all on the rows otherwise. 1 when done / enabled.
  int ObeyCommand(int command);
  int FindCommandStatus(int command) const;

  // The routines the model and delegate call: the owner's data callback or
  // -4979, and the owner's notification callback before the pane's own
  // handling of editing and opening.
  std::int32_t item_data(DataBrowserItemID item, DataBrowserPropertyID property, DataBrowserItemData* data,
                         bool set);
  void notify(DataBrowserItemID item, int message);

  DataBrowserModel* browser_model() const { return model_; }
  QLineEdit* cell_editor() const { return editor_; }
  bool editing() const { return editor_ != nullptr; }
  void editor_opened(QLineEdit* editor) { editor_ = editor; }
  void editor_closed() { editor_ = nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fit_columns();
  void on_selection(const QItemSelection& selected, const QItemSelection& deselected);

  DataBrowserModel* model_;
  DataBrowserDataCallback data_callback_ = nullptr;
  DataBrowserNotifCallback notif_callback_ = nullptr;
  void* user_con_ = nullptr;
  DataBrowserPropertyID disclosure_ = 0;
  QPointer<QLineEdit> editor_;
  std::vector<int> widths_;
};
