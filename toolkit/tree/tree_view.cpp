/*
 * Keeps the rows of a tree control and shows them through a CDataBrowser pane, with a row's
 * address as its item id there. Every stored row sits in two structures: a circular ring of
 * siblings, hanging from its parent or from rows_, and a hash bucket chain for lookup by id. The
 * program's changes enter through add_row, remove_row and set_row, which hold the view's lock,
 * alter the rows and tell the pane. The user's changes arrive through the pane's callbacks, which
 * store edits at once, queue selection work and lead to the program's handlers being queued.
 */
#include "toolkit/tree/tree_view.h"

#include "runtime/system/panic.h"
#include "toolkit/controls/control_pane.h"
#include "toolkit/layout.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/tree/data_browser.h"
#include "toolkit/tree/tree_text.h"
#include "toolkit/v_queue.h"

#include <QScrollBar>

#include <cstring>
#include <utility>
#include <vector>

// ------------------------------------------------------------------- rows

VTreeNode::VTreeNode(int count) : values(new std::intptr_t[count > 0 ? count : 1]()) {}

// A shallow copy: text words still point at the other row's strings, and the ring, parent and
// bucket links are not taken over. copy_with_texts replaces the text words with strings of the
// copy's own.
VTreeNode::VTreeNode(int count, const VTreeNode& other) : VTreeNode(count) {
  id = other.id;
  std::memcpy(values, other.values, sizeof(std::intptr_t) * static_cast<std::size_t>(count > 0 ? count : 0));
  editable = other.editable;
}

// A row does not know its column types, so its texts must be freed beforehand with free_texts.
VTreeNode::~VTreeNode() { delete[] values; }

namespace {
bool is_text(std::uint8_t type) { return (type & kColKindMask) == kColText; }

void free_texts(VTreeNode* row, const std::uint8_t* types, int count) {
  for (int i = 0; i < count; ++i)
    if (is_text(types[i])) {
      v_tree_free_text(reinterpret_cast<l_char*>(row->values[i]));
      row->values[i] = 0;
    }
}

VTreeNode* copy_with_texts(const VTreeNode& row, const std::uint8_t* types, int count) {
  auto* copy = new VTreeNode(count, row);
  for (int i = 0; i < count; ++i)
    if (is_text(types[i])) copy->values[i] = reinterpret_cast<std::intptr_t>(v_tree_copy_text(row.text(i)));
  return copy;
}

// The cast keeps the index from going negative: id -1 becomes 4294967295 before the remainder is
// taken.
std::uint32_t bucket_of(std::int32_t id) { return static_cast<std::uint32_t>(id) % kTreeBuckets; }

// What a selection notification leaves for the view's worker: the row it
// was about, so that one removed meanwhile is dropped.
struct SelectionStep {
  // This pointer may be stale by the time the step runs, so it is only compared with what get_node
  // finds for the id, and not followed.
  VTreeNode* row;
  std::int32_t id;
};
}  // namespace

// The source gives up its row, so that its destructor frees nothing. The types are only borrowed
// from the view, whose array must outlive the copy.
VTreeRowCopy::VTreeRowCopy(VTreeRowCopy&& other) noexcept
    : row(std::exchange(other.row, nullptr)), types(other.types), count(other.count) {}

VTreeRowCopy& VTreeRowCopy::operator=(VTreeRowCopy&& other) noexcept {
  // Without this test a self-move would free the very row it is meant to keep.
  if (this != &other) {
    this->~VTreeRowCopy();
    row = std::exchange(other.row, nullptr);
    types = other.types;
    count = other.count;
  }
  return *this;
}

VTreeRowCopy::~VTreeRowCopy() {
  if (row == nullptr) return;
  free_texts(row, types, count);
  delete row;
  row = nullptr;
}

// --------------------------------------------------------- the callbacks

struct VTreeView::Imp {
  // Gives null once destroy_do has cleared the pane's user value; both callbacks test for that.
  static VTreeView* view_of(CDataBrowser* pane) { return static_cast<VTreeView*>(pane->GetUserCon()); }

