/*
 * Runs a tab bar and the set of pages behind it, keeping one page visible. create_do builds the
 * bar, joins the host and then makes one page for each title as a child of this view. A selection,
 * whether by the user or through set_status, goes to the bar first; the bar's signal leads to
 * value_changed, which swaps the pages, updates value and queues the handler. Measuring and
 * placing share layout_page, which differs only in the insets it uses.
 */
#include "toolkit/controls/tab_view.h"

#include "runtime/system/panic.h"
#include "toolkit/controls/control_pane.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/pane/v_reflector.h"
#include "toolkit/v_queue.h"
#include "toolkit/views/align_view.h"

#include <QFontMetrics>
#include <QTabBar>

#include <algorithm>

namespace {
constexpr std::uint32_t kTabRelayoutFlags = VSF_VISIBLE | VSF_HOMOGEN | VSF_SPACING | VSF_ALIGN | VSF_PADDING;
// The room around a page inside the object when measuring, and inside the
// control when placing.
constexpr VSize kMeasureBefore{2, 30}, kPlaceBefore{2, 26}, kPageAfter{2, 6};
constexpr int kTitleWidthPerTab = 24;
constexpr int kTitleWidthExtra = 12;
constexpr std::int16_t kTabMinHeight = 24;

// Holds a coordinate at the 16-bit limits instead of letting it wrap: 40000 becomes 32767.
std::int16_t s16(int v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }
}  // namespace

QTabBar* VTabView::bar() const { return qobject_cast<QTabBar*>(static_cast<QWidget*>(info)); }

// Frees the array only, not the pages. After destroy_do it is null and the delete does nothing.
VTabView::~VTabView() { delete[] pages_; }

VError VTabView::accept_child_ex(long type, VObject*) {
  // Only the view's own pages, made while it is being made.
  return creating_ && type == VT_VALIGN_VIEW ? 0 : VERR_INVALID_PARAM;
}

VExError VTabView::create_do(const VObjectStatus*, std::uint32_t, VObject* host, void* arg) {
  VTabViewArg given;
  if (arg != nullptr) given = *static_cast<const VTabViewArg*>(arg);
  // A negative count becomes 0 and 1500 becomes 1000. Without titles there are no tabs, whatever
  // the count.
  count_ = std::clamp(given.count, 0, kTabViewMaxPages);
  if (given.titles == nullptr) count_ = 0;
  value = 0;
  QWidget* host_pane = v_control_host_pane(host);
  auto* tabs = new QTabBar;
  tabs->setExpanding(false);
  tabs->setDrawBase(true);
  // The fixed part of the width, to which the loop adds each title's text width: 3 tabs start from
  // 3 * 24 + 12 = 84.
  title_width_ = count_ * kTitleWidthPerTab + kTitleWidthExtra;
  QFontMetrics metrics(tabs->font());
  for (int i = 0; i < count_; ++i) {
    std::string bytes = mac_string(given.titles[i], kPaneTextLimit);
    if (bytes.size() > static_cast<std::size_t>(kPaneTextLimit)) bytes.resize(kPaneTextLimit);
    QString title = v_shown_text(bytes);
    tabs->addTab(title);
    title_width_ += metrics.horizontalAdvance(title);
  }
  // -1 is how QTabBar says that no tab is current.
  tabs->setCurrentIndex(count_ > 0 ? 0 : -1);
  v_install_pane(this, tabs, host_pane);
  // Connected after the tabs are added, because adding the first tab to an empty bar already makes
  // it current and emits currentChanged.
  v_reflect_value(this, tabs, &QTabBar::currentChanged);
  VExError added = host->add_child_do(this);
  if (added.code != 0) return added;
  // accept_child_ex lets pages in only while this is set, so it must surround the whole loop.
  creating_ = true;
  // The entries start as null, and there is at least one, so pages_ is not null even for a view
  // without tabs. value_changed takes a null array as not ready.
  pages_ = new VObject*[static_cast<std::size_t>(std::max(count_, 1))]();
  for (int i = 0; i < count_; ++i) {
    VObjectStatus st;
    st.parent = this;
    st.alignh = V_ALIGN_FILL;
    st.alignv = V_ALIGN_FILL;
    VExError error;
    VObject* page = VObject::create_tmp(&VVAlignView::internal_new, VT_VALIGN_VIEW, &st, VSF_PARENT | VSF_ALIGN,
                                        &error, nullptr);
    if (page == nullptr || error.code != 0) er_panic("VTabView::create_do");
    pages_[i] = page;
    // The first page stays shown, to match value and the bar's starting tab.
    if (i > 0) v_pane_of(page)->hide();
  }
  creating_ = false;
  return added;
}

VObject* VTabView::get_page(int index) {
  VOBJ_LOCK(this);
  VObject* page = alive() && index >= 0 && index < count_ ? pages_[index] : nullptr;
  unlock(this);
  return page;
}

void VTabView::value_changed() {
  QTabBar* tabs = bar();
  if (tabs == nullptr || pages_ == nullptr) return;
  // k counts from 1, so the bar's -1 for no tab becomes 0 and is turned away below. Going from
  // page 0 to index 2 gives k = 3: page 0 is hidden, page 2 shown and value becomes 2.
  int k = tabs->currentIndex() + 1;
  if (k == value + 1 || k < 1 || k > count_) return;
  if (value >= 0 && value < count_) {
    if (QWidget* old = v_pane_of(pages_[value])) old->hide();
  }
  if (QWidget* shown = v_pane_of(pages_[k - 1])) shown->show();
  value = k - 1;
  VHandler h = value_event_handler;
  // The handler is queued, not called from inside the bar's signal, and value is already the new
  // one by then.
  if (h.function != nullptr) vq_insert_callback(this, h.function, h.data, nullptr, 0);
}

