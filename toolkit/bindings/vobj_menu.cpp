// Menus from QN: VMenuBar turns a description into a numbered bar, and
// SetMenuFlag, SetMenuName and SetMenuFunc change the items of a window's
// bar. Chosen items run QN functions found by (command, window): a
// window's own function first, else the description's.
#include "toolkit/bindings/vobj_env.h"

#include "builtins/registry/support.h"
#include "runtime/style/style.h"
#include "toolkit/menu/vmenu_bar.h"
#include "toolkit/menu/vmenu_item.h"
#include "toolkit/window/vwindow.h"

#include <string>
#include <vector>

namespace {

// Turns list descriptions into trees of menu items and routes chosen items to script functions.
// sexp2menus and sexp_2_menu_item call each other to build the levels, and an item with a handler
// registers the function's name under its command number in the bucket table. When such an item is
// chosen, vobj_menu_choosed finds the window through the item's owning bar and looks the name up
// again. SetMenuFunc adds and removes entries of a single window in the same table, and these take
// precedence over the description's.
struct menu_entry {
  std::int32_t command;
  std::vector<l_char> name;
  VWindow* window;  // null: the description's, for every window
};

// 128 buckets by the command's low bits; new entries at the head. The
// table changes only on the event-loop thread between switches.
std::vector<menu_entry> buckets[128];

std::vector<menu_entry>& bucket(std::int32_t command) {
  // The unsigned cast keeps the index in 0 to 127 for negative commands too. Commands 5 and 133
  // both land in bucket 5, so users of a bucket must still compare the command.
  return buckets[static_cast<std::uint32_t>(command) & 0x7f];
}

struct type_name {
  const char* name;
  std::int16_t type;
};
// APP_START, APP_END and EDIT_END are second names for the types of SETUP, QUIT and SEL_ALL.
constexpr type_name kTypes[] = {
    {"OTHER", MIT_OTHER},     {"APPLICATION", MIT_APPLICATION}, {"FILE", MIT_FILE},   {"EDIT", MIT_EDIT},
    {"VIEW", MIT_VIEW},       {"WINDOW", MIT_WINDOW},           {"HELP", MIT_HELP},   {"APP_START", MIT_SETUP},
    {"SETUP", MIT_SETUP},     {"ABOUT", MIT_ABOUT},             {"CLOSE", MIT_CLOSE}, {"QUIT", MIT_QUIT},
    {"APP_END", MIT_QUIT},    {"EDIT_START", MIT_EDIT_START},   {"UNDO", MIT_UNDO},   {"REDO", MIT_REDO},
    {"CUT", MIT_CUT},         {"COPY", MIT_COPY},               {"PASTE", MIT_PASTE}, {"CLEAR", MIT_CLEAR},
    {"SEL_ALL", MIT_SEL_ALL}, {"EDIT_END", MIT_SEL_ALL},        {"SEPARATOR", MIT_SEPARATOR},
};

// Matching is exact, case included. An unknown name is not an error but becomes MIT_OTHER.
std::int16_t str_2_vmt(const std::string& name) {
  for (const type_name& t : kTypes)
    if (name == t.name) return t.type;
  return MIT_OTHER;
}

// Gives the bit of one flag name, or -1 for an unknown one, which makes str_2_vmf fail as a whole.
std::int32_t str_2_vmf_sub(const std::string& name) {
  if (name == "ENABLED") return MIF_ENABLED;
  if (name == "CHECKED") return MIF_CHECKED;
  if (name == "FLAGGED") return MIF_FLAGGED;
  if (name == "B_DISABLE") return MIF_B_DISABLE;
  if (name == "B_HIDE") return MIF_B_HIDE;
  return -1;
}

// The result ends in a 0 even for a null name, so an empty name has size 1. vobj_menu_choosed
// relies on this when it treats sizes up to 1 as no name.
std::vector<l_char> copy_name(const l_char* name) {
  std::vector<l_char> v;
  for (const l_char* c = name; c != nullptr && *c != 0; ++c) v.push_back(*c);
  v.push_back(0);
  return v;
}

qn_sexp* menu_type_error(qn_sexp* form, const char* name) { return vobj_type_error(form, name); }

// One character after conversion to byte text, or nil (0); false for
// anything else.
bool read_key(qn_sexp* value, char* key) {
  *key = 0;
  if (get_type(value) == SEXP_NULL) return true;
  if (get_type(value) != SEXP_STRING) return false;
  const char* bytes = n_string(std_cm, as_string(value)->text);
  // Exactly one byte must come out, so a character that converts to several bytes is refused, as
  // is an empty string.
  if (bytes == nullptr || bytes[0] == 0 || bytes[1] != 0) return false;
  *key = bytes[0];
  return true;
}

bool nil_or_string(qn_sexp* v) { return get_type(v) == SEXP_NULL || get_type(v) == SEXP_STRING; }

VMenuItem* sexp2menus(qnisp_env* env, qn_sexp* list, int depth);

// One item; null when its description does not fit.
VMenuItem* sexp_2_menu_item(qnisp_env* env, qn_sexp* d, int depth) {
  // The ten elements are type, flags, name, style, modifier, two keys, handler function, variable
  // for the command number, and submenu. Further elements are accepted and ignored.
  if (get_type(d) != SEXP_PAIR || list_length(d) < 10) return nullptr;
  qn_sexp* e[10];
  for (int i = 0; i < 10; ++i) e[i] = get_el(d, i);
  if (get_type(e[0]) != SEXP_STRING || get_type(e[1]) != SEXP_STRING || get_type(e[2]) != SEXP_STRING) return nullptr;
  for (int i : {3, 4, 7, 8})
    if (!nil_or_string(e[i])) return nullptr;
  std::int32_t flags = str_2_vmf(as_string(e[1])->text);
  // A flags text that does not parse is refused: taken as the flag word
  // it would set every flag.
  if (flags < 0) return nullptr;
  char key = 0;
  char key2 = 0;
  if (!read_key(e[5], &key) || !read_key(e[6], &key2)) return nullptr;
  lc_writing_style* style = get_type(e[3]) == SEXP_STRING ? get_ws(as_string(e[3])->text) : nullptr;
  std::uint16_t modifiers = get_type(e[4]) == SEXP_STRING ? static_cast<std::uint16_t>(v_modkey_by_name(as_string(e[4])->text)) : 0;
  VMenuItem* sub = nullptr;
  // The submenu is built before the item itself, so a bad submenu can be refused while there is no
  // item to free yet.
  if (get_type(e[9]) != SEXP_NULL) {
    sub = sexp2menus(env, e[9], depth + 1);
    if (sub == nullptr) return nullptr;
  }
  bool has_handler = get_type(e[7]) == SEXP_STRING;
  auto* item = new VMenuItem(str_2_vmt(vobj_bytes(as_string(e[0])->text)), static_cast<std::uint16_t>(flags),
                             n_string(std_cm, as_string(e[2])->text), style, modifiers, key, key2,
                             has_handler ? &vobj_menu_choosed : nullptr);
  if (sub != nullptr) item->set_submenu(sub);
  // The command number is read from the finished item, so the handler entry and the variable come
  // after construction. The variable is how a script can later name this item to SetMenuFlag and
  // its relatives.
  if (has_handler) vobj_add_menu_entry(item->command, nullptr, as_string(e[7])->text);
  if (get_type(e[8]) == SEXP_STRING) set_env(env, as_string(e[8])->text, get_integer(item->command, nullptr));
  return item;
}

// Submenus deeper than this are refused: a description is script data.
constexpr int kMenuMaxDepth = 32;

// Builds one level, linked through next in the order of the description. The bar itself is depth
// 0, so depths 0 to 32 are accepted and 33 is refused.
VMenuItem* sexp2menus(qnisp_env* env, qn_sexp* list, int depth) {
  if (depth > kMenuMaxDepth || get_type(list) != SEXP_PAIR) return nullptr;
  VMenuItem* head = nullptr;
  VMenuItem* tail = nullptr;
  for (qn_sexp* l = list; get_type(l) == SEXP_PAIR; l = as_pair(l)->cdr) {
    VMenuItem* item = sexp_2_menu_item(env, as_pair(l)->car, depth);
    // One bad item fails the whole list, and through the recursion the whole description. If it is
    // the first item, head is still null and deleting it does nothing.
    if (item == nullptr) {
      delete head;
      return nullptr;
    }
    if (tail == nullptr) head = item;
    else tail->next = item;
    tail = item;
  }
  return head;
}

}  // namespace

