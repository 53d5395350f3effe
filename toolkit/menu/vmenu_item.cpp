/*
 * Builds, copies, edits and merges trees of menu items. An item owns its title, its submenu and
 * the items after it, so deleting the head of a list frees everything below and behind it, and an
 * item must be unlinked before it is deleted alone. Merging copies from the other menu and leaves
 * that one whole for its caller to free. Command numbers come from the type, or from a falling
 * counter for items without a fixed one.
 */
#include "toolkit/menu/vmenu_item.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/charcode/convert_core.h"
#include "runtime/memory/d_alloc.h"

#include <cstdio>
#include <cstring>
#include <map>

// Live items: each constructor adds one and the destructor takes one off.
long VMenuItem::cnt = 0;
// Starts far below -1, the separators' number, and counts down (-1000, -1001, ...), so drawn
// numbers do not meet the fixed ones.
std::int32_t VMenuItem::next_id = -1000;

std::int32_t menu_command_of_type(std::int16_t type) {
  switch (type) {
    case MIT_APPLICATION: case MIT_FILE: case MIT_EDIT: case MIT_VIEW: case MIT_WINDOW: case MIT_HELP:
      return type;
    case MIT_SETUP: return 27;
    // The application menu has command 1 too. An about item inside it is entered in the hash after
    // the menu, so a search for 1 finds the about item.
    case MIT_ABOUT: return 1;
    case MIT_CLOSE: return 4;
    case MIT_QUIT: return 10;
    case MIT_EDIT_START: return 200;
    case MIT_UNDO: return 11;
    case MIT_REDO: return 28;
    case MIT_CUT: return 12;
    case MIT_COPY: return 13;
    case MIT_PASTE: return 14;
    case MIT_CLEAR: return 15;
    case MIT_SEL_ALL: return 16;
    case MIT_SEPARATOR: return -1;
    default: return VMenuItem::next_id--;
  }
}

// Names must match exactly, capitals included. Some types have two names: APP_END and QUIT both
// give MIT_QUIT.
std::int16_t menu_type_of_name(const std::string& name) {
  static const std::map<std::string, std::int16_t> names = {
      {"APPLICATION", MIT_APPLICATION}, {"FILE", MIT_FILE}, {"EDIT", MIT_EDIT}, {"VIEW", MIT_VIEW},
      {"WINDOW", MIT_WINDOW}, {"HELP", MIT_HELP}, {"APP_START", MIT_SETUP}, {"SETUP", MIT_SETUP},
      {"ABOUT", MIT_ABOUT}, {"CLOSE", MIT_CLOSE}, {"QUIT", MIT_QUIT}, {"APP_END", MIT_QUIT},
      {"EDIT_START", MIT_EDIT_START}, {"UNDO", MIT_UNDO}, {"REDO", MIT_REDO}, {"CUT", MIT_CUT},
      {"COPY", MIT_COPY}, {"PASTE", MIT_PASTE}, {"CLEAR", MIT_CLEAR}, {"SEL_ALL", MIT_SEL_ALL},
      {"EDIT_END", MIT_SEL_ALL}, {"SEPARATOR", MIT_SEPARATOR}};
  auto it = names.find(name);
  if (it == names.end()) return MIT_OTHER;
  return it->second;
}

// Two null titles do not count as equal, so untitled items are not matched by title. For "ab" and
// "abc" the loop stops at the end of the first, and 0 against 'c' gives false.
bool menu_titles_equal(const l_char* a, const l_char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != 0 && *a == *b; ++a, ++b) {}
  return *a == *b;
}

// The copy includes the terminating zero and must be freed with delete[].
l_char* menu_title_copy(const l_char* title) {
  if (title == nullptr) return nullptr;
  std::size_t n = 0;
  while (title[n] != 0) ++n;
  auto* copy = new l_char[n + 1];
  std::memcpy(copy, title, (n + 1) * sizeof(l_char));
  return copy;
}

