/*
 * Shows a sequence of lines, each with an optional child beside a button that shows or hides it,
 * by placing all of them in the cells of one table. Creation runs in two steps: create_do copies
 * the record, then create_do_out_of_lock nests focus view, scroll view and table, the first two
 * only when wanted. The calls that edit lines_ take vm_lock, check alive_checked(), resize the
 * table through setup(), shrink() or directly, and then place the parts in the cells vtree_cell
 * gives. The selection lives apart in wrappers_, driven by clicks and focus events, and the user's
 * callback is asked again for the editable flags when it may have changed.
 */
#include "toolkit/blocks/qn_tree_view.h"

#include "toolkit/blocks/back_color_view.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/controls/scroll_view.h"
#include "toolkit/controls/table_view.h"
#include "toolkit/pane/v_pane.h"

#include <algorithm>

namespace {

// Direction 0 or an unknown one counts as horizontal here, so the table still grows by rows
// although vtree_cell places nothing in it.
bool vertical(std::uint32_t direction) { return direction == VTREE_VERTICAL_RL || direction == VTREE_VERTICAL_LR; }

// A copy of a rectangle of the image, mirrored left to right when asked.
VImage* cut(VImage* image, const s_rect& rect, bool mirrored) {
  // A part that cannot be had becomes an empty image instead of null, because new_arc reads the
  // width and height without a check.
  VImage* part = v_get_image_element(image, &rect);
  if (part == nullptr) return v_image_new(0, 0, 32);
  if (!mirrored || part->width < 2) return part;
  v_image_draw_start(part, 0);
  for (int y = 0; y < part->height; ++y) {
    // row_length is the step from row to row in pixels, not bytes; only the first `width` pixels
    // are reversed, so padding at a row's end stays where it is.
    std::uint32_t* row = part->pixels + y * part->row_length;
    std::reverse(row, row + part->width);
  }
  v_image_draw_end(part);
  return part;
}

}  // namespace

bool vtree_cell(std::uint32_t direction, int n, int i, VTreePart part, int* row, int* col) {
  int r = 0, c = 0;
  switch (direction) {
    case VTREE_VERTICAL_RL:
      r = part == VTreePart::Arc ? 0 : 1;
      c = part == VTreePart::Child ? 2 * n - 2 * i - 2 : 2 * n - 2 * i - 1;
      break;
    case VTREE_VERTICAL_LR:
      r = part == VTreePart::Arc ? 0 : 1;
      c = part == VTreePart::Child ? 2 * i + 1 : 2 * i;
      break;
    case VTREE_HORIZONTAL_LR:
      r = part == VTreePart::Child ? 2 * i + 1 : 2 * i;
      c = part == VTreePart::Arc ? 0 : 1;
      break;
    case VTREE_HORIZONTAL_RL:
      r = part == VTreePart::Child ? 2 * i + 1 : 2 * i;
      c = part == VTreePart::Arc ? 1 : 0;
      break;
    default: return false;
  }
  *row = r;
  *col = c;
  return true;
}

// Gives back the reference taken in create_do. destroy_do leaves the image alone, so it lasts as
// long as the object itself.
VqnTreeView::~VqnTreeView() {
  if (status_.image != nullptr) v_image_unref(status_.image);
}

// Takes over only the fields the record's flags name. A line count in the record is not used: the
// tree starts empty and grows through the attach and insert calls or set_qntreeview_status.
VExError VqnTreeView::create_do(const VObjectStatus*, std::uint32_t, VObject*, void* arg) {
  status_ = {};
  if (auto* record = static_cast<const VqnTreeViewCreate*>(arg); record != nullptr && record->status != nullptr) {
    const VqnTreeViewStatus& in = *record->status;
    if (record->flags & VTREE_DIR) status_.direction = in.direction;
    if ((record->flags & VTREE_IMAGE) && in.image != nullptr) {
      status_.image = v_image_ref(in.image);
      std::copy(in.elr, in.elr + 3, status_.elr);
    }
    if (record->flags & VTREE_FOCUS) {
      status_.focus_callback = in.focus_callback;
      status_.focus_data = in.focus_data;
    }
    // Only noted here; the views themselves are built in create_do_out_of_lock.
    scroll_wanted_ = (record->flags & VTREE_SCROLL) != 0;
    focus_wanted_ = (record->flags & VTREE_FOCUS) != 0;
  }
  return {0, VSF_SPACING, 0};
}

