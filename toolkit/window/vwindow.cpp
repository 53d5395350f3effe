/*
 * Carries window objects onto Qt top-level widgets and keeps the single display at the root of the
 * object tree. A status request is applied to the CWindow first and then passed to VObject for the
 * record, while reads take size, position, enabling and kind back from the widget. Sizes in the
 * object are those of the content, so the menu bar's height is added on the way to Qt and taken
 * off on the way back. create_do has to run first: without a widget, status calls answer
 * VERR_DESTROYED.
 */
#include "toolkit/window/vwindow.h"

#include "runtime/system/panic.h"
#include "toolkit/layout.h"
#include "toolkit/menu/vmenu_bar.h"
#include "toolkit/menu/window_menu.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/s_rect.h"
#include "toolkit/v_queue.h"
#include "toolkit/window/cwindow.h"

#include <algorithm>
#include <cstdio>

VDisplay* VDisplay::main_display = nullptr;

namespace {

// A half of -1 becomes the smallest size, and the result is held to 80..16000 by 40..16000, which
// fits 16 bits: {-1, 20} gives {80, 40}.
VSize clamp_min(VSize asked) {
  int w = asked.w == -1 ? kWindowMinWidth : asked.w;
  int h = asked.h == -1 ? kWindowMinHeight : asked.h;
  return {static_cast<std::int16_t>(std::clamp(w, kWindowMinWidth, kWindowMaxSide)),
          static_cast<std::int16_t>(std::clamp(h, kWindowMinHeight, kWindowMaxSide))};
}

// A window that is not resizable is held at the size the program gives
// it; a resizable one between its minimum and the largest size.
void apply_size_limits(CWindow* w, VSize min_size) {
  if (w->resizable) {
    w->setMinimumSize(min_size.w, min_size.h + w->menu_height());
    w->setMaximumSize(kWindowMaxSide, kWindowMaxSide + w->menu_height());
  } else {
    // Freezes the present size, so a resize has to come before this call.
    w->setFixedSize(w->size());
  }
}

// Target and minimum are content sizes. With a minimum of {80, 40} and a menu bar 20 high, a
// target of {200, -1} gives a widget of 200 by 60.
void resize_window(CWindow* w, VSize target, VSize min_size) {
  int width = std::clamp<int>(target.w, min_size.w, kWindowMaxSide);
  int height = std::clamp<int>(target.h, min_size.h, kWindowMaxSide) + w->menu_height();
  if (w->width() == width && w->height() == height) return;
  w->resizing_itself = true;
  // The old limits would hold the resize back, so they are opened first and set again after it.
  w->setMinimumSize(0, 0);
  w->setMaximumSize(kWindowMaxSide, kWindowMaxSide + w->menu_height());
  w->resize(width, height);
  apply_size_limits(w, min_size);
  w->resizing_itself = false;
}

void set_kind(CWindow* w, std::uint32_t attr) {
  bool modal = (attr & VWIN_MODAL) != 0;
  bool floating = (attr & VWIN_FLOATING) != 0;
  Qt::WindowFlags flags = floating ? Qt::Tool : Qt::Window;
  if (modal) {
    // No close box on a modal window.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  }
  // Qt hides a widget when its window flags are set, so a visible one has to be shown again; the
  // new modality also takes effect with that show.
  bool shown = w->isVisible();
  w->setWindowFlags(flags);
  w->setWindowModality(modal ? Qt::ApplicationModal : Qt::NonModal);
  w->resizable = (attr & VWIN_RESIZABLE) != 0;
  if (shown) w->show();
}

std::uint32_t kind_bits(const CWindow* w) {
  std::uint32_t bits = 0;
  if (w->resizable) bits |= VWIN_RESIZABLE;
  if (w->windowModality() != Qt::NonModal) bits |= VWIN_MODAL;
  // Qt's window types share bits, so the whole type is compared; a test for any Qt::Tool bit would
  // also match a plain Qt::Window.
  if ((w->windowFlags() & Qt::WindowType_Mask) == Qt::Tool) bits |= VWIN_FLOATING;
  return bits;
}

}  // namespace

VExError VWindow::create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) {
  close_handler_ = {};
  min_size = {kWindowMinWidth, kWindowMinHeight};
  category_ = arg != nullptr ? *static_cast<std::int32_t*>(arg) : 0;
  attr = (flags & VSF_ATTR) && status != nullptr ? status->attr : 0;
  window_ = new CWindow(this);
  // Sized before the limits are applied, since those freeze a window that is not resizable at the
  // size it has.
  window_->resize(kWindowMinWidth, kWindowMinHeight);
  set_kind(window_, attr);
  apply_size_limits(window_, min_size);
  v_install_pane(this, window_->header(), nullptr);
  menu_bar_ = VCustomizedMenuBar::create(category_, this);
  if (menu_bar_ != nullptr) {
    auto* shown = new QMenuBar(window_);
    shown->setNativeMenuBar(false);
    // From here menu_height counts the bar, so the size and limits set above are worked out again
    // with it.
    window_->menu_bar = shown;
    menu_bar_->install(shown);
    // The content keeps its size under the bar.
    window_->setMinimumSize(0, 0);
    window_->setMaximumSize(kWindowMaxSide, kWindowMaxSide + window_->menu_height());
    window_->resize(kWindowMinWidth, kWindowMinHeight + window_->menu_height());
    apply_size_limits(window_, min_size);
  }
  window_->place_header();
  return host != nullptr ? host->add_child_do(this) : VExError{};
}