VMenuItem::VMenuItem(std::int16_t item_type, std::uint16_t item_flags, const char* text, lc_writing_style* item_style,
                     std::uint16_t item_modifiers, char item_key, char item_key2, VMenuHandler item_handler)
    : command(menu_command_of_type(item_type)), type(item_type), flags(item_flags), style(item_style),
      modifiers(item_modifiers), key(item_key), key2(item_key2), handler(item_handler) {
  ++cnt;
  if (text != nullptr) {
    // Byte titles are in the system's standard code set, as every byte
    // text of the toolkit.
    const code_manager* cm = std_cm != nullptr ? std_cm : &sjis_cm;
    std::size_t n = 0;
    l_char* codes =
        decode_to_block(cm, reinterpret_cast<const unsigned char*>(text), std::strlen(text), &n, __FILE__, __LINE__);
    // The decoded block belongs to another allocator and has no terminator counted in n, so the
    // text moves to an array the destructor can delete[].
    title = new l_char[n + 1];
    if (n > 0) std::memcpy(title, codes, n * sizeof(l_char));
    title[n] = 0;
    d_f_ree(codes);
  }
}

// For constructors only: it overwrites title without freeing it. The command is copied, not drawn
// anew, so a copy answers to the same number. Links, owner and shown action keep their defaults.
void VMenuItem::copy_fields(const VMenuItem& other) {
  command = other.command;
  type = other.type;
  flags = other.flags;
  title = menu_title_copy(other.title);
  style = other.style;
  modifiers = other.modifiers;
  key = other.key;
  key2 = other.key2;
  handler = other.handler;
}

VMenuItem::VMenuItem(VMenuItem& other) {
  ++cnt;
  copy_fields(other);
}

// Calls nest only as deep as the submenus do.
VMenuItem::VMenuItem(VMenuItem& other, VMenuBar* bar) {
  ++cnt;
  copy_fields(other);
  owner = bar;
  if (other.submenu != nullptr) submenu = new VMenuItem(*other.submenu, bar);
  // The rest of the list iteratively, so that long lists do not nest calls.
  VMenuItem* tail = this;
  for (VMenuItem* o = other.next; o != nullptr; o = o->next) {
    auto* copy = new VMenuItem(*o);
    copy->owner = bar;
    if (o->submenu != nullptr) copy->submenu = new VMenuItem(*o->submenu, bar);
    tail->next = copy;
    tail = copy;
  }
}

VMenuItem::~VMenuItem() {
  --cnt;
  delete[] title;
  delete submenu;
  VMenuItem* rest = next;
  while (rest != nullptr) {
    VMenuItem* after = rest->next;
    // Cut off first, so that the nested destructor finds no list of its own to free.
    rest->next = nullptr;
    delete rest;
    rest = after;
  }
}

// Takes ownership of the list, which must not be part of the submenu being replaced.
void VMenuItem::set_submenu(VMenuItem* list) {
  delete submenu;
  submenu = list;
}

// Links in a single item; whatever followed it is cut off, so a caller walking a list must save
// next beforehand.
void VMenuItem::append(VMenuItem* item, int place) {
  item->next = nullptr;
  if (submenu == nullptr || place == 1) {
    item->next = submenu;
    submenu = item;
    return;
  }
  VMenuItem* before = submenu;
  // Place 3 in A, B, C: before steps once to B, and the item lands between B and C. Place 2 takes
  // no step, and place 0 walks to the last item.
  for (int i = 2; (place == 0 || i < place) && before->next != nullptr; ++i) before = before->next;
  item->next = before->next;
  before->next = item;
}

void VMenuItem::append_to_list(VMenuItem* item) {
  VMenuItem* last = this;
  while (last->next != nullptr) last = last->next;
  last->next = item;
  item->next = nullptr;
}

