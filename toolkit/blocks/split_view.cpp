/*
 * Divides an area between two panes with a bar that can be dragged. CSplitView is the Qt widget
 * that paints the bar, follows the mouse and limits the position; VSplitView owns the panes'
 * states and the layout. A finished drag goes through SetPosition to VSplitView::value_changed,
 * which collapses or restores panes and queues a layout, and the layout in set_status then writes
 * limits and position back to the widget. The sign of `value` is the gate between them: while it
 * is negative, position changes are not reported, so a layout does not set off another one.
 */
#include "toolkit/blocks/split_view.h"

#include "runtime/system/panic.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/v_queue.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>

#include <algorithm>

namespace {
// A change to one of these makes set_status mark the view for a new layout.
constexpr std::uint32_t kRelayoutFlags = VSF_VISIBLE | VSF_HOMOGEN | VSF_SPACING | VSF_ALIGN | VSF_PADDING;
const QColor kBarFill(0xF4, 0xF4, 0xF4), kBarLine1(0xCC, 0xCC, 0xCC), kBarLine2(0x99, 0x99, 0x99),
    kBarMark(0x66, 0x66, 0x66);

// Works on the Qt widget directly, not through the child's set_status. A child with an object at
// get_nmc(0) is shown or hidden by that object's widget.
void set_pane_shown(VObject* child, bool shown) {
  if (child == nullptr) return;
  if (QWidget* p = v_pane_of(child->get_nmc(0) != nullptr ? child->get_nmc(0) : child)) p->setVisible(shown);
}

void mark_window(VObject* object, void*, void*) {
  VLayout::mark(object);
  VLayout::layout_marked_window();
}
}  // namespace

CSplitView::CSplitView(VSplitView* owner, bool side_by_side) : owner_(owner), side_by_side_(side_by_side) {}

// A maximum below the minimum is raised to it, since std::clamp needs an ordered range: 120 and 80
// become 120 and 120. The position is set again, and reported, only when it falls outside the new
// range.
void CSplitView::SetMinMax(std::uint16_t min, std::uint16_t max) {
  if (max < min) max = min;
  min_ = min;
  max_ = max;
  if (position_ < min_ || position_ > max_) SetPosition(position_, true);
}

// The two collapsed positions, 0 and the far end, pass the limits when their pane is shrinkable;
// other positions are clamped. With min 50, a request for 20 gives 50, and so does 0 unless pane 0
// is shrinkable. The room for the bar comes last and wins over the minimum, so a small view may
// put the bar below min_.
void CSplitView::SetPosition(int p, bool refresh) {
  int ext = extent();
  if (!(shrinkable_[0] && p == 0)) {
    if (shrinkable_[1] && p >= ext - kSplitBar) p = ext - kSplitBar;
    else p = std::clamp<int>(p, min_, max_);
  }
  if (ext < kSplitBar + 1) p = 0;  // a view too narrow for the bar
  else if (p > ext - kSplitBar) p = ext - kSplitBar;
  position_ = static_cast<std::uint16_t>(std::max(p, 0));
  if (refresh) {
    update();
    if (owner_ != nullptr) owner_->value_changed();
  }
}

// Affects only the painting of the bar; the pane's widget is shown by VSplitView::show_pane.
void CSplitView::ShowChild(int index) {
  hidden_[index & 1] = false;
  update();
}

void CSplitView::HideChild(int index) {
  hidden_[index & 1] = true;
  update();
}

// position_ is the bar's near edge. Painting, the hit test and the drag outline share this frame,
// so they agree on where the bar is.
QRect CSplitView::CalcSplitBarFrame() const {
  if (side_by_side_) return QRect(position_, 0, kSplitBar, height());
  return QRect(0, position_, width(), kSplitBar);
}

