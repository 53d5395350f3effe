// The tree of lines: a composite that shows a sequence of lines in a
// writing direction, each optionally followed by a child object (a
// sub-tree or any other object) that an arc button beside the line shows
// or hides. Lines, children and arcs sit in the cells of a table; the arcs
// are image buttons cut from one image in the direction's orientation.
#pragma once

#include "toolkit/image/vimage.h"
#include "toolkit/macro/vmacro.h"
#include "toolkit/s_rect.h"

#include <vector>

class VexDraw;
class VFocusView;
class VTableView;

// Directions, as the writing directions.
enum : std::uint32_t {
  VTREE_VERTICAL_RL = 1, VTREE_VERTICAL_LR = 2, VTREE_HORIZONTAL_LR = 4, VTREE_HORIZONTAL_RL = 8,
};
// Status flags.
enum : std::uint32_t { VTREE_DIR = 0x01, VTREE_LINES = 0x02, VTREE_IMAGE = 0x04, VTREE_FOCUS = 0x08, VTREE_SCROLL = 0x10 };

struct VqnTreeViewStatus {
  std::uint32_t direction = 0;
  std::int32_t lines = 0;
  VImage* image = nullptr;  // counted when copied
  s_rect elr[3];            // collapsed, expanded, pressed sources (see the arc table)
};

// The creation data: a record and its flags.
struct VqnTreeViewCreate {
  const VqnTreeViewStatus* status = nullptr;
  std::uint32_t flags = 0;
};

// The cell (row, column) of line i of n lines, of its child or of its arc,
// for a direction; false for a direction that places nothing.
enum class VTreePart { Line, Child, Arc };
bool vtree_cell(std::uint32_t direction, int n, int i, VTreePart part, int* row, int* col);

class VqnTreeView : public VMacro {
 public:
  long get_type() const override { return VT_QN_TREE_VIEW; }
  void redraw(s_rect*) override {}
  ~VqnTreeView() override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError create_do_out_of_lock(const VObjectStatus* status, std::uint32_t flags, VObject* host,
                                 void* arg) override;
  VExError destroy_do(VObject* host) override;
  VObject* macro_base_parent() override;

  virtual VExError get_qntreeview_status(VqnTreeViewStatus* out, std::uint32_t flags);
  // Flag 0x02 grows or shrinks the lines; direction and image are fixed.
  virtual VExError set_qntreeview_status(const VqnTreeViewStatus* in, std::uint32_t flags);
  // Negative indexes: after the last line (attach_line, insert_line) or the
  // last line (attach_child, delete_line).
  virtual VExError attach_line(VObject* object, int index);
  virtual VExError attach_child(VObject* object, int index);
  virtual VExError insert_line(VObject* object, int index);
  virtual VExError delete_line(int index);

  int line_count() const { return static_cast<int>(lines_.size()); }
  VObject* line(int i) const { return lines_[i].line; }
  VObject* child(int i) const { return lines_[i].child; }
  VexDraw* arc(int i) const { return lines_[i].arc; }
  VTableView* table() const { return table_; }
  VFocusView* focus_view() const { return focus_; }
  static VObject* internal_new() { return new VqnTreeView; }

  // The arc's value event: 1 hides the child, 2 shows it.
  static void arc_clicked(VObject* arc, void* data, void* argument);

 private:
  struct Line {
    VObject* line = nullptr;
    VObject* child = nullptr;
    VexDraw* arc = nullptr;
  };
  void setup(int index);
  void shrink(int count);
  void place(int i);
  void place_all();
  VexDraw* new_arc();
  bool alive_checked();

  VqnTreeViewStatus status_;
  VTableView* table_ = nullptr;
  VFocusView* focus_ = nullptr;
  std::vector<Line> lines_;
  bool focus_wanted_ = false;
  bool scroll_wanted_ = false;
};