// Builds the parts from the outside in, each the parent of the next. The outermost part takes most
// of the caller's layout status, and the inner ones get fixed padding, spacing and visibility, so
// that the caller's margins are not applied once per level.
VExError VqnTreeView::create_do_out_of_lock(const VObjectStatus* status, std::uint32_t flags, VObject*, void*) {
  VObjectStatus st = *status;
  // Handlers, children and value belong to the tree itself; passed on, they would be set on each
  // part as well.
  std::uint32_t part_flags = (flags & ~(VSF_VALUE_EH | VSF_DESC_EH | VSF_DESTROY_H | VSF_CHILDREN | VSF_VALUE)) |
                             VSF_PARENT;
  VObject* parent = this;
  VExError error;
  if (focus_wanted_) {
    st.parent = parent;
    st.spacing = {0, 0};
    focus_ = static_cast<VFocusView*>(VObject::create_tmp(&VFocusView::internal_new, VT_FOCUS_VIEW, &st,
                                                          part_flags | VSF_SPACING, &error, nullptr));
    if (focus_ == nullptr) return error;
    focus_->set_obey_command_handler(&VqnTreeView::obey_command, this);
    focus_->set_command_status_handler(&VqnTreeView::command_status, this);
    focus_->set_focused_event_handler(&VqnTreeView::focus_changed, this);
    // Qt gives a click's focus to the nearest ancestor that takes click
    // focus before the click is delivered, so a click on a wrapper would
    // find the tree focused already and select at once. The tree takes
    // the focus itself instead: the wrapper's handler asks for it after
    // deciding, and a click on the empty area still takes it; Tab too.
    if (focus_->pane() != nullptr) focus_->pane()->setFocusPolicy(Qt::TabFocus);
    parent = focus_;
    st.padding = {4, 4};
    st.spacing = {0, 0};
    // The inner parts are made visible whatever the caller asked, so a tree created hidden is
    // hidden by its outermost part alone and can be shown there.
    st.visible = 1;
    part_flags |= VSF_PADDING | VSF_VISIBLE;
  }
  if (scroll_wanted_) {
    st.parent = parent;
    scroll_ = static_cast<VScrollView*>(
        VObject::create_tmp(&VScrollView::internal_new, VT_SCROLL_VIEW, &st, part_flags, &error, nullptr));
    if (scroll_ == nullptr) return error;
    parent = scroll_;
    st.alignh = 0;
    st.alignv = 3;
    st.padding = {0, 0};
    st.spacing = {0, 0};
    st.visible = 1;
    part_flags |= VSF_ALIGN | VSF_PADDING | VSF_SPACING | VSF_VISIBLE;
  }
  st.parent = parent;
  // The side with two cells holds arcs on one track and lines and children on the other; the side
  // that starts at 1 is stretched to 2 * n by setup() once lines arrive.
  VTableSize size = vertical(status_.direction) ? VTableSize{2, 1} : VTableSize{1, 2};
  table_ = static_cast<VTableView*>(
      VObject::create_tmp(&VTableView::internal_new, VT_TABLE_VIEW, &st, part_flags, &error, &size));
  if (table_ == nullptr) return error;
  lines_.clear();
  return {};
}