VExError VTabView::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  QTabBar* tabs = bar();
  // Collects the flags answered from the bar here, so that v_pane_get_status is not asked for them
  // and cannot replace the answers.
  std::uint32_t own = 0;
  if (tabs != nullptr) {
    // Undoes the margin that set_status applies: a bar at y 14 and 92 high is reported as an
    // object at y 10 and 100 high.
    if (flags & VSF_POSITION) out->position = {s16(tabs->x()), s16(tabs->y() - kTabViewMargin)};
    if (flags & VSF_SIZE) out->size = {s16(tabs->width()), s16(tabs->height() + 2 * kTabViewMargin)};
    if (flags & VSF_VALUE) out->value = std::max(tabs->currentIndex(), 0);
    own = flags & (VSF_POSITION | VSF_SIZE | VSF_VALUE);
  }
  VExError r = v_pane_get_status(this, tabs, out, flags & ~own);
  unlock(this);
  return r;
}

void VTabView::layout_page(VLayout& l, int index, bool calc_min) {
  // Measuring counts from the object's top edge and placing from the bar's, 4 pixels lower, hence
  // 30 against 26.
  VSize before = calc_min ? kMeasureBefore : kPlaceBefore;
  l.inset_lt = before;
  // Placing is inside the control, which is 8 pixels lower than the object.
  l.inset_rb = calc_min ? kPageAfter : VSize{kPageAfter.w, s16(kPageAfter.h + 2 * kTabViewMargin)};
  layout_in_frame(l, this, calc_min, index);
}

VExError VTabView::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  QTabBar* tabs = bar();
  if (tabs != nullptr) {
    // Compared with the stored size and position before VObject::set_status replaces them. A
    // height of 100 gives the bar 92, and one under 8 gives it 0.
    if ((flags & VSF_SIZE) && in->size != size)
      tabs->resize(std::max<int>(in->size.w, 0), std::max(in->size.h - 2 * kTabViewMargin, 0));
    if ((flags & VSF_POSITION) && in->position != position) tabs->move(in->position.w, in->position.h + kTabViewMargin);
  }
  VExError r{0, flags, 0};
  if (tabs != nullptr) v_set_status_standard(r, in, flags & (VSF_ENABLED | VSF_VISIBLE), this, tabs);
  r.flags = flags & ~(VSF_ENABLED | VSF_VISIBLE);
  std::uint32_t actions = flags & (VSF_CALC_MIN | VSF_LAYOUT);
  // The value is held back because value_changed needs the old one to know which page to hide.
  // Were it stored here, value_changed would see no change and return early.
  VExError stored = VObject::set_status(in, flags & ~actions & ~VSF_VALUE);
  r = v_merge_stored_status(r, stored, actions | VSF_VALUE);
  if ((flags & VSF_VALUE) && tabs != nullptr) {
    if (in->value >= 0 && in->value < count_) {
      // The bar tells of the change, which switches the page.
      tabs->setCurrentIndex(in->value);
      r.flags &= ~VSF_VALUE;
    } else if (r.code == 0) {
      // An earlier error is kept. Otherwise detail names the value as the part refused, and the
      // selection stays as it was.
      r.code = VERR_INVALID_PARAM;
      r.detail = VSF_VALUE;
    }
  }
  if (actions & VSF_CALC_MIN) {
    // The pages work out their own minimum sizes first, since the measuring below depends on them.
    for (int i = 0; i < count_; ++i) pages_[i]->set_status(nullptr, VSF_CALC_MIN);
    int bar_width = tabs != nullptr ? tabs->sizeHint().width() : 0;
    // Starts from the room the tabs need and grows to the largest page in each direction. Tabs 150
    // wide with pages needing 200 by 120 and 180 by 160 give 200 by 160.
    VSize least{s16(std::max(title_width_, bar_width)), kTabMinHeight};
    for (int i = 0; i < count_; ++i) {
      VLayout measure;
      layout_page(measure, i, true);
      least.w = std::max(least.w, measure.need.w);
      least.h = std::max(least.h, measure.need.h);
    }
    min_size = least;
  }
  if (actions & VSF_LAYOUT) {
    // Hidden pages are placed too, so value_changed only has to show one.
    for (int i = 0; i < count_; ++i) {
      VLayout place;
      layout_page(place, i, false);
      // Only the pages move; the view keeps its own size.
      for (int k = 0; k < place.count; ++k) {
        const VRect16& rect = place.rects[k];
        VObjectStatus st;
        st.size = {s16(rect.right - rect.left), s16(rect.bottom - rect.top)};
        // The rectangles count from the inset corner: with insets of 2 and 26, one from 0, 0 to
        // 100, 50 becomes a page of 100 by 50 at 2, 26.
        st.position = {s16(place.inset_lt.w + rect.left), s16(place.inset_lt.h + rect.top)};
        place.laid_out[k]->set_status(&st, VSF_SIZE | VSF_POSITION | VSF_LAYOUT);
      }
    }
  }
  r.flags &= ~actions;
  unlock(this);
  if (r.code == 0 && (flags & kTabRelayoutFlags)) {
    VLayout::mark(this);
    r.flags &= ~(VSF_HOMOGEN | VSF_SPACING | VSF_ALIGN | VSF_PADDING);
  }
  return r;
}

void VTabView::redraw(s_rect* rect) { v_redraw_pane(this, rect); }

VExError VTabView::destroy_do(VObject* host) {
  host->remove_child_do(this);
  // The array and count are cleared before the pane is released, so a late value_changed returns
  // at once and get_page finds nothing.
  delete[] pages_;
  pages_ = nullptr;
  count_ = 0;
  v_release_pane(this);
  if (QWidget* host_pane = v_pane_of(host)) host_pane->update();
  return {};
}
