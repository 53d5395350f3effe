// The grid container: a fixed number of rows and columns, each child in
// one cell or spread over a rectangle of cells. The view draws nothing;
// its pane is a plain view that holds the children's panes. The places
// are kept in a small hash keyed by the child object.
#pragma once

#include "toolkit/layout.h"
#include "toolkit/vobject.h"

// The creation argument; 0 or less becomes 1.
struct VTableSize {
  std::int16_t rows = 1;
  std::int16_t cols = 1;
};

constexpr int kTablePlaceBuckets = 20;

class VTableView : public VObject, public VTableCells {
 public:
  struct Place {
    VObject* child;
    std::int16_t row, col, rowspan, colspan;
    Place* next;
  };

  long get_type() const override { return VT_TABLE_VIEW; }
  int max_children() const override { return 0x7fffffff; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  VExError add_child_do(VObject* child) override;
  void remove_child_do(VObject* child) override;
  ~VTableView() override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  static VObject* internal_new() { return new VTableView; }

  virtual void get_table_size(short* rows, short* cols);
  virtual VExError resize_table(short rows, short cols);
  // Moves a child (through the plain object standing for it) to a place.
  virtual VExError attach_child(VObject* child, short row, short col, short rowspan, short colspan);
  // 1 and the place (each output may be null), or 0 when it has none.
  virtual int get_child_place(VObject* child, short* row, short* col, short* rowspan, short* colspan);

  // What the table layout reads.
  void get_table_size(int& rows, int& columns) override;
  bool get_child_place(VObject* child, int& row, int& column, int& row_span, int& column_span) override;

  // The number of places kept (tests).
  int place_count();

 private:
  static int bucket_of(const VObject* child);
  Place* add_child_hash(VObject* child, short row, short col, short rowspan, short colspan);
  int remove_child_hash(VObject* child);
  Place* search_child_hash(VObject* child);

  std::int16_t rows_ = 1;
  std::int16_t cols_ = 1;
  Place* places_[kTablePlaceBuckets] = {};
};