// Combines comma-separated names into a flag word. It returns -2 for null text, -1 for an unknown,
// empty or overlong name, and 0 for empty text. Blanks are skipped before a name but not after it:
// "ENABLED, CHECKED" sets both bits, while "ENABLED ,CHECKED" and "ENABLED," give -1.
std::int32_t str_2_vmf(const l_char* text) {
  if (text == nullptr) return -2;
  std::int32_t flags = 0;
  const l_char* c = text;
  if (*c == 0) return 0;
  while (true) {
    while (*c == ' ') ++c;
    // Codes outside ASCII are stored as '?', which is in no flag name, so they fail the lookup
    // instead of being cut down to some valid letter.
    std::string name;
    while (*c != 0 && *c != ',') name.push_back(*c > 0 && *c < 128 ? static_cast<char>(*c++) : (++c, '?'));
    if (name.empty() || name.size() > 31) return -1;
    std::int32_t bit = str_2_vmf_sub(name);
    if (bit < 0) return -1;
    flags |= bit;
    if (*c == 0) return flags;
    ++c;
  }
}

void vobj_add_menu_entry(std::int32_t command, VWindow* window, const l_char* name) {
  // Removing first keeps at most one entry for a pair of command and window, which is why the
  // removal can stop at its first match.
  vobj_remove_menu_entry(command, window);
  auto& b = bucket(command);
  b.insert(b.begin(), menu_entry{command, copy_name(name), window});
}

