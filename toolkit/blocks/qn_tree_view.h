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

class VBackColorView;
class VexDraw;
class VFocusView;
class VScrollView;
class VTableView;
class VqnTreeView;

// Directions, as the writing directions.
enum : std::uint32_t {
  VTREE_VERTICAL_RL = 1, VTREE_VERTICAL_LR = 2, VTREE_HORIZONTAL_LR = 4, VTREE_HORIZONTAL_RL = 8,
};
// Status flags.
enum : std::uint32_t { VTREE_DIR = 0x01, VTREE_LINES = 0x02, VTREE_IMAGE = 0x04, VTREE_FOCUS = 0x08, VTREE_SCROLL = 0x10 };

// The focus callback: mode 1 asks for the focus view's editable flags
// (command 0, objects null), mode 2 carries out `command` on the `count`
// selected wrappers in `objects`; the answer of mode 1 becomes the flags.
using VqnTreeFocusCallback = int (*)(int mode, VqnTreeView* tree, int command, int count, VObject** objects,
                                     std::uint32_t user_data);

struct VqnTreeViewStatus {
  std::uint32_t direction = 0;
  std::int32_t lines = 0;
  VImage* image = nullptr;  // counted when copied
  s_rect elr[3];            // collapsed, expanded, pressed sources (see the arc table)
  VqnTreeFocusCallback focus_callback = nullptr;
  std::uint32_t focus_data = 0;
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
  // A selectable wrapper: a colour view (no colour yet) in the table unless
  // the status names another parent, entered unselected in the selection.
  // Null without a focus view or on a destroyed tree.
  VObject* get_backcolorview(VObjectStatus* status, int flags) override;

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
  VScrollView* scroll_view() const { return scroll_; }
  // The selected wrappers, newest first.
  std::vector<VObject*> selected_wrappers();
  static VObject* internal_new() { return new VqnTreeView; }

  // The arc's value event: 1 hides the child, 2 shows it.
  static void arc_clicked(VObject* arc, void* data, void* argument);
  // A wrapper's value event: with the focus it flips the wrapper's
  // selection (one selected at a time; with Shift or Ctrl held the others
  // stay selected, so that several texts are selected together), without
  // it only the focus moves. The argument is the click's modifier set.
  static void wrapper_clicked(VObject* wrapper, void* data, void* argument);
  static void wrapper_destroyed(VObject* wrapper, void* data, void* argument);
  // The focus view's handlers: focus gained or lost, command status, obey.
  static void focus_changed(VObject* view, void* data, void* argument);
  static void command_status(VObject* view, void* data, void* argument);
  static void obey_command(VObject* view, void* data, void* argument);

  // The colour of a selected wrapper while the tree has the focus, and
  // while it has not (grey, a quarter opaque).
  static constexpr std::uint32_t kUnfocusedSelection = 0x40C0C0C0u;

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
  struct Wrapper {
    VBackColorView* view = nullptr;
    bool selected = false;
  };
  int selected_count() const;
  void colour_selected(std::uint32_t word);
  void ask_editable_flags();

  VqnTreeViewStatus status_;
  VTableView* table_ = nullptr;
  VFocusView* focus_ = nullptr;
  VScrollView* scroll_ = nullptr;
  std::vector<Line> lines_;
  std::vector<Wrapper> wrappers_;  // newest first
  bool focus_wanted_ = false;
  bool scroll_wanted_ = false;
};
