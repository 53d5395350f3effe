/*
 * Keeps a grid's dimensions and the cells each child covers, and hands both to the table layout. A
 * child gets a place when it is added, attach_child changes it, and removal drops it. Places live
 * in a table of 20 linked chains, looked up by the child's address. The public methods that read
 * or change places take the object's lock, while the hash helpers take none and leave that to
 * their callers. set_status runs the layout, which reads back through the reference versions of
 * get_table_size and get_child_place.
 */
#include "toolkit/controls/table_view.h"

#include "runtime/system/panic.h"
#include "toolkit/controls/control_pane.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/views/align_view.h"

#include <QWidget>

#include <cstdint>

namespace {
constexpr std::uint32_t kTableRelayoutFlags = VSF_VISIBLE | VSF_HOMOGEN | VSF_SPACING | VSF_ALIGN | VSF_PADDING;
}  // namespace

// Dividing by 4 drops low address bits that alignment tends to leave at zero, which would crowd
// the children into fewer chains. Address 4096 gives 1024 % 20 = chain 4.
int VTableView::bucket_of(const VObject* child) {
  return static_cast<int>((reinterpret_cast<std::uintptr_t>(child) / 4) % kTablePlaceBuckets);
}

VTableView::Place* VTableView::search_child_hash(VObject* child) {
  for (Place* p = places_[bucket_of(child)]; p != nullptr; p = p->next)
    if (p->child == child) return p;
  return nullptr;
}

// Finds the child's place or adds one at the head of its chain, so a child has at most one. A
// negative row or column leaves an existing place as it is and a new one at cell 0, 0 with spans
// of 1.
VTableView::Place* VTableView::add_child_hash(VObject* child, short row, short col, short rowspan, short colspan) {
  Place* place = search_child_hash(child);
  if (place == nullptr) {
    Place*& head = places_[bucket_of(child)];
    place = new Place{child, 0, 0, 1, 1, head};
    head = place;
  }
  if (row >= 0 && col >= 0) {
    place->row = row;
    place->col = col;
    place->rowspan = rowspan;
    place->colspan = colspan;
  }
  return place;
}

// Walks the links instead of the places, so removing the head of a chain needs no special case.
// Returns 0 when a place was removed and 1 when there was none.
int VTableView::remove_child_hash(VObject* child) {
  for (Place** link = &places_[bucket_of(child)]; *link != nullptr; link = &(*link)->next) {
    if ((*link)->child != child) continue;
    Place* gone = *link;
    *link = gone->next;
    delete gone;
    return 0;
  }
  return 1;
}

int VTableView::place_count() {
  VOBJ_LOCK(this);
  int n = 0;
  for (Place* head : places_)
    for (Place* p = head; p != nullptr; p = p->next) ++n;
  unlock(this);
  return n;
}

// Frees the places still kept. The children they point to are not touched.
VTableView::~VTableView() {
  for (Place*& head : places_) {
    while (head != nullptr) {
      Place* gone = head;
      head = head->next;
      delete gone;
    }
  }
}

VExError VTableView::create_do(const VObjectStatus* status, std::uint32_t, VObject* host, void* arg) {
  VTableSize given;
  if (arg != nullptr) given = *static_cast<const VTableSize*>(arg);
  rows_ = given.rows > 0 ? given.rows : 1;
  cols_ = given.cols > 0 ? given.cols : 1;
  make_LView(status, this, v_pane_of(host));
  for (Place*& head : places_) head = nullptr;
  return host->add_child_do(this);
}

VExError VTableView::add_child_do(VObject* child) {
  // Until attach_child moves it, a new child covers the whole grid: in 3 rows by 2 columns it gets
  // row 0, column 0 and spans of 3 and 2.
  add_child_hash(child, 0, 0, rows_, cols_);
  return {};
}

void VTableView::remove_child_do(VObject* child) { remove_child_hash(child); }

