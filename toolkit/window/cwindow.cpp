#include "toolkit/window/cwindow.h"

#include "toolkit/layout.h"
#include "toolkit/menu/vmenu_bar.h"
#include "toolkit/menu/window_menu.h"
#include "toolkit/v_queue.h"
#include "toolkit/window/vwindow.h"

#include <QCloseEvent>
#include <QKeyEvent>

CWindow::CWindow(VWindow* window_owner) : owner(window_owner), header_(new QWidget(this)) {
  header_->setGeometry(0, 0, width(), height());
}

CWindow* v_window_of_pane(QWidget* pane) {
  QWidget* top = pane == nullptr ? nullptr : pane->window();
  return dynamic_cast<CWindow*>(top);
}

bool CWindow::AttemptClose() {
  if (owner == nullptr) return false;
  if (!owner->attempt_close()) return false;
  hide();
  // The object and this window go on the window's event worker, never
  // inside Qt's own event handling.
  vq_insert_callback(owner, &v_object_destroyer, nullptr, nullptr, 0);
  return true;
}

void CWindow::closeEvent(QCloseEvent* event) {
  // Qt never closes a window by itself: the protocol hides it at most.
  event->ignore();
  AttemptClose();
}

bool CWindow::press_first_active(const std::vector<QPointer<QPushButton>>& list) {
  for (const QPointer<QPushButton>& button : list) {
    if (button.isNull() || !button->isEnabled()) continue;
    button->click();
    return true;
  }
  return false;
}

void CWindow::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is no modifier a person holds.
  Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
  bool handled = false;
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && held == Qt::NoModifier) {
    handled = press_first_active(default_buttons);
  } else if (event->key() == Qt::Key_Escape || (event->key() == Qt::Key_Period && held == Qt::ControlModifier)) {
    handled = press_first_active(cancel_buttons);
  }
  // Other keys are not passed on either: a top-level window has nobody
  // above it that should hear them.
  event->setAccepted(handled);
}

void CWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_header();
  if (owner != nullptr && !resizing_itself && event->oldSize().isValid() && event->oldSize() != event->size())
    VLayout::mark(owner);
}

int CWindow::menu_height() const { return menu_bar.isNull() ? 0 : menu_bar->sizeHint().height(); }

void CWindow::place_header() {
  const int top = menu_height();
  if (!menu_bar.isNull()) menu_bar->setGeometry(0, 0, width(), top);
  header_->setGeometry(0, top, width(), height() - top);
}

void CWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || owner == nullptr) return;
  if (isActiveWindow()) {
    v_window_to_front(owner);
    VCustomizedMenuBarImp::switch_to_menu(owner->menu_bar());
  } else if (VCustomizedMenuBarImp::currentCustomizedMenuBar == owner->menu_bar()) {
    VCustomizedMenuBarImp::switch_to_menu(nullptr);
  }
}