void CSplitView::paintEvent(QPaintEvent*) {
  if (hidden_[0] || hidden_[1]) return;
  QPainter p(this);
  QRect bar = CalcSplitBarFrame();
  p.fillRect(bar, kBarFill);
  int cx = bar.left() + bar.width() / 2, cy = bar.top() + bar.height() / 2;
  if (side_by_side_) {
    p.setPen(kBarLine1);
    p.drawLine(bar.left(), bar.top(), bar.left(), bar.bottom());
    // QRect::right() is left + width - 1, so this line still lies inside the bar; bottom() works
    // the same way below.
    p.setPen(kBarLine2);
    p.drawLine(bar.right(), bar.top(), bar.right(), bar.bottom());
    p.setPen(kBarMark);
    p.drawLine(cx - 1, cy - 3, cx - 1, cy + 3);
    p.drawLine(cx + 1, cy - 3, cx + 1, cy + 3);
  } else {
    p.setPen(kBarLine1);
    p.drawLine(bar.left(), bar.top(), bar.right(), bar.top());
    p.setPen(kBarLine2);
    p.drawLine(bar.left(), bar.bottom(), bar.right(), bar.bottom());
    p.setPen(kBarMark);
    p.drawLine(cx - 3, cy - 1, cx + 3, cy - 1);
    p.drawLine(cx - 3, cy + 1, cx + 3, cy + 1);
  }
}

void CSplitView::follow(QPoint at) {
  int coordinate = side_by_side_ ? at.x() : at.y();
  // Keeps the bar's edge 3 pixels before the pointer: 10 gives 7. Near the border it gives exactly
  // 0, the value SetPosition needs to let pane 0 collapse. The owner is not told during the drag.
  SetPosition(coordinate <= 2 ? 0 : coordinate - 3, false);
  if (outline_ != nullptr) outline_->setGeometry(CalcSplitBarFrame());
}

void CSplitView::mousePressEvent(QMouseEvent* event) {
  // Presses on the panes' own controls never arrive here; only the bar
  // starts a drag.
  if (!CalcSplitBarFrame().contains(event->position().toPoint())) {
    // An ignored press goes on to the parent widget.
    event->ignore();
    return;
  }
  event->accept();
  setFocus(Qt::MouseFocusReason);
  dragging_ = true;
  // Created at the first drag and reused; as a child of this widget it is deleted with it.
  if (outline_ == nullptr) outline_ = new QRubberBand(QRubberBand::Rectangle, this);
  outline_->setGeometry(CalcSplitBarFrame());
  outline_->show();
  outline_->raise();
}

void CSplitView::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) follow(event->position().toPoint());
}

void CSplitView::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_) return;
  follow(event->position().toPoint());
  dragging_ = false;
  if (outline_ != nullptr) outline_->hide();
  // Sets the same position once more, now with refresh, so the owner hears of a drag once, at its
  // end.
  SetPosition(position_, true);
}

VExError VSplitView::create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) {
  first_ = second_ = nullptr;
  state_[0] = ((flags & VSF_ATTR) && (status->attr & VSPLIT_SHRINK0)) ? VSPLIT_SHRINKABLE : 0;
  state_[1] = ((flags & VSF_ATTR) && (status->attr & VSPLIT_SHRINK1)) ? VSPLIT_SHRINKABLE : 0;
  def_size_ = arg != nullptr ? *static_cast<const VSize*>(arg) : VSize{-1, -1};
  saved_[0] = saved_[1] = 0;
  last_size_ = {-1, -1};
  // -1 together with last_size_ {-1, -1} means that no layout has run yet; set_status tests for
  // this pair.
  value = -1;
  QWidget* host_pane = v_pane_of(host);
  if (host_pane == nullptr) er_panic("non-LView object cannot be parent");
  pane_ = new CSplitView(this, !stacked());
  v_install_pane(this, pane_, host_pane);
  return host->add_child_do(this);
}

VExError VSplitView::destroy_do(VObject* host) {
  // Cuts the way back first, so the widget no longer reports to this object while it is being
  // detached.
  if (pane_ != nullptr) pane_->forget_owner();
  pane_ = nullptr;
  return v_pane_detach(this, host);
}