// Unlinks without freeing, so the caller owns the item afterwards. Working on the link itself lets
// the head be removed like any other; an item not in the list changes nothing.
void VMenuItem::remove_from_list(VMenuItem* item, VMenuItem*& head) {
  for (VMenuItem** link = &head; *link != nullptr; link = &(*link)->next) {
    if (*link != item) continue;
    *link = item->next;
    item->next = nullptr;
    return;
  }
}

void VMenuItem::remove(VMenuItem* item) { remove_from_list(item, submenu); }

// The old title is freed before the new one is read, so text must not point into it.
void VMenuItem::set_title(const l_char* text) {
  delete[] title;
  title = menu_title_copy(text);
}

// Updates items that match and appends copies of the rest. Items already appended can be matched
// too, so a later item with the same title updates the earlier copy.
void VMenuItem::merge(VMenuItem* other) {
  auto* separator = new VMenuItem(MIT_SEPARATOR, 0, nullptr, nullptr, 0, 0, 0, nullptr);
  separator->owner = owner;
  // Divides the old items from those appended. If nothing follows it in a top-level menu,
  // clean_separators removes it.
  append(separator, 0);
  for (VMenuItem* o = other->submenu; o != nullptr; o = o->next) {
    if (o->type == MIT_SEPARATOR) {
      auto* copy = new VMenuItem(*o);
      copy->owner = owner;
      append(copy, 0);
      continue;
    }
    VMenuItem* match = nullptr;
    bool by_title = false;
    // Stops at the first item that matches by title or by command, so an earlier command match
    // wins over a later title match.
    for (VMenuItem* mine = submenu; mine != nullptr && match == nullptr; mine = mine->next) {
      if (mine->type == MIT_SEPARATOR) continue;
      if (menu_titles_equal(mine->title, o->title)) {
        match = mine;
        by_title = true;
      } else if (mine->command == o->command) {
        match = mine;
      }
    }
    if (match == nullptr) {
      auto* copy = new VMenuItem(*o);
      copy->owner = o->owner;
      if (o->submenu != nullptr) copy->submenu = new VMenuItem(*o->submenu, o->owner);
      append(copy, 0);
      continue;
    }
    if (o->submenu != nullptr) {
      if (match->submenu != nullptr) match->merge(o);
      else match->submenu = new VMenuItem(*o->submenu, match->owner);
    }
    if (!by_title) match->set_title(o->title);
    // The match keeps its command and type but takes these fields whole. An inherited item thus
    // loses MIF_INHERITED unless the other has it, and is then enabled by MIF_ENABLED alone.
    match->flags = o->flags;
    match->modifiers = o->modifiers;
    match->key = o->key;
    match->key2 = o->key2;
    match->handler = o->handler;
  }
}

namespace {
std::size_t title_length(const l_char* t) {
  std::size_t n = 0;
  if (t != nullptr) while (t[n] != 0) ++n;
  return n;
}
}  // namespace

// A submenu is indented by its parent's title length: under "File" at indent 0 its lines begin
// with four spaces. Characters beyond ASCII print as '?'.
std::string VMenuItem::debug_text(int indent) const {
  std::string out;
  for (const VMenuItem* item = this; item != nullptr; item = item->next) {
    char flag_text[16];
    std::snprintf(flag_text, sizeof flag_text, "[%x]", item->flags);
    out.append(static_cast<std::size_t>(indent), ' ');
    out += flag_text;
    if (item->title == nullptr) out += '-';
    else for (const l_char* c = item->title; *c != 0; ++c) out += *c < 0x80 ? static_cast<char>(*c) : '?';
    out += '\n';
    if (item->submenu != nullptr)
      out += item->submenu->debug_text(indent + static_cast<int>(title_length(item->title)));
  }
  return out;
}

void VMenuItem::debug_print(int indent) const {
  // A diagnostic: standard error, never the program's output.
  std::fputs(debug_text(indent).c_str(), stderr);
}