VExError VqnTreeView::destroy_do(VObject*) {
  // The parts go with the object tree.
  lines_.clear();
  // A wrapper's destroy event that comes after this finds no entry and changes nothing.
  wrappers_.clear();
  // From here on alive_checked() fails on the null table, and the calls that edit lines return
  // VERR_DESTROYED.
  table_ = nullptr;
  focus_ = nullptr;
  scroll_ = nullptr;
  return {};
}

// Objects created in the tree land in its table; before the table is built and after destroy_do
// the tree itself is the answer.
VObject* VqnTreeView::macro_base_parent() { return table_ != nullptr ? static_cast<VObject*>(table_) : this; }

// Holds the object lock just for the test. Callers take vm_lock before it and keep that while they
// use table_.
bool VqnTreeView::alive_checked() {
  VOBJ_LOCK(this);
  bool ok = alive() && table_ != nullptr;
  unlock(this);
  return ok;
}

// Expects the table to be large enough already, so callers resize first. It serves for new parts
// and for moving those already attached; empty slots and a direction without cells are skipped.
void VqnTreeView::place(int i) {
  int n = line_count(), row, col;
  const Line& l = lines_[i];
  if (l.line != nullptr && vtree_cell(status_.direction, n, i, VTreePart::Line, &row, &col))
    table_->attach_child(l.line, static_cast<short>(row), static_cast<short>(col), 1, 1);
  if (l.child != nullptr && vtree_cell(status_.direction, n, i, VTreePart::Child, &row, &col))
    table_->attach_child(l.child, static_cast<short>(row), static_cast<short>(col), 1, 1);
  if (l.arc != nullptr && vtree_cell(status_.direction, n, i, VTreePart::Arc, &row, &col))
    table_->attach_child(l.arc, static_cast<short>(row), static_cast<short>(col), 1, 1);
}

void VqnTreeView::place_all() {
  for (int i = 0; i < line_count(); ++i) place(i);
}

void VqnTreeView::setup(int index) {
  if (index < line_count()) return;
  lines_.resize(index + 1);
  int n = line_count();
  if (vertical(status_.direction)) table_->resize_table(2, static_cast<short>(2 * n));
  else table_->resize_table(static_cast<short>(2 * n), 2);
  // Right to left, every cell depends on the count.
  if (status_.direction == VTREE_VERTICAL_RL) place_all();
}

// Drops lines from the end until `count` are left and destroys their objects; a negative count
// empties the tree.
void VqnTreeView::shrink(int count) {
  count = std::max(count, 0);
  while (line_count() > count) {
    // The entry leaves lines_ before its objects are destroyed, so code that runs during the
    // destruction does not find them there.
    Line l = lines_.back();
    lines_.pop_back();
    for (VObject* o : {l.line, l.child, static_cast<VObject*>(l.arc)})
      if (o != nullptr) o->destroy();
  }
  // An empty tree keeps the cells of one line, so the table does not shrink to zero on either
  // side.
  int n = std::max(line_count(), 1);
  if (vertical(status_.direction)) table_->resize_table(2, static_cast<short>(2 * n));
  else table_->resize_table(static_cast<short>(2 * n), 2);
  if (status_.direction == VTREE_VERTICAL_RL) place_all();
}

