// Showing a customised bar in a Qt menu bar: one QMenu per top-level menu,
// one QAction per item, Ctrl for the command key and an icon for the
// flag mark. What Qt cannot show is left out and reported.
#include "toolkit/menu/vmenu_bar.h"

#include "toolkit/pane/v_pane.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include <cstdio>
#include <string>

namespace {

// A null title becomes a null QString, which Qt shows as empty text.
QString shown_title(const l_char* title) { return title == nullptr ? QString() : v_shown_text(mac_string(title)); }

// Drawn on the first call and kept for the run. QPixmap needs the GUI application object, so the
// first call must come after that exists.
const QIcon& flag_icon() {
  static const QIcon icon = [] {
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::black);
    p.drawPolygon(QPolygon({QPoint(6, 1), QPoint(11, 6), QPoint(6, 11), QPoint(1, 6)}));
    return QIcon(pixmap);
  }();
  return icon;
}

// Printable ASCII only: other bytes have no key Qt can name.
bool shortcut_of(const VMenuItem* item, QKeySequence* out) {
  auto code = static_cast<unsigned char>(item->key);
  if (code <= 0x20 || code >= 0x7f) return false;
  // Qt's codes for letter keys are the capitals: 'c' (0x63) becomes 0x43, Qt::Key_C. Shift comes
  // from the modifier word alone, and MIM_CAPS plays no part.
  if (code >= 'a' && code <= 'z') code = static_cast<unsigned char>(code - 'a' + 'A');
  Qt::KeyboardModifiers mods;
  if (item->modifiers & MIM_SHIFT) mods |= Qt::ShiftModifier;
  if (item->modifiers & MIM_ALT) mods |= Qt::AltModifier;
  if (item->modifiers & MIM_META) mods |= Qt::MetaModifier;
  if (item->modifiers & MIM_CTRL) mods |= Qt::ControlModifier;
  *out = QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(code)));
  return true;
}

// Standard error gets each line; the returned report stops growing at 20.
void report(VMenuInstallReport& r, const std::string& line) {
  std::fprintf(stderr, "menu: %s\n", line.c_str());
  if (r.messages.size() < 20) r.messages.push_back(line);
}

// Calls itself for submenus, so the limit and the index start afresh in each menu. The index is
// 1-based and counts separators too.
void fill(VCustomizedMenuBar* bar, QMenu* menu, VMenuItem* list, VMenuInstallReport& r) {
  std::int16_t index = 0;
  for (VMenuItem* item = list; item != nullptr; item = item->next) {
    // With 1003 items the test first holds at the 1001st, when index is 1000, and rest becomes 3.
    // Submenus of the dropped items are not counted.
    if (index >= kMenuShownItemLimit) {
      int rest = 0;
      for (VMenuItem* i = item; i != nullptr; i = i->next) ++rest;
      r.dropped_items += rest;
      report(r, std::to_string(rest) + " items beyond " + std::to_string(kMenuShownItemLimit) + " not shown in \"" +
                    menu->title().toStdString() + "\"");
      return;
    }
    ++index;
    QAction* action;
    if (item->type == MIT_SEPARATOR || item->title == nullptr) {
      action = menu->addSeparator();
    } else {
      action = menu->addAction(shown_title(item->title));
      if (item->key != 0) {
        QKeySequence keys;
        if (shortcut_of(item, &keys)) {
          action->setShortcut(keys);
        } else {
          ++r.dropped_shortcuts;
          char code[8];
          std::snprintf(code, sizeof code, "0x%02x", static_cast<unsigned char>(item->key));
          report(r, "no shortcut for key " + std::string(code) + " of \"" + action->text().toStdString() + "\"");
        }
      }
      // The lambda holds plain pointers to the bar and the item, so both must outlive the action.
      // With the action as context, the connection ends when the action is deleted.
      QObject::connect(action, &QAction::triggered, action, [bar, item] { bar->menu_choosed(item); });
    }
    if (item->submenu != nullptr) {
      auto* sub = new QMenu(menu);
      fill(bar, sub, item->submenu, r);
      action->setMenu(sub);
    }
    // Both fields must be set before set_menu_flag_do: it returns at once without an action, and
    // skips the check mark and icon while the index is 0.
    item->shown = action;
    item->shown_index = index;
    ++r.shown_items;
    set_menu_flag_do(item);
  }
}

}  // namespace

// An inherited item is usable only with a handler: flags 0x4001 enable it when one is set and grey
// it otherwise, and 0x5001 greys it either way. With MIF_B_HIDE also set, the action's enabled
// state stays as it was.
void set_menu_flag_do(VMenuItem* item) {
  QAction* action = item->shown;
  if (action == nullptr) return;
  std::uint16_t f = item->flags;
  if (f & MIF_INHERITED) {
    if ((f & MIF_B_DISABLE) && !(f & MIF_B_HIDE)) action->setEnabled(false);
    else if (!(f & MIF_B_HIDE)) action->setEnabled((f & MIF_ENABLED) && item->handler != nullptr);
  } else {
    action->setEnabled((f & MIF_ENABLED) != 0);
  }
  // Index 0 marks a top-level menu, which like a separator takes no check mark or icon.
  if (action->isSeparator() || item->shown_index == 0) return;
  action->setCheckable((f & MIF_CHECKED) != 0);
  action->setChecked((f & MIF_CHECKED) != 0);
  // The check mark wins over the flag: 0x0004 gives the icon, 0x0006 does not.
  action->setIcon((f & (MIF_CHECKED | MIF_FLAGGED)) == MIF_FLAGGED ? flag_icon() : QIcon());
}

void set_menu_name_do(VMenuItem* item) {
  if (item->shown == nullptr) return;
  if (item->shown_index == 0) item->shown->setText(shown_title(item->title));
  else item->shown->setText(item->title == nullptr ? QStringLiteral("-") : shown_title(item->title));
}

// The bar remembers the target, and its destructor deletes it, so the target must be on the heap
// and not shared with another bar.
VMenuInstallReport VCustomizedMenuBar::install(QMenuBar* target) {
  VMenuInstallReport r;
  platform_bar_ = target;
  has_about = has_setup = false;
  for (VMenuItem* menu = items; menu != nullptr; menu = menu->next) {
    for (VMenuItem* i = menu->submenu; menu->type == MIT_APPLICATION && i != nullptr; i = i->next) {
      if (i->type == MIT_ABOUT) has_about = true;
      if (i->type == MIT_SETUP) has_setup = true;
    }
    if ((menu->flags & MIF_INHERITED) && (menu->flags & MIF_B_HIDE) && !(menu->flags & MIF_B_DISABLE)) continue;
    // addMenu does not take ownership of a QMenu, so the target is made its parent here and frees
    // it.
    auto* shown = new QMenu(shown_title(menu->title), target);
    fill(this, shown, menu->submenu, r);
    menu->shown = target->addMenu(shown);
    // A menu's own flags apply when they are set, not when it is shown.
    menu->shown_index = 0;
  }
  return r;
}
