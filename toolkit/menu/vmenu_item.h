// Menu items: one node of a menu tree. A top-level menu is an item whose
// submenu holds its items; every item knows the bar that owns it and,
// while it is shown, the action that shows it.
#pragma once

#include "runtime/lstring.h"
#include "toolkit/vstatus.h"

#include <cstdint>
#include <string>

class VMenuBar;
class QAction;
struct lc_writing_style;

// Item types.
enum : std::int16_t {
  MIT_OTHER = 0,
  MIT_APPLICATION = 1,
  MIT_FILE = 2,
  MIT_EDIT = 3,
  MIT_VIEW = 4,
  MIT_WINDOW = 5,
  MIT_HELP = 6,
  MIT_SETUP = 101,
  MIT_ABOUT = 102,
  MIT_CLOSE = 103,
  MIT_QUIT = 104,
  MIT_EDIT_START = 200,
  MIT_UNDO = 201,
  MIT_REDO = 202,
  MIT_CUT = 204,
  MIT_COPY = 208,
  MIT_PASTE = 216,
  MIT_CLEAR = 232,
  MIT_SEL_ALL = 264,
  MIT_SEPARATOR = -1,
};

// Item flags.
enum : std::uint16_t {
  MIF_ENABLED = 0x0001,
  MIF_CHECKED = 0x0002,
  MIF_FLAGGED = 0x0004,
  MIF_B_DISABLE = 0x1000,
  MIF_B_HIDE = 0x2000,
  MIF_INHERITED = 0x4000,
};

// Modifier word of an item's shortcut.
enum : std::uint16_t { MIM_SHIFT = 0x01, MIM_CAPS = 0x02, MIM_ALT = 0x04, MIM_CTRL = 0x08, MIM_META = 0x10 };

// The command number an item of a type gets; type 0 takes the next
// number of the run's own counter.
std::int32_t menu_command_of_type(std::int16_t type);
// The item type named in a menu description; unknown names are type 0.
std::int16_t menu_type_of_name(const std::string& name);

// Called with the window (or null), the item and nothing.
using VMenuHandler = VHandlerFunc;

class VMenuItem {
 public:
  VMenuItem(std::int16_t type, std::uint16_t flags, const char* title, lc_writing_style* style,
            std::uint16_t modifiers, char key, char key2, VMenuHandler handler);
  // The item alone: no submenu, no next, no owner.
  VMenuItem(VMenuItem& other);
  // The item and every item after it, each with its submenu, owned by the bar.
  VMenuItem(VMenuItem& other, VMenuBar* owner);
  ~VMenuItem();
  VMenuItem& operator=(const VMenuItem&) = delete;

  void set_submenu(VMenuItem* list);
  // 1-based place: 1 first, n before the item now at n (end when shorter), 0 at the end.
  void append(VMenuItem* item, int place);
  void append_to_list(VMenuItem* item);
  void remove(VMenuItem* item);
  static void remove_from_list(VMenuItem* item, VMenuItem*& head);
  void merge(VMenuItem* other);
  void set_title(const l_char* title);
  // The tree as lines of indent, "[flags]" and title.
  std::string debug_text(int indent) const;
  void debug_print(int indent) const;

  std::int32_t command = 0;
  std::int16_t type = 0;
  std::uint16_t flags = 0;
  l_char* title = nullptr;
  lc_writing_style* style = nullptr;
  std::uint16_t modifiers = 0;
  char key = 0;
  char key2 = 0;
  VMenuHandler handler = nullptr;
  VMenuItem* submenu = nullptr;
  VMenuItem* next = nullptr;
  VMenuBar* owner = nullptr;
  QAction* shown = nullptr;
  std::int16_t shown_index = 0;

  static long cnt;
  static std::int32_t next_id;

 private:
  void copy_fields(const VMenuItem& other);
};

// Equal zero-terminated internal strings (both present).
bool menu_titles_equal(const l_char* a, const l_char* b);
l_char* menu_title_copy(const l_char* title);