// Cuts the three button images and creates the arc in the table, without a handler and not yet
// placed; attach_child does both. The image index equals the arc's value: 1 is collapsed and 2
// expanded, which arc_clicked reads as hide and show.
VexDraw* VqnTreeView::new_arc() {
  if (status_.image == nullptr || status_.direction == 0) return nullptr;  // no arc can be cut
  bool mirrored = status_.direction == VTREE_VERTICAL_RL || status_.direction == VTREE_HORIZONTAL_RL;
  bool horizontal = !vertical(status_.direction);
  // Images 0 pressed, 1 collapsed, 2 expanded.
  const s_rect& pressed = horizontal ? status_.elr[1] : status_.elr[2];
  // The second and third source rectangles trade places between the two orientations: elr[1] is
  // the expanded image of a vertical tree but the pressed one of a horizontal tree.
  const s_rect& expanded = horizontal ? status_.elr[2] : status_.elr[1];
  VImage* images[3] = {cut(status_.image, pressed, mirrored), cut(status_.image, status_.elr[0], mirrored),
                       cut(status_.image, expanded, mirrored)};
  VObjectStatus st;
  st.parent = table_;
  st.attr = VEX_PRESS_IMG_ZERO | VEX_CLICK_ROTATE;
  static_assert((VEX_PRESS_IMG_ZERO | VEX_CLICK_ROTATE) == 0x2C0000);
  st.alignh = st.alignv = 0;
  st.padding = {0, 0};
  st.spacing = {0, 0};
  st.enabled = 1;
  // The pressed image sets the size of the button, and set_images gets the same size for all
  // three.
  st.min_size = st.size = {images[0]->width, images[0]->height};
  VExError error;
  auto* arc = static_cast<VexDraw*>(VObject::create_tmp(
      &VexDraw::internal_new, VT_EX_DRAW, &st,
      VSF_PARENT | VSF_ATTR | VSF_ALIGN | VSF_PADDING | VSF_SPACING | VSF_ENABLED | VSF_MIN_SIZE | VSF_SIZE, &error,
      nullptr));
  if (arc != nullptr) arc->set_images(3, images, {images[0]->width, images[0]->height});
  // The local references are dropped whether or not the arc could be created.
  for (VImage* i : images) v_image_unref(i);
  return arc;
}

VExError VqnTreeView::attach_line(VObject* object, int index) {
  vm_lock();
  if (!alive_checked()) {
    vm_unlock();
    return {VERR_DESTROYED, 0, 1};
  }
  if (index < 0) index = line_count();
  setup(index);
  VObject* old = lines_[index].line;
  lines_[index].line = object;
  // Attaching the same object again must not destroy it, hence the comparison; the slot already
  // holds the new pointer at this point.
  if (old != nullptr && old != object) old->destroy();
  place(index);
  vm_unlock();
  return {};
}

// Sets the child of a line and keeps its arc in step: the first child brings the arc, a null child
// removes it. A negative index on an empty tree does nothing and is no error.
VExError VqnTreeView::attach_child(VObject* object, int index) {
  vm_lock();
  if (!alive_checked()) {
    vm_unlock();
    return {VERR_DESTROYED, 0, 1};
  }
  if (index < 0) index = line_count() - 1;
  if (index < 0) {
    vm_unlock();
    return {};
  }
  setup(index);
  Line& l = lines_[index];
  l.child = object;
  if (object == nullptr) {
    // No child, no arc.
    if (l.arc != nullptr) l.arc->destroy();
    l.arc = nullptr;
    vm_unlock();
    return {};
  }
  if (l.arc == nullptr) {
    l.arc = new_arc();
    if (l.arc != nullptr) {
      VObjectStatus eh;
      eh.value_event_handler = {&VqnTreeView::arc_clicked, this};
      l.arc->set_status(&eh, VSF_VALUE_EH);
    }
  }
  if (l.arc != nullptr) {
    // The child decides the arc's first state, not the reverse: a child attached hidden gives
    // value 1, a visible one value 2. With the handler left on, setting that value could come back
    // through arc_clicked.
    VObjectStatus vis;
    object->get_status(&vis, VSF_VISIBLE);
    VObjectStatus v;
    v.value = vis.visible ? 2 : 1;
    // The handler is off while the tree sets the arc to the child's state.
    VObjectStatus none;
    l.arc->set_status(&none, VSF_VALUE_EH);
    l.arc->set_status(&v, VSF_VALUE);
    VObjectStatus eh;
    eh.value_event_handler = {&VqnTreeView::arc_clicked, this};
    l.arc->set_status(&eh, VSF_VALUE_EH);
  }
  place(index);
  vm_unlock();
  return {};
}