// The first two children become the panes; a further one is accepted without an error but not
// used. A removal leaves a free slot: after the first pane goes, the next new child becomes the
// first again.
VExError VSplitView::add_child_do(VObject* child) {
  // Creation and the tree may both announce the same child.
  if (child == first_ || child == second_) return {};
  if (first_ == nullptr) first_ = child;
  else if (second_ == nullptr) second_ = child;
  return {};
}

void VSplitView::remove_child_do(VObject* child) {
  if (first_ == child) first_ = nullptr;
  if (second_ == child) second_ = nullptr;
}

VExError VSplitView::get_status(VObjectStatus* out, std::uint32_t flags) {
  return v_pane_get_status_locked(this, pane_, out, flags);
}

VExError VSplitView::set_status(const VObjectStatus* in, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive() || pane_ == nullptr) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  VExError r{0, flags, 0};
  v_set_status_standard(r, in, flags, this, pane_);
  std::uint32_t own = VSF_VALUE | VSF_CALC_MIN | VSF_LAYOUT;
  VExError stored = VObject::set_status(in, flags & ~own);
  r = v_merge_stored_status(r, stored);
  if (flags & VSF_ATTR) pane_->SetShrinkable(in->attr & VSPLIT_SHRINK0, in->attr & VSPLIT_SHRINK1);
  // Before the first layout (the creation's status step among others) the
  // bar has no room to move in: the value is reported as not done, and the
  // first layout places the bar from the wanted pane sizes.
  bool value_not_yet = value == -1 && last_size_ == VSize{-1, -1};
  if ((flags & VSF_VALUE) && !value_not_yet) {
    // Larger than any 16-bit position, so value_changed() takes the position as new even if the
    // bar does not move.
    value = 0x7fffffff;
    pane_->SetPosition(in->value & 0xffff, true);
  }
  char pane_flags[2] = {static_cast<char>(state_[0]), static_cast<char>(state_[1])};
  if (flags & (VSF_CALC_MIN | VSF_LAYOUT)) {
    // 0xffff stands for no position yet.
    std::uint16_t pos = value == -1 ? 0xffff : pane_->GetPosition();
    std::uint16_t min_pos = 0, max_pos = 0xffff;
    if (flags & VSF_CALC_MIN) {
      VObjectStatus st;
      get_status(&st, VSF_CHILDREN);
      for (VObjectList* n = st.children; n != nullptr; n = n->next) n->object->set_status(&st, VSF_CALC_MIN);
      free_vobject_status(&st);
      VLayout layout;
      // The measuring run gets a copy of the position, and last_size_ is restored after it, so
      // that it does not pass for a real layout.
      std::uint16_t p = pos;
      VSize keep = last_size_;
      layout_in_split_view(layout, this, stacked(), p, min_pos, max_pos, pane_flags, true);
      last_size_ = keep;
      VObjectStatus out;
      out.min_size = layout.need;
      VObject::set_status(&out, VSF_MIN_SIZE);
    }
    if (flags & VSF_LAYOUT) {
      VLayout layout;
      layout_in_split_view(layout, this, stacked(), pos, min_pos, max_pos, pane_flags, false);
      // Silences value_changed() while the children are laid out and the bar is set; the real
      // position is stored at the end. The limits go in before the position, which is clamped by
      // them.
      value = -1;
      do_layout(layout, this);
      last_size_ = size;
      pane_->SetMinMax(min_pos, max_pos);
      pane_->SetPosition(pos, true);
      value = pane_->GetPosition();
    }
  }
  r.flags &= ~own;
  if ((flags & VSF_VALUE) && value_not_yet) r.flags |= VSF_VALUE;
  unlock(this);
  if (flags & kRelayoutFlags) VLayout::mark(this);
  return r;
}

void VSplitView::redraw(s_rect* rect) {
  if (alive()) v_redraw_pane(this, rect);
}