bool vobj_remove_menu_entry(std::int32_t command, VWindow* window) {
  auto& b = bucket(command);
  for (auto it = b.begin(); it != b.end(); ++it)
    if (it->command == command && it->window == window) {
      b.erase(it);
      return true;
    }
  return false;
}

std::vector<l_char> vobj_search_menu_entry(std::int32_t command, VWindow* window) {
  const menu_entry* general = nullptr;
  for (const menu_entry& e : bucket(command)) {
    if (e.command != command) continue;
    // The window's own entry wins at once. A general one is only remembered, because the window's
    // entry may stand later in the bucket.
    if (e.window == window && window != nullptr) return e.name;
    if (e.window == nullptr && general == nullptr) general = &e;
  }
  return general != nullptr ? general->name : std::vector<l_char>{};
}

void vobj_menu_choosed(VObject*, void* data, void*) {
  auto* item = static_cast<VMenuItem*>(data);
  if (item == nullptr) return;
  // The cast gives null when the owner is null or not a customized bar; the search can then find
  // only the description's entry.
  auto* bar = dynamic_cast<VCustomizedMenuBar*>(item->owner);
  VWindow* window = bar != nullptr ? bar->window : nullptr;
  // This is a copy of the text, so the called function may change or remove this very entry with
  // SetMenuFunc while the name is in use.
  std::vector<l_char> name = vobj_search_menu_entry(item->command, window);
  if (name.size() <= 1) return;
  vobj_callback_glue(window, name.data(), nullptr);
}

QN_NATIVE(vobj_VMenuBar) {
  qn_sexp* number = item(form, 1);
  qn_sexp* standalone = item(form, 2);
  qn_sexp* description = item(form, 3);
  if (get_type(number) != SEXP_INTEGER || get_type(standalone) != SEXP_INTEGER || get_type(description) != SEXP_PAIR)
    return menu_type_error(form, "VMenuBar");
  VMenuItem* items = sexp2menus(env, description, 0);
  if (items == nullptr) return menu_type_error(form, "VMenuBar");
  new VMenuBar(items, static_cast<std::int32_t>(as_integer(number)->value), as_integer(standalone)->value != 0);
  return nullptr;
}

// SetMenuFlag, SetMenuName and SetMenuFunc, told apart by the head.
QN_NATIVE(vobj_SetMenuStatus) {
  std::string head = vobj_bytes(symbol_name(item(form, 0)));
  qn_sexp* id = item(form, 1);
  qn_sexp* command = item(form, 2);
  qn_sexp* value = item(form, 3);
  VObject* obj = get_type(id) == SEXP_INTEGER ? vobj_live(as_integer(id)->value) : nullptr;
  if (obj == nullptr) return vobj_error_code(VERR_NOT_FOUND, form);
  auto* window = dynamic_cast<VWindow*>(obj);
  if (window == nullptr || window->menu_bar() == nullptr)
    return error_at(form, kErrVobjToolkit, "SetMenuFlag", str_value("object type missmatch"));
  if (get_type(command) != SEXP_INTEGER || !nil_or_string(value)) return menu_type_error(form, "SetMenuFlag");
  auto n = static_cast<std::int32_t>(as_integer(command)->value);
  const l_char* text = get_type(value) == SEXP_STRING ? as_string(value)->text : nullptr;
  VCustomizedMenuBar* bar = window->menu_bar();
  if (head == "SetMenuFlag") {
    // Nil stands for no flags at all, unlike a text that does not parse, which is refused.
    std::int32_t flags = text != nullptr ? str_2_vmf(text) : 0;
    if (flags < 0) return menu_type_error(form, "SetMenuFlag");
    if (!bar->set_menu_flag(n, static_cast<std::uint16_t>(flags))) return vobj_error_code(VERR_INVALID_PARAM, form);
    return nullptr;
  }
  if (head == "SetMenuName") {
    if (!bar->set_menu_name(n, text)) return vobj_error_code(VERR_INVALID_PARAM, form);
    return nullptr;
  }
  if (text != nullptr) {
    // The entry is in place before the callback that needs it is set, and the other branch takes
    // them away in the opposite order.
    vobj_add_menu_entry(n, window, text);
    bar->set_menu_func(n, &vobj_menu_choosed);
  } else {
    // Clearing the callback also stops the description's function for this item, although its
    // general entry stays in the table.
    bar->set_menu_func(n, nullptr);
    vobj_remove_menu_entry(n, window);
  }
  return nullptr;
}

void init_vobj_menu(qnisp_env* env) {
  register_native(env, "VMenuBar", &vobj_VMenuBar, 1, nullptr, 4, 4);
  register_native(env, "SetMenuFlag", &vobj_SetMenuStatus, 1, nullptr, 4, 4);
  register_native(env, "SetMenuName", &vobj_SetMenuStatus, 1, nullptr, 4, 4);
  register_native(env, "SetMenuFunc", &vobj_SetMenuStatus, 1, nullptr, 4, 4);
}
