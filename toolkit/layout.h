// Containers size and place their children through one shared record and
// one routine per kind of container; size changes mark the window, and a
// pass from idle time lays out every marked window.
#pragma once

#include "toolkit/vobject.h"

#include "platform/event_loop.h"

#include <cstdint>
#include <vector>

// What a table container answers about its cells.
class VTableCells {
 public:
  virtual ~VTableCells() = default;
  virtual void get_table_size(int& rows, int& columns) = 0;
  // False when the child has no place.
  virtual bool get_child_place(VObject* child, int& row, int& column, int& row_span, int& column_span) = 0;
};

// What a split container answers about its two panes.
class VSplitPanes {
 public:
  virtual ~VSplitPanes() = default;
  virtual VObject* split_pane(int index) = 0;          // 0 or 1; null when missing
  virtual std::int16_t split_stored_size(int index) = 0;  // along the split; negative: none
  virtual VSize split_previous_size() = 0;             // {0,0}: none remembered
  virtual void set_split_previous_size(VSize size) = 0;
};

// What a scroll view answers about its internal (scrolled) area.
class VScrollArea {
 public:
  virtual ~VScrollArea() = default;
  virtual VSize get_internal_size_cur() = 0;
  virtual VSize wanted_internal_size() = 0;  // 0 in a direction: follow the content
  virtual void set_internal_size_do(VSize size) = 0;
};

class VLayout : public VObjectStatus {
 public:
  VLayout() = default;
  ~VLayout();
  VLayout(const VLayout&) = delete;
  VLayout& operator=(const VLayout&) = delete;

  VSize need;
  VSize avail;
  std::int32_t count = 0;
  VRect16* rects = nullptr;
  VSize inset_lt;
  VSize inset_rb;
  // The laid-out children, in the order of rects.
  std::vector<VObject*> laid_out;

  void enlarge_parent(VSize s) {
    need.w = static_cast<std::int16_t>(need.w + s.w);
    need.h = static_cast<std::int16_t>(need.h + s.h);
  }
  void ensmall_parent(VSize s) {
    avail.w = static_cast<std::int16_t>(avail.w - s.w);
    avail.h = static_cast<std::int16_t>(avail.h - s.h);
  }

  // Deferred layout.
  static void init();
  static VObject* get_ancestor_window(VObject* obj);
  static void mark(VObject* obj);
  static void unmark(VObject* obj);
  static int layout_marked_window();
  static int marked_count();
};

void layout_calc_one(int extent, int spacing, int padding, unsigned align, int min, int& lo, int& hi);

// Each reads the container's status into `layout` and works out `need`;
// unless calc_min, it also places the children into `rects`.
void layout_in_frame(VLayout& layout, VObject* container, bool calc_min, int index);
void layout_in_align_view(VLayout& layout, VObject* container, bool vertical, bool calc_min);
void layout_in_table_view(VLayout& layout, VObject* table, bool calc_min);
void layout_in_split_view(VLayout& layout, VObject* split, bool vertical, std::uint16_t& pos,
                          std::uint16_t& min_pos, std::uint16_t& max_pos, const char* pane_flags,
                          bool calc_min);
void do_layout(VLayout& layout, VObject* container);

// The container side of the two layout actions, for a class's set_status:
// `routine` fills a record with calc_min true or false. Takes the actions
// out of `flags`.
template <typename Routine>
VExError v_container_actions(VObject* container, std::uint32_t& flags, Routine routine) {
  if (flags & VSF_CALC_MIN) {
    VObjectStatus st;
    container->get_status(&st, VSF_CHILDREN);
    for (VObjectList* n = st.children; n != nullptr; n = n->next) n->object->set_status(&st, VSF_CALC_MIN);
    free_vobject_status(&st);
    VLayout layout;
    routine(layout, true);
    VObjectStatus out;
    out.min_size = layout.need;
    container->VObject::set_status(&out, VSF_MIN_SIZE);
    flags &= ~VSF_CALC_MIN;
  }
  if (flags & VSF_LAYOUT) {
    VLayout layout;
    routine(layout, false);
    do_layout(layout, container);
    flags &= ~VSF_LAYOUT;
  }
  return {};
}

// Runs the pass of marked windows on a task of its own, posted from the
// event loop's idle time: the pass takes whole-subtree locks, which the
// loop's own context must never wait for.
// While other tasks are ready to run (one that builds many widgets,
// yielding now and then), a pass waits after the last one ended for
// kPassGapTicks or kPassGapFactor times that pass's length, whichever is
// longer: each pass lays out and repaints whole windows, so one after
// every yield of such a task would cost the square of its widgets.
class VLayoutAttachment : public platform::Periodical {
 public:
  static constexpr std::uint32_t kPassGapTicks = 15;
  static constexpr std::uint32_t kPassGapFactor = 4;
  void SpendTime(const platform::Event* event) override;
  bool pass_pending = false;
  std::uint32_t last_pass_end = 0;  // ticks
  std::uint32_t last_pass_gap = 0;  // ticks to wait after it
  bool passed = false;              // a pass has ended
};

// Runs the pass now, on the calling task.
int vobject_layout();