// Opens a gap by moving whole entries, so children and arcs travel with their lines. With 3 lines
// and index 1, entry 2 moves to 3, entry 1 to 2, and slot 1 takes the new line without child or
// arc. An index outside the range appends.
VExError VqnTreeView::insert_line(VObject* object, int index) {
  vm_lock();
  if (!alive_checked()) {
    vm_unlock();
    return {VERR_DESTROYED, 0, 1};
  }
  if (index < 0 || index > line_count()) index = line_count();
  setup(line_count());  // one more entry at the end
  // Runs from the end down, so that an entry is copied before its slot is overwritten.
  for (int i = line_count() - 1; i > index; --i) lines_[i] = lines_[i - 1];
  lines_[index] = Line{object, nullptr, nullptr};
  place_all();
  vm_unlock();
  return {};
}

// Removes a line with its child and arc and closes the gap. An index past the end is ignored
// without an error.
VExError VqnTreeView::delete_line(int index) {
  vm_lock();
  if (!alive_checked()) {
    vm_unlock();
    return {VERR_DESTROYED, 0, 1};
  }
  if (index < 0) index = line_count() - 1;
  if (index < 0 || index >= line_count()) {
    vm_unlock();
    return {};
  }
  // Copied and erased before the objects are destroyed, for the same reason as in shrink().
  Line gone = lines_[index];
  lines_.erase(lines_.begin() + index);
  for (VObject* o : {gone.line, gone.child, static_cast<VObject*>(gone.arc)})
    if (o != nullptr) o->destroy();
  int n = std::max(line_count(), 1);
  if (vertical(status_.direction)) table_->resize_table(2, static_cast<short>(2 * n));
  else table_->resize_table(static_cast<short>(2 * n), 2);
  // The lines behind the gap move by two cells; right to left, the ones before it move too, since
  // their columns depend on the count.
  place_all();
  vm_unlock();
  return {};
}

VExError VqnTreeView::get_qntreeview_status(VqnTreeViewStatus* out, std::uint32_t flags) {
  vm_lock();
  if (!alive_checked()) {
    vm_unlock();
    return {VERR_DESTROYED, 0, 1};
  }
  if (flags & VTREE_DIR) out->direction = status_.direction;
  if (flags & VTREE_FOCUS) {
    out->focus_callback = status_.focus_callback;
    out->focus_data = status_.focus_data;
  }
  if (flags & VTREE_LINES) out->lines = line_count();
  if (flags & VTREE_IMAGE) {
    // The caller receives a reference of its own and has to release it.
    out->image = v_image_ref(status_.image);
    std::copy(status_.elr, status_.elr + 3, out->elr);
  }
  vm_unlock();
  return {};
}

VExError VqnTreeView::set_qntreeview_status(const VqnTreeViewStatus* in, std::uint32_t flags) {
  vm_lock();
  if (!alive_checked()) {
    vm_unlock();
    return {VERR_DESTROYED, 0, 1};
  }
  if (flags & VTREE_FOCUS) {
    status_.focus_callback = in->focus_callback;
    status_.focus_data = in->focus_data;
  }
  if (flags & VTREE_LINES) {
    // setup() takes an index, so 5 lines means setup(4). New lines are empty, while lines that are
    // cut off have their objects destroyed.
    if (in->lines > line_count()) setup(in->lines - 1);
    else shrink(in->lines);
  }
  vm_unlock();
  return {};
}

// Looks the child up by the arc's pointer, because the line's index may have changed since the
// handler was set.
void VqnTreeView::arc_clicked(VObject* arc, void* data, void*) {
  auto* tree = static_cast<VqnTreeView*>(data);
  tree->vm_lock();
  if (!tree->alive_checked()) {
    tree->vm_unlock();
    return;
  }
  VObject* child = nullptr;
  for (const Line& l : tree->lines_)
    if (l.arc == arc) child = l.child;
  VObjectStatus st;
  arc->get_status(&st, VSF_VALUE | VSF_VISIBLE);
  if (child != nullptr) {
    VObjectStatus v;
    // For a value other than 1 or 2 the child takes the arc's own visibility.
    v.visible = st.value == 1 ? 0 : st.value == 2 ? 1 : st.visible;
    child->set_status(&v, VSF_VISIBLE);
  }
  tree->vm_unlock();
}