VExError VTableView::attach_child(VObject* child, short row, short col, short rowspan, short colspan) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return kVDestroyed;
  }
  // The sums are made in int, so large shorts cannot wrap past the test. In 3 rows, row 2 with a
  // span of 1 ends at 3 and fits, while a span of 2 ends at 4 and is refused.
  if (row < 0 || col < 0 || rowspan <= 0 || colspan <= 0 || row + rowspan > rows_ || col + colspan > cols_) {
    unlock(this);
    return {VERR_INVALID_PARAM, 0, 0};
  }
  // Places are keyed by the object get_nmc returns, so the lookup and the update must both use it
  // and not the child passed in.
  VObject* stand_in = child == nullptr ? nullptr : child->get_nmc(0);
  if (stand_in == nullptr) {
    unlock(this);
    return {VERR_NOT_READY, 0, 0};
  }
  // Without this test add_child_hash would make a place for an object that is not a child here.
  if (search_child_hash(stand_in) == nullptr) {
    unlock(this);
    return {VERR_NOT_FOUND, 0, 0};
  }
  add_child_hash(stand_in, row, col, rowspan, colspan);
  unlock(this);
  // The new place shows only after a layout, which is asked for once the lock is released.
  VLayout::mark(this);
  return {};
}

VExError VTableView::resize_table(short rows, short cols) {
  if (rows <= 0 || cols <= 0) return {VERR_INVALID_PARAM, 0, 0};
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return kVDestroyed;
  }
  rows_ = rows;
  cols_ = cols;
  unlock(this);
  return {};
}

void VTableView::get_table_size(short* rows, short* cols) {
  VOBJ_LOCK(this);
  if (rows != nullptr) *rows = rows_;
  if (cols != nullptr) *cols = cols_;
  unlock(this);
}

// Each output may be null, and none is written when the child has no place.
int VTableView::get_child_place(VObject* child, short* row, short* col, short* rowspan, short* colspan) {
  VOBJ_LOCK(this);
  Place* place = search_child_hash(child);
  if (place != nullptr) {
    if (row != nullptr) *row = place->row;
    if (col != nullptr) *col = place->col;
    if (rowspan != nullptr) *rowspan = place->rowspan;
    if (colspan != nullptr) *colspan = place->colspan;
  }
  unlock(this);
  return place != nullptr ? 1 : 0;
}

void VTableView::get_table_size(int& rows, int& columns) {
  short r = 0, c = 0;
  // Calls the pointer version, which takes the lock and is virtual, so an override of it serves
  // the layout as well.
  get_table_size(&r, &c);
  rows = r;
  columns = c;
}

bool VTableView::get_child_place(VObject* child, int& row, int& column, int& row_span, int& column_span) {
  short r, c, rs, cs;
  // The four locals are filled only when a place was found, so they must not be read after a 0.
  if (get_child_place(child, &r, &c, &rs, &cs) == 0) return false;
  row = r, column = c, row_span = rs, column_span = cs;
  return true;
}

VExError VTableView::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  VExError r = v_pane_get_status(this, v_pane_of(this), out, flags);
  unlock(this);
  return r;
}

VExError VTableView::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  VExError r = v_control_set_status(this, v_pane_of(this), in, flags);
  std::uint32_t actions = flags & (VSF_CALC_MIN | VSF_LAYOUT);
  // Runs after the new status has been applied and still under the lock. The lambda passes on
  // calc_min, which tells measuring from placing.
  v_container_actions(this, actions,
                      [this](VLayout& layout, bool calc_min) { layout_in_table_view(layout, this, calc_min); });
  r.flags &= ~(VSF_CALC_MIN | VSF_LAYOUT);
  unlock(this);
  if (r.code == 0 && (flags & kTableRelayoutFlags)) VLayout::mark(this);
  return r;
}

void VTableView::redraw(s_rect* rect) { v_redraw_pane(this, rect); }

VExError VTableView::destroy_do(VObject* host) {
  // The view leaves its host first, then gives up its pane, and the host repaints the area it
  // covered. A place still kept at the end means a child outlived its container, which stops the
  // program.
  host->remove_child_do(this);
  v_release_pane(this);
  if (QWidget* host_pane = v_pane_of(host)) host_pane->update();
  // Children go before their container, each taking its place with it.
  for (Place* head : places_)
    if (head != nullptr) er_panic("VTableView::destroy_do");
  return {};
}
