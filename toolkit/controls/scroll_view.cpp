/*
 * Scrolls one child by means of two nested widgets. The outer scroller_ is the one handed to the
 * status calls, while the inner placard is installed as the object's pane. wanted_ holds what the
 * program asked for and image_ the size last applied; the placard takes the larger of image_ and
 * the visible frame in each direction. A new wanted size goes through set_internal_size to
 * set_internal_size_do, which does nothing until the placard is installed.
 */
#include "toolkit/controls/scroll_view.h"

#include "toolkit/controls/control_pane.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/s_rect.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {
constexpr std::uint32_t kScrollRelayoutFlags = VSF_VISIBLE | VSF_HOMOGEN | VSF_SPACING | VSF_ALIGN | VSF_PADDING;
static_assert(kScrollRelayoutFlags == 0x7a00);
constexpr int kScrollUnit = 8;
}  // namespace

VExError VScrollView::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  VExError r = v_pane_get_status(this, scroller_, out, flags);
  unlock(this);
  return r;
}

VExError VScrollView::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  VExError r = v_control_set_status(this, scroller_, in, flags);
  if (flags & VSF_CALC_MIN) {
    // The child works out its needs; the scroller's own minimum stays.
    if (children != nullptr) children->object->set_status(nullptr, VSF_CALC_MIN);
    r.flags &= ~VSF_CALC_MIN;
  }
  if (flags & VSF_LAYOUT) {
    VLayout layout;
    layout_in_frame(layout, this, false, 0);
    do_layout(layout, this);
    r.flags &= ~VSF_LAYOUT;
  }
  unlock(this);
  if (r.code == 0 && (flags & kScrollRelayoutFlags)) VLayout::mark(this);
  return r;
}

void VScrollView::redraw(s_rect* rect) {
  if (!v_control_lock_alive(this)) return;
  if (scroller_ != nullptr) {
    // The viewport is updated because a scroll area shows its content there, not in its outer
    // widget. The right and bottom edges lie outside the area: left 10 and right 30 repaint a
    // width of 20.
    if (rect == nullptr) scroller_->viewport()->update();
    else scroller_->viewport()->update(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
  }
  unlock(this);
}

VExError VScrollView::create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void*) {
  std::uint32_t attribute = (flags & VSF_ATTR) && status != nullptr ? status->attr : 0;
  min_size = size = {20, 20};
  QWidget* host_pane = v_control_host_pane(host);
  scroller_ = new QScrollArea(host_pane);
  scroller_->setObjectName(QString::number(id));
  scroller_->setFrameShape(QFrame::NoFrame);
  // Qt must leave the placard's size alone, as set_internal_size_do works it out.
  scroller_->setWidgetResizable(false);
  scroller_->setHorizontalScrollBarPolicy((attribute & VSCROLL_NO_HBAR) ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
  scroller_->setVerticalScrollBarPolicy((attribute & VSCROLL_NO_VBAR) ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
  scroller_->horizontalScrollBar()->setSingleStep(kScrollUnit);
  scroller_->verticalScrollBar()->setSingleStep(kScrollUnit);
  scroller_->setGeometry(0, 0, 20, 20);
  scroller_->setVisible(true);
  auto* placard = new QWidget;
  scroller_->setWidget(placard);
  // setWidget has already given the placard its parent, so no host pane is passed here.
  v_install_pane(this, placard, nullptr);
  placard->resize(20, 20);
  // Two widgets stand for one object, and the offset keeps their names apart.
  placard->setObjectName(QString::number(id + 0x40000000u));
  // Both directions follow the child until the program says otherwise.
  wanted_ = {0, 0};
  set_internal_size_do(wanted_);
  return host->add_child_do(this);
}

VExError VScrollView::destroy_do(VObject* host) {
  host->remove_child_do(this);
  // The pane pointer is dropped at once because the placard dies with the scroller. deleteLater
  // puts that off until the event loop runs again, so an event handler of these widgets that led
  // here can still finish.
  info = nullptr;
  if (scroller_ != nullptr) {
    scroller_->hide();
    scroller_->deleteLater();  // the placard goes with it
    scroller_ = nullptr;
  }
  if (QWidget* host_pane = v_pane_of(host)) host_pane->update();
  return {};
}

VSize VScrollView::frame_size() const {
  if (scroller_ == nullptr) return {};
  // Worked out from the scroller's own size: Qt places the viewport only
  // when the scroller is shown.
  int bar = scroller_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller_);
  bool hbar = scroller_->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
  bool vbar = scroller_->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
  // A vertical bar costs width and a horizontal one height. With both bars on and an extent of 15,
  // a scroller of 200 by 100 leaves a frame of 185 by 85.
  return {static_cast<std::int16_t>(std::max(scroller_->width() - (vbar ? bar : 0), 0)),
          static_cast<std::int16_t>(std::max(scroller_->height() - (hbar ? bar : 0), 0))};
}

VSize VScrollView::get_internal_size_cur() {
  VOBJ_LOCK(this);
  VSize answer = wanted_;
  // A destroyed object still answers, but with the wanted size alone.
  if (alive() && scroller_ != nullptr) {
    VSize frame = frame_size();
    answer = {std::max(frame.w, wanted_.w), std::max(frame.h, wanted_.h)};
  }
  unlock(this);
  return answer;
}

void VScrollView::set_internal_size(VSize wanted) {
  if (!v_control_lock_alive(this)) return;
  // With 300 by 50 wanted, a call with -1 and 400 makes it 300 by 400.
  if (wanted.w != -1) wanted_.w = wanted.w;
  if (wanted.h != -1) wanted_.h = wanted.h;
  set_internal_size_do(wanted_);
  unlock(this);
}

void VScrollView::set_internal_size_do(VSize internal) {
  QWidget* placard = v_pane_of(this);
  if (placard == nullptr) return;
  // A negative size counts as 0 here, though wanted_ keeps it as given.
  image_ = {std::max<std::int16_t>(internal.w, 0), std::max<std::int16_t>(internal.h, 0)};
  // An image smaller than the frame still fills it, without scrolling.
  VSize frame = frame_size();
  // For 300 by 50 in a frame of 185 by 85 the placard becomes 300 by 85, so it scrolls sideways
  // only, while image_ stays 300 by 50.
  placard->resize(std::max(image_.w, frame.w), std::max(image_.h, frame.h));
  placard->update();
}