VExError VWindow::destroy_do(VObject* host) {
  if (host != nullptr) host->remove_child_do(this);
  v_window_gone(this);
  // The current bar is switched away before it is deleted, or the static pointer would be left
  // dangling.
  if (VCustomizedMenuBarImp::currentCustomizedMenuBar == menu_bar_ && menu_bar_ != nullptr)
    VCustomizedMenuBarImp::switch_to_menu(nullptr);
  delete menu_bar_;
  menu_bar_ = nullptr;
  if (window_ != nullptr) {
    VLayout::unmark(this);
    // The widget outlives the object until Qt deletes it; with a null owner its close, resize and
    // activation handlers no longer reach the object.
    window_->owner = nullptr;
    info = nullptr;
    window_->hide();
    window_->deleteLater();  // a Qt event of the window may be under way
    window_ = nullptr;
  }
  return {};
}

VExError VWindow::get_status(VObjectStatus* out, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive() || window_ == nullptr) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  std::uint32_t rest = flags;
  if (flags & VSF_ENABLED) out->enabled = window_->isEnabled() ? 1 : 0;
  if (flags & VSF_SIZE) out->size = {static_cast<std::int16_t>(window_->width()), static_cast<std::int16_t>(window_->content_height())};
  if (flags & VSF_POSITION) out->position = {static_cast<std::int16_t>(window_->x()), static_cast<std::int16_t>(window_->y())};
  rest &= ~(VSF_ENABLED | VSF_SIZE | VSF_POSITION | VSF_ATTR);
  VExError r = VObject::get_status(out, rest | (flags & VSF_ATTR));
  // The three kind bits come from the widget and the others from the record: attr 0x14 on a window
  // that is now only resizable reads as 0x11.
  if (flags & VSF_ATTR) out->attr = (attr & ~std::uint32_t{0x7}) | kind_bits(window_);
  unlock(this);
  return r;
}

VExError VWindow::set_status(const VObjectStatus* in, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive() || window_ == nullptr) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  // Flags the widget part has not carried out. When the base call succeeds, a flag is reported
  // undone only if VObject::set_status left it undone too.
  std::uint32_t undone = flags;
  if (flags & VSF_ATTR) {
    set_kind(window_, in->attr);
    apply_size_limits(window_, min_size);
    undone &= ~VSF_ATTR;
  }
  if (flags & VSF_DESC) {
    std::string title = in->descriptor == nullptr ? std::string() : mac_string(in->descriptor);
    if (title.size() > static_cast<std::size_t>(kPaneTextLimit)) title.resize(kPaneTextLimit);
    window_->setWindowTitle(v_shown_text(title));
    undone &= ~VSF_DESC;
  }
  undone &= ~VSF_VERTD;
  if (flags & VSF_ENABLED) {
    window_->setEnabled(in->enabled != 0);
    undone &= ~VSF_ENABLED;
  }
  // Held in a local so that a resize in the same request already obeys the new minimum; min_size
  // itself is stored after the base call.
  VSize new_min = min_size;
  if (flags & VSF_MIN_SIZE) {
    new_min = clamp_min(in->min_size);
    undone &= ~VSF_MIN_SIZE;
  }
  if (flags & VSF_SIZE) {
    VSize target = (in->size.w == -1 && in->size.h == -1) ? new_min : in->size;
    resize_window(window_, target, new_min);
    undone &= ~VSF_SIZE;
  }
  if (flags & VSF_POSITION) {
    window_->move(in->position.w, in->position.h);
    undone &= ~VSF_POSITION;
  }
  // The record keeps what the window was told; the size and minimum are
  // the window's own.
  VExError stored = VObject::set_status(in, flags & ~(VSF_CALC_MIN | VSF_LAYOUT | VSF_VISIBLE | VSF_SIZE | VSF_MIN_SIZE));
  min_size = new_min;
  if (flags & VSF_MIN_SIZE) apply_size_limits(window_, min_size);
  if (flags & VSF_SIZE) size = {static_cast<std::int16_t>(window_->width()), static_cast<std::int16_t>(window_->content_height())};
  VExError r{0, undone & stored.flags, 0};
  if (stored.code != 0) r = merge_VExError_vstatus_type(r, stored);
  if (flags & VSF_CALC_MIN) {
    VObjectStatus st;
    get_status(&st, VSF_CHILDREN);
    // The children are asked first, then the frame's need, clamped, becomes the minimum. A window
    // that is not resizable is also brought to exactly that size.
    for (VObjectList* n = st.children; n != nullptr; n = n->next) {
      VObjectStatus none;
      n->object->set_status(&none, VSF_CALC_MIN);
    }
    free_vobject_status(&st);
    VLayout layout;
    layout_in_frame(layout, this, true, 0);
    min_size = clamp_min(layout.need);
    if (!window_->resizable) resize_window(window_, min_size, min_size);
    apply_size_limits(window_, min_size);
    size = {static_cast<std::int16_t>(window_->width()), static_cast<std::int16_t>(window_->content_height())};
    r.flags &= ~VSF_CALC_MIN;
  }
  if (flags & VSF_LAYOUT) {
    // The user may have resized the widget since size was last stored.
    size = {static_cast<std::int16_t>(window_->width()), static_cast<std::int16_t>(window_->content_height())};
    VLayout layout;
    layout_in_frame(layout, this, false, 0);
    do_layout(layout, this);
    r.flags &= ~VSF_LAYOUT;
  }
  if (flags & VSF_VISIBLE) {
    if (in->visible) {
      visible = 1;
      // The layout pass comes before show, so the window does not appear first and rearrange
      // itself afterwards.
      VLayout::mark(this);
      VLayout::layout_marked_window();
      window_->show();
    } else {
      visible = 0;
      window_->hide();
    }
    r.flags &= ~VSF_VISIBLE;
  }
  unlock(this);
  if (flags & (VSF_ALIGN | VSF_PADDING)) VLayout::mark(this);
  return r;
}

