/*
 * Keeps the numbered source bars in a linked list and turns them into customised bars that answer
 * to command numbers. A customised bar copies and merges its source's items first, then hashes
 * them by command; the setters look an item up there, change it and pass the change to its Qt
 * action. A choice is offered to the focused editable object first and otherwise queued as a
 * callback. The namespace state tells which bar is current and which serves when there is no
 * window. A bar must be installed before it is switched to if its Window menu is to list windows.
 */
#include "toolkit/menu/vmenu_bar.h"

#include "toolkit/menu/window_menu.h"
#include "toolkit/v_queue.h"
#include "toolkit/window/vwindow.h"

#include <QMenuBar>

VMenuBar* VMenuBar::v_menu_bars = nullptr;

// The nodes point at items they do not own. The table is filled just once, so an item freed or
// renumbered afterwards would leave a wrong entry.
VMenuItemHash::VMenuItemHash(VMenuItem* list) {
  // Depth first: an item, its submenu, then the next item; an explicit
  // stack keeps deep or long trees off the call stack.
  std::vector<VMenuItem*> pending;
  if (list != nullptr) pending.push_back(list);
  while (!pending.empty()) {
    VMenuItem* item = pending.back();
    pending.pop_back();
    add(item);
    if (item->next != nullptr) pending.push_back(item->next);
    if (item->submenu != nullptr) pending.push_back(item->submenu);
  }
}

VMenuItemHash::~VMenuItemHash() {
  for (Node*& head : buckets_) {
    while (head != nullptr) {
      Node* n = head->next;
      delete head;
      head = n;
    }
  }
}

// The whole number is compared because buckets are shared: 1 and 129 both fall in bucket 1, and
// separators, numbered -1, in bucket 127.
VMenuItem* VMenuItemHash::search(std::int32_t command) const {
  for (Node* n = buckets_[bucket_of(command)]; n != nullptr; n = n->next)
    if (n->item->command == command) return n->item;
  return nullptr;
}

// Takes ownership of the items. The bar goes to the head of the list, so a newer bar hides an
// older one with the same number.
VMenuBar::VMenuBar(VMenuItem* bar_items, std::int32_t bar_number, bool bar_standalone)
    : next_bar(v_menu_bars), items(bar_items), number(bar_number), standalone(bar_standalone) {
  v_menu_bars = this;
  // Items know their bar.
  std::vector<VMenuItem*> pending;
  if (items != nullptr) pending.push_back(items);
  while (!pending.empty()) {
    VMenuItem* item = pending.back();
    pending.pop_back();
    item->owner = this;
    if (item->next != nullptr) pending.push_back(item->next);
    if (item->submenu != nullptr) pending.push_back(item->submenu);
  }
  // Must come last: init looks bar 0 up in the list and copies its items.
  if (number == 0) init();
}

// Deleting the first item frees the whole list. A customised bar was never linked in, so for it
// the loop finds nothing.
VMenuBar::~VMenuBar() {
  delete items;
  for (VMenuBar** link = &v_menu_bars; *link != nullptr; link = &(*link)->next_bar) {
    if (*link == this) {
      *link = next_bar;
      break;
    }
  }
}

VMenuBar* VMenuBar::get_menu_bar(std::int32_t bar_number) {
  for (VMenuBar* b = v_menu_bars; b != nullptr; b = b->next_bar)
    if (b->number == bar_number) return b;
  return nullptr;
}

// The way back from the commands menu_command_of_type gives to undo, cut, copy, paste, clear and
// select all. Other numbers, 28 for redo among them, give 0, which is MIT_OTHER.
std::int16_t VMenuBar::edit_id_2_item_type(std::int32_t command) {
  switch (command) {
    case 11: return MIT_UNDO;
    case 12: return MIT_CUT;
    case 13: return MIT_COPY;
    case 14: return MIT_PASTE;
    case 15: return MIT_CLEAR;
    case 16: return MIT_SEL_ALL;
    default: return 0;
  }
}

void VMenuBar::init() {
  using namespace VCustomizedMenuBarImp;
  // Windows made earlier keep their bars; the old application bar goes.
  VCustomizedMenuBar* old = menu_no_window;
  menu_no_window = VCustomizedMenuBar::create(0, nullptr);
  // The switch comes before the delete, so that the current bar is already the new one when the
  // old bar's destructor clears pointers to itself.
  if (currentCustomizedMenuBar == old || currentCustomizedMenuBar == nullptr) switch_to_menu(menu_no_window);
  delete old;
}

// Covers the item given, those after it and their submenus. Bits are added, not replaced.
void VCustomizedMenuBar::add_flag_hierarchic(VMenuItem* list, std::uint16_t bits) {
  std::vector<VMenuItem*> pending;
  if (list != nullptr) pending.push_back(list);
  while (!pending.empty()) {
    VMenuItem* item = pending.back();
    pending.pop_back();
    item->flags |= bits;
    if (item->next != nullptr) pending.push_back(item->next);
    if (item->submenu != nullptr) pending.push_back(item->submenu);
  }
}