void VSplitView::value_changed() {
  if (pane_ == nullptr || !alive()) return;
  int p = pane_->GetPosition();
  if (value >= 0 && value != p && !(state_[0] & VSPLIT_HIDDEN) && !(state_[1] & VSPLIT_HIDDEN)) {
    if (state_[0] & VSPLIT_SHRINKABLE) {
      bool collapse = p == 0;
      state_[0] = static_cast<std::uint8_t>(collapse ? state_[0] | VSPLIT_COLLAPSED : state_[0] & ~VSPLIT_COLLAPSED);
      set_pane_shown(first_, !collapse);
    }
    if (state_[1] & VSPLIT_SHRINKABLE) {
      // At an extent of 200 the second pane collapses from position 200 - kSplitBar on, where no
      // room is left for it.
      bool collapse = p >= pane_->extent() - kSplitBar;
      state_[1] = static_cast<std::uint8_t>(collapse ? state_[1] | VSPLIT_COLLAPSED : state_[1] & ~VSPLIT_COLLAPSED);
      set_pane_shown(second_, !collapse);
    }
    // Queued rather than run here, because set_status calls in with the object lock held.
    vq_insert_callback(this, &mark_window, nullptr, nullptr, 0);
  }
  if (value >= 0) VObject::value_changed();
}

// Grows or shrinks the window along the split direction, not below 0; without a window it does
// nothing.
void VSplitView::resize_window_by(int delta) {
  VObject* window = VLayout::get_ancestor_window(this);
  if (window == nullptr) return;
  VObjectStatus st;
  if (window->get_status(&st, VSF_SIZE).code != 0) return;
  if (stacked()) st.size.h = static_cast<std::int16_t>(std::max(st.size.h + delta, 0));
  else st.size.w = static_cast<std::int16_t>(std::max(st.size.w + delta, 0));
  window->set_status(&st, VSF_SIZE);
  VLayout::mark(window);  // the panes follow the new size at the next pass
}

// `wanted` 0 leaves the window's size alone, a negative one brings back the size hide_pane saved,
// and a positive one is the size itself: 120 widens the window by 120 + kSplitBar.
void VSplitView::show_pane(int index, int wanted) {
  index &= 1;
  VOBJ_LOCK(this);
  if (!alive() || pane_ == nullptr) {
    unlock(this);
    return;
  }
  state_[index] = static_cast<std::uint8_t>(state_[index] & ~VSPLIT_HIDDEN);
  // A collapsed pane stays unseen even when it is no longer hidden.
  if (!(state_[index] & VSPLIT_COLLAPSED)) set_pane_shown(index == 0 ? first_ : second_, true);
  pane_->ShowChild(index);
  int extent_before = pane_->extent();
  unlock(this);
  if (wanted != 0) {
    int s = wanted < 0 ? saved_[index] : wanted;
    resize_window_by(s + kSplitBar);
    last_size_ = {-1, -1};
    // Negative, so value_changed() stays quiet, but not -1, so set_status lays out from the
    // current bar position instead of 0xffff.
    value = -2;
    vobject_layout();
    if (pane_ != nullptr) {
      // A returning second pane starts where the view used to end: with an old extent of 300 the
      // bar goes to 300 and the first pane keeps its size.
      pane_->SetPosition(index == 0 ? s : extent_before, false);
      value = pane_->GetPosition();
    }
  }
  VLayout::mark(this);
}

void VSplitView::hide_pane(int index, int wanted) {
  index &= 1;
  VOBJ_LOCK(this);
  if (!alive() || pane_ == nullptr) {
    unlock(this);
    return;
  }
  state_[index] = static_cast<std::uint8_t>(state_[index] | VSPLIT_HIDDEN);
  set_pane_shown(index == 0 ? first_ : second_, false);
  pane_->HideChild(index);
  int s = wanted;
  // Measures the pane from the bar: with extent 300 and value 100, pane 0 has 100 and pane 1 has
  // 200 - kSplitBar.
  if (wanted < 0) s = index == 0 ? value : pane_->extent() - value - kSplitBar;
  s = std::max(s, 0);
  unlock(this);
  if (wanted != 0) resize_window_by(-(s + kSplitBar));
  // Kept for a later show_pane with a negative `wanted`; 0 is saved when the window was not
  // resized.
  saved_[index] = static_cast<std::int16_t>(wanted == 0 ? 0 : s);
  VLayout::mark(this);
}
