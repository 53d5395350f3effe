// A list of rows with a fixed set of typed columns (check box, text,
// progress); rows may have child rows shown under a disclosure triangle in
// the first column. The view keeps the rows itself, in rings of siblings
// and a 31-bucket table by row id, and answers the pane's data and
// notification callbacks from them. Selection changes and user edits of
// editable rows come back as queued events.
#pragma once

#include "toolkit/vobject.h"

#include <cstdint>

class CDataBrowser;

// Column type codes: the low seven bits the kind, 0x80 editable.
enum : std::uint8_t { kColCheckBox = 98, kColText = 99, kColProgress = 112, kColEditable = 0x80 };
constexpr std::uint8_t kColKindMask = 0x7f;

// Attribute bits: the selection mode and the scroll bars.
enum : std::uint32_t {
  kTreeSelectionMask = 0x3,
  kTreeSelectNone = 0,
  kTreeSelectSingle = 1,
  kTreeSelectMulti = 2,
  kTreeScrollH = 0x10,
  kTreeScrollV = 0x20,
  kTreeSizeBox = 0x40,
};

constexpr int kTreeBuckets = 31;
// The property id of column 0; column i is kTreeFirstProperty + i.
constexpr std::uint32_t kTreeFirstProperty = 4096;

// One row. A check box holds 0 (off) or -1 (on), a progress cell its
// value, a text cell an owned l-string (debug allocator) or null.
struct VTreeNode {
  std::int32_t id = 0;
  std::intptr_t* values = nullptr;
  std::uint8_t editable = 0;
  VTreeNode* next = this;
  VTreeNode* prev = this;
  VTreeNode* parent = nullptr;
  VTreeNode* first_child = nullptr;
  VTreeNode* hash_next = nullptr;
  VTreeNode* hash_prev = nullptr;

  explicit VTreeNode(int count);
  // Id, value words (texts by pointer) and the editable flag.
  VTreeNode(int count, const VTreeNode& other);
  ~VTreeNode();  // the values array only
  VTreeNode(const VTreeNode&) = delete;
  VTreeNode& operator=(const VTreeNode&) = delete;

  const l_char* text(int column) const { return reinterpret_cast<const l_char*>(values[column]); }
};

// A copy of a row whose texts are its own; freeing it frees them.
struct VTreeRowCopy {
  VTreeNode* row = nullptr;
  const std::uint8_t* types = nullptr;
  int count = 0;
  VTreeRowCopy() = default;
  VTreeRowCopy(VTreeNode* r, const std::uint8_t* t, int n) : row(r), types(t), count(n) {}
  VTreeRowCopy(VTreeRowCopy&& other) noexcept;
  VTreeRowCopy& operator=(VTreeRowCopy&& other) noexcept;
  ~VTreeRowCopy();
  explicit operator bool() const { return row != nullptr; }
};

struct VTreeSelection {
  std::int32_t count = 0;
  std::int32_t* ids = nullptr;
  ~VTreeSelection() { delete[] ids; }
};

// One user edit as the row-edit handler gets it. The row is named by its
// id (the handler runs later, when the row may be gone).
struct VTreeRowEdit {
  std::int32_t row_id;
  std::int32_t column;
  std::int32_t value;  // check box -1 / 0; for a text the text is in the row
};

// The creation argument: count entries in each array.
struct VTreeViewArg {
  std::int32_t count = 0;
  const std::uint8_t* types = nullptr;
  const l_char* const* titles = nullptr;
  const std::int16_t* widths = nullptr;
};

class VTreeView : public VObject {
 public:
  long get_type() const override { return VT_TREE_VIEW; }
  int max_children() const override { return 0; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  ~VTreeView() override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  static VObject* internal_new() { return new VTreeView; }

  virtual void set_select_event_handler(VHandlerFunc function, void* data);
  virtual void set_row_edit_event_handler(VHandlerFunc function, void* data);
  virtual void row_edit_event_done(const VTreeRowEdit* edit);
  // The row is copied (texts too); the caller keeps its own. -1001 for a
  // missing parent or an unsuitable before row, -1005 when destroyed.
  virtual VExError add_row(const VTreeNode* row, std::int32_t* parent_id, std::int32_t* before_id);
  virtual VExError remove_row(std::int32_t id);
  // A copy with its own texts, or an empty one.
  virtual VTreeRowCopy get_row(std::int32_t id) const;
  virtual VExError set_row(const VTreeNode* row);
  virtual int get_n_cols() const { return n_cols_; }
  virtual const std::uint8_t* get_types() const { return types_; }
  // Called with the lock held.
  virtual int add_node(VTreeNode** row, std::int32_t* parent_id, std::int32_t* before_id);
  virtual void remove_node(VTreeNode* row);
  virtual VTreeNode* get_node(std::int32_t id) const;
  virtual int set_node(VTreeNode** row);

  // A copy of the last reported selection; null when destroyed.
  VTreeSelection* get_selection() const;
  static void select_event(VTreeView* view, VTreeSelection* selection);
  // A user edit: a text column takes the new owned text (value), a check
  // box -1 or 0; the cell is redrawn and the row-edit handler queued.
  static void row_edit_event(VTreeView* view, VTreeNode* row, int column, std::intptr_t value);

  CDataBrowser* pane() const;
  // The rows under a parent (null: the top level) in ring order (tests).
  int ring_ids(const VTreeNode* parent, std::int32_t* out, int max) const;
  int row_count() const;

  // The pane's callbacks (the pane's user constant is the view).
  struct Imp;

 private:
  void link_into_bucket(VTreeNode* row);
  void unlink_from_bucket(VTreeNode* row);
  void free_row(VTreeNode* row);

  VHandler select_handler_;
  VHandler row_edit_handler_;
  std::int32_t n_cols_ = 0;
  std::uint8_t* types_ = nullptr;
  VTreeNode* rows_ = nullptr;
  VTreeNode* buckets_[kTreeBuckets] = {};
  VTreeSelection* selection_ = nullptr;
};