  // Answers the pane's questions about a row and takes its edits; 0 means handled. Properties
  // below kTreeFirstProperty concern the row itself and can only be read, while the others are
  // column numbers counted from there: kTreeFirstProperty + 2 is column 2.
  static std::int32_t ItemDataCallback(CDataBrowser* pane, DataBrowserItemID item, DataBrowserPropertyID property,
                                       DataBrowserItemData* data, bool set) {
    VTreeView* view = view_of(pane);
    auto* row = reinterpret_cast<VTreeNode*>(item);
    if (view == nullptr || row == nullptr) return kErrPropertyNotSupported;
    if (property < kTreeFirstProperty) {
      if (set) return kErrPropertyNotSupported;
      if (property == kItemIsEditableProperty) data->value = row->editable != 0;
      else if (property == kItemIsContainerProperty) data->value = row->first_child != nullptr;
      else return kErrPropertyNotSupported;
      return 0;
    }
    int column = static_cast<int>(property - kTreeFirstProperty);
    if (column >= view->n_cols_) return kErrPropertyNotSupported;
    std::uint8_t kind = view->types_[column] & kColKindMask;
    if (!set) {
      if (kind == kColText) data->text = v_tree_shown_text(row->text(column));
      else if (kind == kColCheckBox) data->value = row->values[column] != 0 ? 1 : 0;
      else if (kind == kColProgress) data->value = static_cast<std::int32_t>(row->values[column]);
      else data->value = 0;
      return 0;
    }
    // The text is cut one UTF-16 unit at a time: 600 letters of two bytes each, 1200 bytes, end as
    // 511 letters with 1022 bytes. The new string then belongs to the row; an emptied cell is
    // stored as null.
    if (kind == kColText) {
      // At most 1023 bytes, as the editor's limit keeps them.
      QString text = data->text;
      while (text.toUtf8().size() > 1023) text.chop(1);
      row_edit_event(view, row, column, reinterpret_cast<std::intptr_t>(v_tree_codes_of(text)));
      return 0;
    }
    if (kind == kColCheckBox) {
      // The set value is -1, the same word that v_tree_make_row stores for a checked box.
      if (row->editable != 0) row_edit_event(view, row, column, data->value != 0 ? -1 : 0);
      else data->value = data->value != 0 ? 0 : 1;  // the toggle is undone
      return 0;
    }
    // A write to a progress column is accepted but changes nothing.
    return 0;
  }

  // Runs from the queue, not inside the pane's callback. It reads the whole selection as it stands
  // now, so several queued steps may each deliver the same latest state.
  static void ItemSelected(VObject* object, void*, void* argument) {
    auto* view = static_cast<VTreeView*>(object);
    const auto* step = static_cast<const SelectionStep*>(argument);
    VOBJ_LOCK(view);
    CDataBrowser* pane = view->pane();
    // The pane may be gone or the row removed since the step was queued. Each early way out must
    // release the lock.
    if (!view->alive() || pane == nullptr || step == nullptr || view->get_node(step->id) != step->row) {
      unlock(view);
      return;
    }
    std::vector<DataBrowserItemID> items = pane->GetSelectedItems();
    auto* selection = new VTreeSelection;
    selection->count = static_cast<std::int32_t>(items.size());
    selection->ids = new std::int32_t[items.size() + 1];
    for (std::size_t i = 0; i < items.size(); ++i) selection->ids[i] = reinterpret_cast<VTreeNode*>(items[i])->id;
    // Ownership of the selection passes to the view here.
    select_event(view, selection);
    unlock(view);
  }

  static void ItemNotifCallback(CDataBrowser* pane, DataBrowserItemID item, int message) {
    VTreeView* view = view_of(pane);
    auto* row = reinterpret_cast<VTreeNode*>(item);
    if (view == nullptr || row == nullptr) return;
    if (message == kMsgItemSelected || message == kMsgItemDeselected) {
      // Selecting and deselecting are treated alike, because ItemSelected reads the full selection
      // again anyway.
      SelectionStep step{row, row->id};
      vq_insert_callback(view, &ItemSelected, pane, &step, sizeof step);
      if (v_queue_wake_scheduler != nullptr) v_queue_wake_scheduler();
    } else if (message == kMsgContainerOpened && row->first_child != nullptr) {
      // Rows added under a closed parent were not given to the pane by add_row, so opening it
      // hands over all the children, in ring order from the first.
      std::vector<DataBrowserItemID> children;
      VTreeNode* c = row->first_child;
      do {
        children.push_back(reinterpret_cast<DataBrowserItemID>(c));
        c = c->next;
      } while (c != row->first_child);
      pane->AddItem(static_cast<int>(children.size()), children.data(), item);
    }
  }
};