// ---------------------------------------------------------------- selection

VObject* VqnTreeView::get_backcolorview(VObjectStatus* status, int flags) {
  // The caller's status wins for parent, alignment, padding and spacing where its flags name them.
  // Colour and both handlers are set regardless, since the selection depends on them.
  vm_lock();
  if (!alive_checked() || focus_ == nullptr) {
    vm_unlock();
    return nullptr;
  }
  VObjectStatus st = status != nullptr ? *status : VObjectStatus{};
  auto f = static_cast<std::uint32_t>(flags);
  if (!(f & VSF_PARENT)) st.parent = table_;
  if (!(f & VSF_ALIGN)) {
    st.alignh = 0;
    st.alignv = 3;
  }
  if (!(f & VSF_PADDING)) st.padding = {0, 0};
  if (!(f & VSF_SPACING)) st.spacing = {0, 0};
  st.attr = 0;  // no colour until selected
  st.value_event_handler = {&VqnTreeView::wrapper_clicked, this};
  st.destroy_handler = {&VqnTreeView::wrapper_destroyed, this};
  f |= VSF_PARENT | VSF_ALIGN | VSF_PADDING | VSF_SPACING | VSF_ATTR | VSF_VALUE_EH | VSF_DESTROY_H;
  VExError error;
  auto* wrapper = static_cast<VBackColorView*>(
      VObject::create_tmp(&VBackColorView::internal_new, VT_BACK_COLOR_VIEW, &st, f, &error, nullptr));
  // Entered at the front, which gives selected_wrappers() and obey_command their newest-first
  // order.
  if (wrapper != nullptr) wrappers_.insert(wrappers_.begin(), Wrapper{wrapper, false});
  vm_unlock();
  return wrapper;
}

std::vector<VObject*> VqnTreeView::selected_wrappers() {
  std::vector<VObject*> out;
  vm_lock();
  for (const Wrapper& w : wrappers_)
    if (w.selected) out.push_back(w.view);
  vm_unlock();
  return out;
}

int VqnTreeView::selected_count() const {
  int n = 0;
  for (const Wrapper& w : wrappers_) n += w.selected ? 1 : 0;
  return n;
}

namespace {
// Changes the colour alone; callers keep the `selected` mark in step with it.
void set_colour(VBackColorView* view, std::uint32_t word) {
  VObjectStatus st;
  st.attr = word;
  view->set_status(&st, VSF_ATTR);
}
}  // namespace

void VqnTreeView::colour_selected(std::uint32_t word) {
  for (const Wrapper& w : wrappers_)
    if (w.selected) set_colour(w.view, word);
}

// Mode 1 of the callback runs with vm_lock held, unlike mode 2 in obey_command. Without a callback
// the flags become 0.
void VqnTreeView::ask_editable_flags() {
  if (focus_ == nullptr) return;
  VqnTreeFocusCallback callback = status_.focus_callback;
  focus_->set_editable_flags(
      callback != nullptr ? static_cast<std::uint32_t>(callback(1, this, 0, selected_count(), nullptr, status_.focus_data))
                          : 0);
}

