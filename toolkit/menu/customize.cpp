// Building the shown form of a bar: the application's menus with the
// window's merged in or put in their places, then the clean-up.
#include "toolkit/menu/vmenu_bar.h"

namespace {

bool is_standard(std::int16_t type) { return type >= MIT_APPLICATION && type <= MIT_HELP; }

VMenuItem* new_separator(VMenuBar* owner) {
  auto* s = new VMenuItem(MIT_SEPARATOR, 0, nullptr, nullptr, 0, 0, 0, nullptr);
  s->owner = owner;
  return s;
}

// Puts item right after `after` in the list (first when after is null).
void insert_after(VMenuItem*& head, VMenuItem* after, VMenuItem* item) {
  if (after == nullptr) {
    item->next = head;
    head = item;
  } else {
    item->next = after->next;
    after->next = item;
  }
}

void free_one(VMenuItem* item) {
  item->next = nullptr;
  delete item;
}

// Items a person never sees and quits that are not last.
void place_commands(VMenuItem* menus, VMenuBar* owner) {
  for (VMenuItem* menu = menus; menu != nullptr; menu = menu->next) {
    VMenuItem** link = &menu->submenu;
    while (*link != nullptr) {
      VMenuItem* item = *link;
      if (item->type == MIT_REDO) {
        *link = item->next;
        free_one(item);
        continue;
      }
      if (item->type == MIT_QUIT && item->next != nullptr) {
        // The quit goes last, after a separator.
        *link = item->next;
        item->next = nullptr;
        VMenuItem* last = menu->submenu;
        while (last->next != nullptr) last = last->next;
        if (last->type != MIT_SEPARATOR) last->next = new_separator(owner), last = last->next;
        last->next = item;
        continue;
      }
      link = &item->next;
    }
  }
}

void clean_separators(VMenuItem*& menus) {
  VMenuItem** mlink = &menus;
  while (*mlink != nullptr) {
    VMenuItem* menu = *mlink;
    VMenuItem** link = &menu->submenu;
    while (*link != nullptr) {
      VMenuItem* item = *link;
      if (item->type == MIT_SEPARATOR && (item->next == nullptr || item->next->type == MIT_SEPARATOR)) {
        *link = item->next;
        free_one(item);
        continue;
      }
      link = &item->next;
    }
    if (menu->submenu == nullptr && menu->type != MIT_WINDOW) {
      *mlink = menu->next;
      free_one(menu);
      continue;
    }
    mlink = &menu->next;
  }
}

}  // namespace

void VCustomizedMenuBar::make_customized_menu(VMenuBar* source) {
  VMenuItem* work = nullptr;
  VMenuItem* window_list = nullptr;
  if (standalone) {
    if (source->items != nullptr) work = new VMenuItem(*source->items, this);
  } else {
    VMenuBar* app = get_menu_bar(0);
    if (app != nullptr && app->items != nullptr) {
      work = new VMenuItem(*app->items, this);
      add_flag_hierarchic(work, MIF_INHERITED);
    }
    if (source->items != nullptr) window_list = new VMenuItem(*source->items, this);
  }

  VMenuItem* remembered[7] = {};
  VMenuItem* anchor = nullptr;
  VMenuItem** link = &work;
  while (*link != nullptr) {
    VMenuItem* menu = *link;
    if (!standalone && (menu->flags & MIF_B_HIDE)) {
      *link = menu->next;
      free_one(menu);
      continue;
    }
    if (is_standard(menu->type)) remembered[menu->type] = menu;
    if (menu->type >= MIT_APPLICATION && menu->type <= MIT_VIEW) anchor = menu;
    else if (anchor == nullptr) anchor = menu;
    link = &menu->next;
  }

  while (window_list != nullptr) {
    VMenuItem* menu = window_list;
    window_list = menu->next;
    menu->next = nullptr;
    std::int16_t t = menu->type;
    if (t == MIT_APPLICATION || t == MIT_FILE) {
      if (remembered[t] != nullptr) {
        remembered[t]->merge(menu);
        free_one(menu);
        continue;
      }
      insert_after(work, t == MIT_FILE ? remembered[MIT_APPLICATION] : nullptr, menu);
      remembered[t] = menu;
      // A bar of the window's own menus alone: what follows goes after
      // these, in the order the window listed its menus.
      if (anchor == nullptr || anchor == remembered[MIT_APPLICATION]) anchor = menu;
    } else if (is_standard(t)) {
      VMenuItem* old = remembered[t];
      // Without one of its type it goes after the anchor, like any other.
      insert_after(work, old != nullptr ? old : anchor, menu);
      if (old != nullptr) {
        if (anchor == old) anchor = menu;
        VMenuItem::remove_from_list(old, work);
        free_one(old);
      } else if (anchor == nullptr || t <= MIT_VIEW) {
        anchor = menu;
      }
      remembered[t] = menu;
    } else {
      insert_after(work, anchor, menu);
      anchor = menu;
    }
  }

  if (remembered[MIT_APPLICATION] == nullptr) {
    auto* app_menu = new VMenuItem(MIT_APPLICATION, 0, nullptr, nullptr, 0, 0, 0, nullptr);
    app_menu->owner = this;
    insert_after(work, nullptr, app_menu);
    remembered[MIT_APPLICATION] = app_menu;
  }
  if (remembered[MIT_FILE] == nullptr) {
    auto* file_menu = new VMenuItem(MIT_FILE, 0, nullptr, nullptr, 0, 0, 0, nullptr);
    file_menu->owner = this;
    insert_after(work, remembered[MIT_APPLICATION], file_menu);
  }
  // This system keeps about, setup and quit in the menus the bar puts
  // them in; only a quit that is not last moves to the end of its menu.
  place_commands(work, this);
  clean_separators(work);
  items = work;
  if (items != nullptr) items->debug_print(0);
}