// --------------------------------------------------------------- the view

CDataBrowser* VTreeView::pane() const { return dynamic_cast<CDataBrowser*>(static_cast<QWidget*>(info)); }

// Removing a bucket's head also removes everything below that row, and `head` is a reference that
// follows each change, so the loop ends with the bucket empty. The types must go after the rows,
// since free_row uses them to find the texts.
VTreeView::~VTreeView() {
  for (VTreeNode*& head : buckets_)
    while (head != nullptr) remove_node(head);
  delete[] types_;
  types_ = nullptr;
  delete selection_;
  selection_ = nullptr;
}

// Copies the column types, builds the pane and joins the host. Without an argument the view has no
// columns. Missing titles show as empty and missing widths become 100, but with a positive count
// the types array must be given.
VExError VTreeView::create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) {
  VTreeViewArg given;
  if (arg != nullptr) given = *static_cast<const VTreeViewArg*>(arg);
  selection_ = new VTreeSelection;
  n_cols_ = given.count > 0 ? given.count : 0;
  types_ = new std::uint8_t[n_cols_ > 0 ? n_cols_ : 1]();
  if (n_cols_ > 0) std::memcpy(types_, given.types, static_cast<std::size_t>(n_cols_));
  min_size = {40, 40};
  // The status is read only when its attribute bit is flagged, so it may be null otherwise.
  attr = (flags & VSF_ATTR) != 0 ? status->attr : 0;
  QWidget* host_pane = v_control_host_pane(host);
  auto* browser = new CDataBrowser;
  browser->setHorizontalScrollBarPolicy((attr & kTreeScrollH) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  browser->setVerticalScrollBarPolicy((attr & kTreeScrollV) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  // Room for a size box: a blank corner where the scroll bars meet.
  if (attr & kTreeSizeBox) browser->setCornerWidget(new QWidget);
  // Set before the callbacks are installed, as they find the view through this value.
  browser->SetUserCon(this);
  switch (attr & kTreeSelectionMask) {
    case kTreeSelectSingle: browser->SetSelectionFlag(DataBrowserSelection::single); break;
    case kTreeSelectMulti: browser->SetSelectionFlag(DataBrowserSelection::multiple); break;
    default: browser->SetSelectionFlag(DataBrowserSelection::none); break;
  }
  for (int i = 0; i < n_cols_; ++i) {
    DataBrowserColumnType type;
    switch (types_[i] & kColKindMask) {
      case kColText: type = DataBrowserColumnType::text; break;
      case kColCheckBox: type = DataBrowserColumnType::check_box; break;
      case kColProgress: type = DataBrowserColumnType::progress; break;
      default: er_panic("VTreeView::unknown type");
    }
    const l_char* title = given.titles != nullptr ? given.titles[i] : nullptr;
    int width = given.widths != nullptr ? given.widths[i] : 100;
    browser->AddColumn(kTreeFirstProperty + static_cast<std::uint32_t>(i), type, width,
                       (types_[i] & kColEditable) ? kColumnEditable : 0u, v_tree_shown_text(title));
  }
  // The opening triangles belong to the first column, which exists only if there are any columns.
  if (n_cols_ > 0) browser->SetDisclosureColumn(kTreeFirstProperty);
  browser->set_callbacks(&Imp::ItemDataCallback, &Imp::ItemNotifCallback);
  v_install_pane(this, browser, host_pane);
  return host->add_child_do(this);
}

// Detaches the pane first and frees the rows afterwards, since the pane still holds their
// addresses. The types stay until the destructor; it then finds the buckets already empty.
VExError VTreeView::destroy_do(VObject* host) {
  host->remove_child_do(this);
  if (CDataBrowser* browser = pane()) {
    // The pane goes later; until then it asks nothing of the freed rows.
    browser->set_callbacks(nullptr, nullptr);
    browser->SetUserCon(nullptr);
  }
  v_release_pane(this);
  if (QWidget* host_pane = v_pane_of(host)) host_pane->update();
  for (VTreeNode*& head : buckets_)
    while (head != nullptr) remove_node(head);
  rows_ = nullptr;
  delete selection_;
  selection_ = nullptr;
  return {};
}

VExError VTreeView::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  VExError r = v_pane_get_status(this, pane(), out, flags);
  unlock(this);
  return r;
}

VExError VTreeView::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  VExError r = v_control_set_status(this, pane(), in, flags);
  // The minimum size and layout bits are taken out of the answer; a successful change of
  // visibility marks the layout directly instead, after the lock is released.
  r.flags &= ~(VSF_CALC_MIN | VSF_LAYOUT);
  unlock(this);
  if (r.code == 0 && (flags & VSF_VISIBLE)) VLayout::mark(this);
  return r;
}