VCustomizedMenuBar* VCustomizedMenuBar::create(std::int32_t bar_number, VWindow* for_window) {
  VMenuBar* source = get_menu_bar(bar_number);
  return source == nullptr ? nullptr : new VCustomizedMenuBar(source, for_window);
}

// Unlisted keeps get_menu_bar from returning this bar, though it bears its source's number. The
// hash must wait for the merged tree, since building that frees items.
VCustomizedMenuBar::VCustomizedMenuBar(VMenuBar* source, VWindow* for_window)
    : VMenuBar(Unlisted{}, source->number, source->standalone), window(for_window) {
  make_customized_menu(source);
  hash_ = new VMenuItemHash(items);
}

VCustomizedMenuBar::~VCustomizedMenuBar() {
  using namespace VCustomizedMenuBarImp;
  if (currentCustomizedMenuBar == this) currentCustomizedMenuBar = nullptr;
  if (menu_no_window == this) menu_no_window = nullptr;
  delete hash_;
  // Its actions point at this bar's items.
  delete platform_bar_.data();
  delete items;
  // The base destructor deletes items as well; null keeps it from freeing them twice.
  items = nullptr;
}

bool VCustomizedMenuBar::set_menu_func(std::int32_t command, VMenuHandler h) {
  VMenuItem* item = find(command);
  if (item == nullptr) return false;
  item->handler = h;
  set_menu_flag_do(item);  // enabled state of an inherited item depends on it
  return true;
}

bool VCustomizedMenuBar::set_menu_name(std::int32_t command, const l_char* text) {
  VMenuItem* item = find(command);
  if (item == nullptr) return false;
  item->set_title(text);
  set_menu_name_do(item);
  return true;
}

// The whole word is replaced, MIF_INHERITED included. To change one bit, read the flags with
// get_menu_flag first.
bool VCustomizedMenuBar::set_menu_flag(std::int32_t command, std::uint16_t new_flags) {
  VMenuItem* item = find(command);
  if (item == nullptr) return false;
  item->flags = new_flags;
  set_menu_flag_do(item);
  return true;
}

bool VCustomizedMenuBar::get_menu_flag(std::int32_t command, std::uint16_t* out) const {
  VMenuItem* item = find(command);
  if (item == nullptr) return false;
  *out = item->flags;
  return true;
}

// True means the choice was taken by the focused object or queued, not that a handler has run.
// Items of type MIT_OTHER skip the focused object and go straight to their handler.
bool VCustomizedMenuBar::menu_choosed(VMenuItem* item) {
  if (item == nullptr) return false;
  VEditable* focused = VEditable::focused_object;
  if (focused != nullptr && item->type != MIT_OTHER && item->type != MIT_SEPARATOR &&
      focused->obey_command(item->type) != 0)
    return true;
  if (item->handler == nullptr) return false;
  // The application's choices go to the display's worker: the queue
  // needs an object to key them by.
  VObject* target = window != nullptr ? static_cast<VObject*>(window) : VDisplay::main_display;
  if (target == nullptr) return false;
  // Never run here: on the window's worker, after what it has queued.
  vq_insert_callback(target, item->handler, item, nullptr, 0);
  return true;
}

namespace VCustomizedMenuBarImp {
VCustomizedMenuBar* currentCustomizedMenuBar = nullptr;
VCustomizedMenuBar* menu_no_window = nullptr;

// Still leaves the current bar null when there is no application bar either.
void switch_to_menu(VCustomizedMenuBar* bar) {
  currentCustomizedMenuBar = bar != nullptr ? bar : menu_no_window;
  // Each window shows its own bar, built when the window got it; what a
  // switch changes is the state and the Window menu of the shown bar.
  VMenuItem* window_menu = nullptr;
  if (currentCustomizedMenuBar != nullptr)
    for (VMenuItem* m = currentCustomizedMenuBar->items; m != nullptr && window_menu == nullptr; m = m->next)
      if (m->type == MIT_WINDOW) window_menu = m;
  // Called even with null, which makes the attachment take its entries out of the menu it filled
  // before.
  CWindowMenuAttachment::sMain.SetupMenu(window_menu);
}
}  // namespace VCustomizedMenuBarImp

namespace {
// A command the bar lacks gives a null item, which menu_choosed turns down.
void choose_shown(std::int32_t command) {
  VCustomizedMenuBar* bar = VCustomizedMenuBarImp::currentCustomizedMenuBar;
  if (bar != nullptr) bar->menu_choosed(bar->find(command));
}
}  // namespace

void v_setup_menu_choosed() { choose_shown(27); }
void v_about_menu_choosed() { choose_shown(1); }
