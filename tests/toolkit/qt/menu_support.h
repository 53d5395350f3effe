// Small builders of menu trees and a flat description of what a Qt menu
// bar shows, for the menu tests.
#pragma once

#include "toolkit/menu/vmenu_bar.h"
#include "toolkit/window/vwindow.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace menu_test {

inline VMenuItem* item(std::int16_t type, const char* title, std::uint16_t flags = MIF_ENABLED, char key = 0,
                       std::uint16_t mods = 0, VMenuHandler handler = nullptr) {
  return new VMenuItem(type, flags, title, nullptr, mods, key, 0, handler);
}

inline VMenuItem* sep() { return item(MIT_SEPARATOR, nullptr, 0); }

inline VMenuItem* list(std::initializer_list<VMenuItem*> items) {
  VMenuItem* head = nullptr;
  for (VMenuItem* i : items) {
    if (head == nullptr) head = i;
    else head->append_to_list(i);
  }
  return head;
}

inline VMenuItem* menu(std::int16_t type, const char* title, std::initializer_list<VMenuItem*> items,
                       std::uint16_t flags = 0) {
  VMenuItem* m = item(type, title, flags);
  m->set_submenu(list(items));
  return m;
}

// One line per menu and per item: "Title" for a menu, then
// "  text e|d c|- shortcut" for each item, "  ---" for a separator, and
// "  text *" when a flag icon is shown.
inline std::string describe(QMenuBar* bar) {
  std::string out;
  for (QAction* m : bar->actions()) {
    out += m->text().toStdString() + (m->isEnabled() ? "" : " (d)") + "\n";
    if (m->menu() == nullptr) continue;
    for (QAction* a : m->menu()->actions()) {
      if (a->isSeparator()) {
        out += "  ---\n";
        continue;
      }
      out += "  " + a->text().toStdString() + (a->isEnabled() ? " e" : " d") + (a->isChecked() ? " c" : " -");
      if (!a->shortcut().isEmpty()) out += " " + a->shortcut().toString().toStdString();
      if (!a->icon().isNull()) out += " *";
      out += "\n";
    }
  }
  return out;
}

// A window of the category, titled, not shown.
inline VWindow* window_of_category(std::int32_t category, const char* title = "w") {
  VObjectStatus st;
  st.parent = VDisplay::main_display;
  std::vector<l_char> codes(title, title + std::strlen(title));
  codes.push_back(0);
  auto* w = static_cast<VWindow*>(
      VObject::create_tmp(&VWindow::internal_new, VT_WINDOW, &st, VSF_PARENT, nullptr, &category));
  VObjectStatus named;
  named.descriptor = codes.data();
  w->set_status(&named, VSF_DESC);
  return w;
}

}  // namespace menu_test