void VTreeView::redraw(s_rect* rect) { v_redraw_pane(this, rect); }

// Function and data change together under the lock, which ItemSelected also holds while
// select_event reads the pair.
void VTreeView::set_select_event_handler(VHandlerFunc function, void* data) {
  VOBJ_LOCK(this);
  select_handler_ = {function, data};
  unlock(this);
}

void VTreeView::set_row_edit_event_handler(VHandlerFunc function, void* data) {
  VOBJ_LOCK(this);
  row_edit_handler_ = {function, data};
  unlock(this);
}

// New rows go to the front of the chain. Ids are not checked for duplicates, so get_node finds the
// newest row with a given id.
void VTreeView::link_into_bucket(VTreeNode* row) {
  VTreeNode*& head = buckets_[bucket_of(row->id)];
  row->hash_prev = nullptr;
  row->hash_next = head;
  if (head != nullptr) head->hash_prev = row;
  head = row;
}

// A row without a predecessor is the head of its bucket, which is found again from its id; the id
// must therefore not change while the row is linked.
void VTreeView::unlink_from_bucket(VTreeNode* row) {
  if (row->hash_prev != nullptr) row->hash_prev->hash_next = row->hash_next;
  else buckets_[bucket_of(row->id)] = row->hash_next;
  if (row->hash_next != nullptr) row->hash_next->hash_prev = row->hash_prev;
  row->hash_next = row->hash_prev = nullptr;
}

// Touches no links, so the row must already be out of its ring and its bucket.
void VTreeView::free_row(VTreeNode* row) {
  free_texts(row, types_, n_cols_);
  delete row;
}

VTreeNode* VTreeView::get_node(std::int32_t id) const {
  for (VTreeNode* row = buckets_[bucket_of(id)]; row != nullptr; row = row->hash_next)
    if (row->id == id) return row;
  return nullptr;
}

// Stores a deep copy and points *row at it, leaving the caller's row alone. Returns 0 with nothing
// changed when a given id is unknown or when `before` is not a child of the given parent. The
// caller must hold the lock.
int VTreeView::add_node(VTreeNode** row, std::int32_t* parent_id, std::int32_t* before_id) {
  VTreeNode* parent = nullptr;
  VTreeNode* before = nullptr;
  if (parent_id != nullptr && (parent = get_node(*parent_id)) == nullptr) return 0;
  if (before_id != nullptr) {
    before = get_node(*before_id);
    if (before == nullptr || (parent_id != nullptr && before->parent != parent)) return 0;
  }
  VTreeNode* fresh = copy_with_texts(**row, types_, n_cols_);
  // With `before` alone, the new row joins that row's siblings.
  if (parent_id == nullptr && before != nullptr) parent = before->parent;
  fresh->parent = parent;
  VTreeNode*& head = parent != nullptr ? parent->first_child : rows_;
  if (head == nullptr) {
    head = fresh;
  } else {
    // In the ring A, B, C, inserting X before A or giving no `before` makes the same links, C to X
    // to A. Only the head differs: it moves to X in the first case, and stays at A in the second,
    // where X is last.
    VTreeNode* at = before != nullptr ? before : head;  // the ring's end is just before its head
    fresh->next = at;
    fresh->prev = at->prev;
    at->prev->next = fresh;
    at->prev = fresh;
    if (before == head) head = fresh;
  }
  link_into_bucket(fresh);
  *row = fresh;
  return 1;
}

void VTreeView::remove_node(VTreeNode* row) {
  VTreeNode*& head = row->parent != nullptr ? row->parent->first_child : rows_;
  // A row that is its own neighbour is the last of its ring, so the parent or rows_ is left with
  // null.
  if (row->next == row) {
    if (head == row) head = nullptr;
  } else {
    row->prev->next = row->next;
    row->next->prev = row->prev;
    if (head == row) head = row->next;
  }
  // The row and everything below it, without recursion: a chain of rows
  // may be thousands deep.
  std::vector<VTreeNode*> pending{row};
  while (!pending.empty()) {
    VTreeNode* node = pending.back();
    pending.pop_back();
    // The children are noted before their parent is freed. Their ring is not read again after this
    // loop, so they can be freed in any order.
    if (VTreeNode* c = node->first_child) {
      do {
        pending.push_back(c);
        c = c->next;
      } while (c != node->first_child);
    }
    unlink_from_bucket(node);
    free_row(node);
  }
}

