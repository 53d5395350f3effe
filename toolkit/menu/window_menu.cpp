/*
 * Keeps the windows in front-to-back order and lists the visible document windows at the end of
 * the shown bar's Window menu. SetupMenu rebuilds that section from scratch, so changes in the
 * window order show at its next call. The window stack holds plain pointers, so v_window_gone must
 * be called before a window is destroyed.
 */
#include "toolkit/menu/window_menu.h"

#include "toolkit/menu/vmenu_item.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <cstdio>
#include <string>

CWindowMenuAttachment CWindowMenuAttachment::sMain;

namespace {
std::vector<VWindow*> front_to_back;

bool is_document_window(VWindow* w) {
  CWindow* cw = w->platform_window();
  // Qt::Tool shares bits with other window types, so the masked type is compared whole; a bit test
  // would also catch ordinary windows.
  return cw != nullptr && cw->isVisible() && (cw->windowFlags() & Qt::WindowType_Mask) != Qt::Tool;
}
}  // namespace

// Also enters a new window. Erasing first keeps each window in the list once.
void v_window_to_front(VWindow* window) {
  front_to_back.erase(std::remove(front_to_back.begin(), front_to_back.end(), window), front_to_back.end());
  front_to_back.insert(front_to_back.begin(), window);
}

void v_window_gone(VWindow* window) {
  front_to_back.erase(std::remove(front_to_back.begin(), front_to_back.end(), window), front_to_back.end());
  auto& list = const_cast<std::vector<CWindowMenuAttachment::Node>&>(CWindowMenuAttachment::sMain.nodes());
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& n) { return n.window == window; }), list.end());
}

VWindow* v_front_document_window() {
  for (VWindow* w : front_to_back)
    if (is_document_window(w)) return w;
  return nullptr;
}

void CWindowMenuAttachment::SetupMenu(VMenuItem* window_menu) {
  std::fputs("Setup...\n", stderr);
  // An action already deleted along with its menu reads as null here, and deleting null does
  // nothing.
  for (QPointer<QAction>& a : added_) delete a.data();
  added_.clear();
  menu_ = window_menu != nullptr && window_menu->shown != nullptr ? window_menu->shown->menu() : nullptr;
  if (menu_.isNull()) return;
  std::vector<Node> kept, fresh;
  std::vector<VWindow*> seen;
  for (VWindow* w : front_to_back)
    if (is_document_window(w)) seen.push_back(w);
  for (const Node& n : list_)
    if (std::find(seen.begin(), seen.end(), n.window) != seen.end()) kept.push_back(n);
  for (VWindow* w : seen) {
    bool known = std::any_of(kept.begin(), kept.end(), [&](const Node& n) { return n.window == w; });
    // Known windows keep their places and new ones follow, backmost first. With A, B, C front to
    // back and an empty list, this gives C, B, A, which the menu shows as A, B, C; a later D
    // appears above A.
    if (!known) fresh.insert(fresh.begin(), Node{w, 0});
  }
  list_ = kept;
  list_.insert(list_.end(), fresh.begin(), fresh.end());
  int present = static_cast<int>(menu_->actions().size());
  QAction* first_of_section = nullptr;
  if (present > 0) {
    added_.push_back(menu_->addSeparator());
    // With 3 items present the separator is item 4, the section starts there, and the windows are
    // numbered from 5. In an empty menu they start at 1.
    section_start_ = present + 1;
  } else {
    section_start_ = 1;
  }
  VWindow* front = v_front_document_window();
  // Each node goes to the top of the section, so the list shows reversed.
  for (Node& n : list_) {
    auto* action = new QAction(n.window->platform_window()->windowTitle(), menu_);
    action->setCheckable(true);
    action->setChecked(n.window == front);
    VWindow* target = n.window;
    QObject::connect(action, &QAction::triggered, action, [target] {
      // The window may have gone since the menu was built, so the pointer is looked up before it
      // is used.
      if (std::find(front_to_back.begin(), front_to_back.end(), target) == front_to_back.end()) return;
      CWindow* cw = target->platform_window();
      if (cw == nullptr) return;
      cw->raise();
      cw->activateWindow();
      v_window_to_front(target);
    });
    // With a null position Qt appends, which puts the first action just after the separator.
    menu_->insertAction(first_of_section, action);
    first_of_section = action;
    added_.push_back(action);
  }
  int number = section_start_ + (present > 0 ? 1 : 0);
  // Numbered from the back of the list, because the last node stands topmost.
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) it->item_number = static_cast<std::int16_t>(number++);
}

VWindow* CWindowMenuAttachment::GetWindowByItemNum(int item_number) const {
  for (const Node& n : list_)
    if (n.item_number == item_number) return n.window;
  return nullptr;
}

// Gives the added windows in menu order, with "*" before the one that was in front at the last
// setup.
std::vector<std::string> CWindowMenuAttachment::shown_titles() const {
  std::vector<std::string> out;
  if (menu_.isNull()) return out;
  for (QAction* a : menu_->actions()) {
    if (a->isSeparator()) continue;
    if (std::find(added_.begin(), added_.end(), a) == added_.end()) continue;
    out.push_back((a->isChecked() ? "*" : "") + a->text().toStdString());
  }
  return out;
}
