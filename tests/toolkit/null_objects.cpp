/*
 * Implements toolkit objects whose panes only remember what they were given, with helpers that
 * build and measure trees of them. make() goes through create_tmp, and create_do attaches the
 * pane; later status changes reach VObject first and the pane only for flags that were carried
 * out. Containers run their layout routine before that step and mark themselves for layout after
 * it. Creation, destruction and hiding are logged in told in call order, which lets tests compare
 * sequences. in_task calls VObject::init before the body, so trees are built inside it.
 */
#include "tests/toolkit/null_objects.h"

#include "tests/support/runtime_harness.h"

namespace toolkit_test {

std::vector<std::string> told;

std::string id_text(const VObject* obj) { return std::to_string(obj->id); }

// Flags left in the result were not done, so the pane takes a value only when its bit was asked
// for and is clear in r.flags. A size of {-2, 10} is refused, for example, and neither changes the
// pane nor counts as a geometry call. Before create_do there is no pane to update.
VExError NullObject::set_status(const VObjectStatus* in, std::uint32_t flags) {
  VExError r = VObject::set_status(in, flags);
  NullPane* p = pane();
  if (p == nullptr || r.code == VERR_DESTROYED) return r;
  if ((flags & VSF_SIZE) && !(r.flags & VSF_SIZE)) p->size = in->size, ++p->geometry_calls;
  if ((flags & VSF_POSITION) && !(r.flags & VSF_POSITION)) p->position = in->position;
  if ((flags & VSF_VISIBLE) && !(r.flags & VSF_VISIBLE)) {
    p->visible = in->visible;
    if (!in->visible) told.push_back("hide " + id_text(this));
  }
  return r;
}

VExError NullObject::create_do(const VObjectStatus*, std::uint32_t, VObject* host, void*) {
  host_seen = host;
  // Records from the parent upwards. Only 1 counts as locked, because a lock held by another task
  // reads as -1.
  for (VObject* a = parent; a != nullptr; a = a->parent) ancestors_locked_at_create.push_back(is_locked(a) == 1);
  info = new NullPane{this};
  told.push_back("create_do " + id_text(this));
  return {};
}

// The pane is kept until the destructor, so it can still be read after destroy().
VExError NullObject::destroy_do(VObject*) {
  told.push_back("destroy_do " + id_text(this));
  return {};
}

NullObject::~NullObject() { delete pane(); }

VExError NullContainer::set_status(const VObjectStatus* in, std::uint32_t flags) {
  // Read before the container actions run, so layouts counts what the caller asked for.
  bool laying = flags & VSF_LAYOUT;
  v_container_actions(this, flags, [this](VLayout& l, bool calc_min) { routine(l, calc_min); });
  if (laying) ++layouts, layout_task = get_tid();
  VExError r = NullObject::set_status(in, flags);
  if (r.code == 0 && (flags & kVsfLayoutFlags)) VLayout::mark(this);
  return r;
}

void NullContainer::routine(VLayout& l, bool calc_min) {
  switch (kind_) {
    case Frame: layout_in_frame(l, this, calc_min, 0); break;
    case Row: layout_in_align_view(l, this, false, calc_min); break;
    case Column: layout_in_align_view(l, this, true, calc_min); break;
    case Table: layout_in_table_view(l, this, calc_min); break;
    // Split kinds have no case here because NullSplit overrides this method.
    default: break;
  }
}

bool NullTable::get_child_place(VObject* child, int& row, int& column, int& row_span, int& column_span) {
  auto it = places.find(child);
  if (it == places.end()) return false;
  std::tie(row, column, row_span, column_span) = it->second;
  return true;
}

// Panes follow the order of the child list; an index past its end gives null.
VObject* NullSplit::split_pane(int index) {
  VObjectList* n = children;
  for (int i = 0; n != nullptr && i < index; ++i) n = n->next;
  return n == nullptr ? nullptr : n->object;
}

void NullSplit::routine(VLayout& l, bool calc_min) {
  layout_in_split_view(l, this, kind_ == VSplit, pos, min_pos, max_pos, pane_flags, calc_min);
}

namespace {
class Display : public NullObject {
 public:
  Display() : NullObject(VT_DISPLAY, 100000) { visible = 1; }
};
}  // namespace

// Bypasses create_tmp, so visibility and the pane are set by hand and no create_do entry is
// logged.
VObject* make_display() {
  auto* d = new Display;
  d->info = new NullPane{d};
  return d;
}

VObject* make(VObject::Factory factory, long type, VObject* parent, VExError* error, std::uint32_t flags,
              const VObjectStatus* extra) {
  // Works on a copy, so the caller's record is unchanged and its own parent field is overridden.
  VObjectStatus st;
  if (extra != nullptr) st = *extra;
  st.parent = parent;
  return VObject::create_tmp(factory, type, &st, flags, error, nullptr);
}

// The last argument is the child limit: a window is full after one child.
VObject* new_window() { return new NullContainer(VT_WINDOW, NullContainer::Frame, 1); }
VObject* new_row() { return new NullContainer(VT_HALIGN_VIEW, NullContainer::Row, 1000); }
VObject* new_column() { return new NullContainer(VT_VALIGN_VIEW, NullContainer::Column, 1000); }
VObject* new_leaf() { return new NullObject(VT_PUSH_BUTTON, 0); }
VObject* new_macro() { return new NullObject(VT_MACRO, 1); }

void shape(VObject* obj, VSize min_size, VSize padding, unsigned alignh, unsigned alignv) {
  VObjectStatus st;
  st.min_size = min_size;
  st.padding = padding;
  st.alignh = alignh;
  st.alignv = alignv;
  obj->set_status(&st, VSF_MIN_SIZE | VSF_PADDING | VSF_ALIGN);
}

VSize size_of(VObject* obj) {
  VObjectStatus st;
  obj->get_status(&st, VSF_SIZE);
  return st.size;
}

VSize position_of(VObject* obj) {
  VObjectStatus st;
  obj->get_status(&st, VSF_POSITION);
  return st.position;
}

bool in_task(const std::function<void()>& body) {
  // The 3 is the priority the body starts with, which the object lock test relies on.
  return keldar_test::RuntimeHarness::get().run_task([&] {
    VObject::init();
    body();
  }, 3);
}

}  // namespace toolkit_test