int VTreeView::set_node(VTreeNode** row) {
  VTreeNode* stored = get_node((*row)->id);
  if (stored == nullptr) return 0;
  for (int i = 0; i < n_cols_; ++i) {
    // Besides saving work, this protects a text shared by both rows: freeing it first would leave
    // nothing to copy from.
    if (stored->values[i] == (*row)->values[i]) continue;
    if (is_text(types_[i])) {
      v_tree_free_text(reinterpret_cast<l_char*>(stored->values[i]));
      stored->values[i] = reinterpret_cast<std::intptr_t>(v_tree_copy_text((*row)->text(i)));
    } else {
      stored->values[i] = (*row)->values[i];
    }
  }
  // Links and id stay as they are, so a row keeps its place and its children when it is set.
  stored->editable = (*row)->editable;
  *row = stored;
  return 1;
}

VExError VTreeView::add_row(const VTreeNode* row, std::int32_t* parent_id, std::int32_t* before_id) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return kVDestroyed;
  }
  // The cast only lets add_node swap the pointer for the stored copy; the caller's row is not
  // written to.
  auto* added = const_cast<VTreeNode*>(row);
  if (add_node(&added, parent_id, before_id) == 0) {
    unlock(this);
    return {VERR_INVALID_PARAM, 0, 0};
  }
  CDataBrowser* browser = pane();
  DataBrowserItemID item = reinterpret_cast<DataBrowserItemID>(added);
  // The pane's row before which the new one goes: the next in the ring,
  // unless the new row closes the ring.
  VTreeNode* head = added->parent != nullptr ? added->parent->first_child : rows_;
  // In the ring A, X, B the new X goes before B. If X is last, its next is the head A and 0 is
  // passed; the same holds for a lone row, which is its own next.
  DataBrowserItemID next = added->next != head ? reinterpret_cast<DataBrowserItemID>(added->next) : 0;
  if (browser != nullptr) {
    if (added->parent == nullptr) {
      browser->AddItem(item, 0, next);
    } else {
      DataBrowserItemID parent = reinterpret_cast<DataBrowserItemID>(added->parent);
      // An open parent shows the row at once; a closed one shows that it
      // can be opened, and the row comes when it is.
      // (Only its first child changes what a closed row shows.)
      if (browser->browser_model()->is_open(parent)) browser->AddItem(item, parent, next);
      else if (added->next == added) browser->UpdateItem(parent, 0, 0);
    }
  }
  unlock(this);
  return {};
}

VExError VTreeView::remove_row(std::int32_t id) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return kVDestroyed;
  }
  VTreeNode* row = get_node(id);
  if (row == nullptr) {
    unlock(this);
    return {VERR_INVALID_PARAM, 0, 0};
  }
  // Taken now because the row no longer exists when its parent is looked at below.
  VTreeNode* parent = row->parent;
  if (CDataBrowser* browser = pane()) {
    // The pane must let go of the address while the row still exists.
    browser->RemoveItem(reinterpret_cast<DataBrowserItemID>(row));
    remove_node(row);
    // A parent that lost its last child loses its triangle.
    if (parent != nullptr && parent->first_child == nullptr)
      browser->UpdateItem(reinterpret_cast<DataBrowserItemID>(parent), 0, 0);
  } else {
    remove_node(row);
  }
  unlock(this);
  return {};
}

VExError VTreeView::set_row(const VTreeNode* row) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return kVDestroyed;
  }
  auto* stored = const_cast<VTreeNode*>(row);
  if (set_node(&stored) == 0) {
    unlock(this);
    return {VERR_INVALID_PARAM, 0, 0};
  }
  // Property 0 names no single column, unlike the update in row_edit_event, since any cell of the
  // row may have changed.
  if (CDataBrowser* browser = pane())
    browser->UpdateItem(reinterpret_cast<DataBrowserItemID>(stored->parent), reinterpret_cast<DataBrowserItemID>(stored), 0);
  unlock(this);
  return {};
}