void VqnTreeView::wrapper_clicked(VObject* wrapper, void* data, void* argument) {
  auto* tree = static_cast<VqnTreeView*>(data);
  // Shift (1), or Ctrl as Qt reports it on Linux (16) or Meta (8).
  constexpr std::int16_t kAddingModifiers = 1 | 8 | 16;
  const std::int16_t modifiers = argument != nullptr ? *static_cast<const std::int16_t*>(argument) : 0;
  const bool adding = (modifiers & kAddingModifiers) != 0;
  tree->vm_lock();
  if (!tree->alive_checked() || tree->focus_ == nullptr) {
    tree->vm_unlock();
    return;
  }
  auto it = std::find_if(tree->wrappers_.begin(), tree->wrappers_.end(),
                         [wrapper](const Wrapper& w) { return w.view == wrapper; });
  if (it == tree->wrappers_.end()) {
    tree->vm_unlock();
    return;
  }
  std::uint32_t hilite = vobject_get_hilite_color();
  // Tests who had the focus before this click, which is why focus() is called further down: called
  // first, it would make the first click select at once.
  if (VEditable::focused_object == tree->focus_) {
    it->selected = !it->selected;
    if (it->selected) {
      // With A selected, a plain click on B leaves only B, and a click with a modifier leaves
      // both. Clicking a selected wrapper just takes that one out, with or without a modifier.
      if (!adding)
        for (Wrapper& other : tree->wrappers_)
          if (&other != &*it && other.selected) {
            other.selected = false;
            set_colour(other.view, 0);
          }
      set_colour(it->view, hilite);
    } else {
      set_colour(it->view, 0);
    }
  } else {
    // The first click on an unfocused tree only takes the focus.
    tree->colour_selected(hilite);
  }
  tree->focus_->focus();
  tree->ask_editable_flags();
  tree->vm_unlock();
}

void VqnTreeView::wrapper_destroyed(VObject* wrapper, void* data, void*) {
  auto* tree = static_cast<VqnTreeView*>(data);
  tree->vm_lock();
  // Needs no alive_checked(): it touches only the list and compares the pointer without using the
  // object, so it also works once the table is gone.
  std::erase_if(tree->wrappers_, [wrapper](const Wrapper& w) { return w.view == wrapper; });
  tree->vm_unlock();
}

void VqnTreeView::focus_changed(VObject*, void* data, void* argument) {
  auto* tree = static_cast<VqnTreeView*>(data);
  bool gained = argument != nullptr && *static_cast<const unsigned char*>(argument) != 0;
  tree->vm_lock();
  // The selection survives a loss of focus; only its colour changes. A null argument counts as
  // focus lost.
  if (tree->alive_checked()) tree->colour_selected(gained ? vobject_get_hilite_color() : kUnfocusedSelection);
  tree->vm_unlock();
}

void VqnTreeView::command_status(VObject*, void* data, void*) {
  auto* tree = static_cast<VqnTreeView*>(data);
  tree->vm_lock();
  if (tree->alive_checked()) tree->ask_editable_flags();
  tree->vm_unlock();
}

void VqnTreeView::obey_command(VObject*, void* data, void* argument) {
  auto* tree = static_cast<VqnTreeView*>(data);
  int command = argument != nullptr ? *static_cast<const std::int32_t*>(argument) : 0;
  tree->vm_lock();
  if (!tree->alive_checked()) {
    tree->vm_unlock();
    return;
  }
  // The selection, callback and user word are copied under the lock, because the callback may
  // change wrappers_ while it runs.
  std::vector<VObject*> selected;
  for (const Wrapper& w : tree->wrappers_)
    if (w.selected) selected.push_back(w.view);
  VqnTreeFocusCallback callback = tree->status_.focus_callback;
  std::uint32_t user = tree->status_.focus_data;
  // The callback runs with the composite lock released: it may change the
  // tree's lines.
  tree->vm_unlock();
  if (callback != nullptr)
    callback(2, tree, command, static_cast<int>(selected.size()), selected.data(), user);
  tree->vm_lock();
  // Checked again, since the callback may have destroyed the tree; if not, the flags are refreshed
  // for the selection it left.
  if (tree->alive_checked()) tree->ask_editable_flags();
  tree->vm_unlock();
}