// A null rect repaints the whole header. QRect takes a width and height, so left 10 and right 30
// become a width of 20.
void VWindow::redraw(s_rect* rect) {
  VOBJ_LOCK(this);
  if (alive() && window_ != nullptr) {
    QWidget* header = window_->header();
    if (rect == nullptr) header->update();
    else header->update(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
  }
  unlock(this);
}

void VWindow::set_window_close_handler(VHandlerFunc function, void* data) {
  VOBJ_LOCK(this);
  close_handler_ = {function, data};
  unlock(this);
}

// With a handler set, false makes CWindow::AttemptClose leave the window as it is while the
// handler waits in the queue. Without one, true lets that method hide the window and queue its
// destruction.
bool VWindow::attempt_close() {
  if (close_handler_.function == nullptr) return true;
  vq_insert_callback(this, close_handler_.function, close_handler_.data, nullptr, 0);
  return false;
}

namespace {
// Inserting at the front makes press_first_active try the newest button first. A button added
// twice has to be removed twice, as remove_from erases one entry.
void add_to(std::vector<QPointer<QPushButton>>& list, QPushButton* button) { list.insert(list.begin(), button); }
void remove_from(std::vector<QPointer<QPushButton>>& list, QPushButton* button) {
  auto it = std::find(list.begin(), list.end(), button);
  if (it != list.end()) list.erase(it);
}
}  // namespace

// The window is looked up from the pane at each call; for a pane outside a CWindow nothing
// happens.
void AddDefaultButton(QWidget* pane, QPushButton* button) {
  if (CWindow* w = v_window_of_pane(pane)) add_to(w->default_buttons, button);
}
void RemoveDefaultButton(QWidget* pane, QPushButton* button) {
  if (CWindow* w = v_window_of_pane(pane)) remove_from(w->default_buttons, button);
}
void AddCancelButton(QWidget* pane, QPushButton* button) {
  if (CWindow* w = v_window_of_pane(pane)) add_to(w->cancel_buttons, button);
}
void RemoveCancelButton(QWidget* pane, QPushButton* button) {
  if (CWindow* w = v_window_of_pane(pane)) remove_from(w->cancel_buttons, button);
}

VExError VDisplay::create_do(const VObjectStatus*, std::uint32_t, VObject*, void*) {
  parent = nullptr;
  // One display at a time: destroy_do clears the pointer, after which another can be made.
  if (main_display != nullptr) er_panic("multiple display construction");
  main_display = this;
  char line[32];
  std::snprintf(line, sizeof line, "new disp [%d]\n", 96);
  VObject::report(line);
  return {};
}

VExError VDisplay::destroy_do(VObject*) {
  main_display = nullptr;
  return {};
}

// Calls create_do directly, with no status or host; afterwards the object is reached through
// main_display.
void VDisplay::create() {
  auto* display = new VDisplay;
  display->create_do(nullptr, 0, nullptr, nullptr);
}