// The texts are copied under the lock, so the caller can read them after it is released. A
// destroyed view and an unknown id both give an empty copy.
VTreeRowCopy VTreeView::get_row(std::int32_t id) const {
  auto* self = const_cast<VTreeView*>(this);
  VOBJ_LOCK(self);
  VTreeNode* row = alive() ? get_node(id) : nullptr;
  VTreeRowCopy copy;
  if (row != nullptr) copy = VTreeRowCopy(copy_with_texts(*row, types_, n_cols_), types_, n_cols_);
  unlock(self);
  return copy;
}

// The caller owns the copy and must delete it. Null is returned for a view that is no longer
// alive.
VTreeSelection* VTreeView::get_selection() const {
  auto* self = const_cast<VTreeView*>(this);
  VOBJ_LOCK(self);
  VTreeSelection* copy = nullptr;
  if (alive() && selection_ != nullptr) {
    copy = new VTreeSelection;
    copy->count = selection_->count;
    copy->ids = new std::int32_t[selection_->count + 1];
    if (selection_->count > 0)
      std::memcpy(copy->ids, selection_->ids, sizeof(std::int32_t) * static_cast<std::size_t>(selection_->count));
  }
  unlock(self);
  return copy;
}

// Takes over `selection` and frees the former one, so the lock must be held. The handler is queued
// without an argument and fetches the ids with get_selection.
void VTreeView::select_event(VTreeView* view, VTreeSelection* selection) {
  delete view->selection_;
  view->selection_ = selection;
  if (view->select_handler_.function != nullptr)
    vq_insert_callback(view, view->select_handler_.function, view->select_handler_.data, nullptr, 0);
}

// For a text column `value` is a new string that the row takes over, or 0 for an empty one; the
// old string is freed first.
void VTreeView::row_edit_event(VTreeView* view, VTreeNode* row, int column, std::intptr_t value) {
  if (is_text(view->types_[column])) v_tree_free_text(reinterpret_cast<l_char*>(row->values[column]));
  row->values[column] = value;
  // Checking the box in column 2 of row 7 reports {7, 2, -1}. A text edit reports 0 as its value,
  // and the handler reads the new string from the row.
  VTreeRowEdit edit{row->id, column, is_text(view->types_[column]) ? 0 : static_cast<std::int32_t>(value)};
  // The cell of this very row (its id may be shadowed by a newer one).
  if (CDataBrowser* browser = view->pane())
    browser->UpdateItem(reinterpret_cast<DataBrowserItemID>(row->parent), reinterpret_cast<DataBrowserItemID>(row),
                        kTreeFirstProperty + static_cast<std::uint32_t>(column));
  if (view->row_edit_handler_.function != nullptr) {
    vq_insert_callback(view, view->row_edit_handler_.function, view->row_edit_handler_.data, &edit, sizeof edit);
    if (v_queue_wake_scheduler != nullptr) v_queue_wake_scheduler();
  }
}

// Looks the row up again by id, because it may have been removed since the edit; in that case
// there is nothing to redraw.
void VTreeView::row_edit_event_done(const VTreeRowEdit* edit) {
  VTreeNode* row = get_node(edit->row_id);
  CDataBrowser* browser = pane();
  if (row == nullptr || browser == nullptr) return;
  browser->UpdateItem(reinterpret_cast<DataBrowserItemID>(row->parent), reinterpret_cast<DataBrowserItemID>(row),
                      kTreeFirstProperty + static_cast<std::uint32_t>(edit->column));
}

// Writes at most `max` ids but returns the full count: a ring of five with max 3 fills three
// entries and returns 5. A null parent means the top level.
int VTreeView::ring_ids(const VTreeNode* parent, std::int32_t* out, int max) const {
  const VTreeNode* head = parent != nullptr ? parent->first_child : rows_;
  int n = 0;
  if (head == nullptr) return 0;
  const VTreeNode* c = head;
  do {
    if (n < max) out[n] = c->id;
    ++n;
    c = c->next;
  } while (c != head);
  return n;
}

// Goes through the buckets instead of the rings, and so counts rows at every depth, including
// those below closed parents.
int VTreeView::row_count() const {
  int n = 0;
  for (const VTreeNode* head : buckets_)
    for (const VTreeNode* r = head; r != nullptr; r = r->hash_next) ++n;
  return n;
}
