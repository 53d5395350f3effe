// Numbered menu bars and the customised bars that are shown: a window's
// bar merged with the application's bar (number 0), or a standalone bar
// alone. Items are found by command number through a 128-bucket hash.
#pragma once

#include "toolkit/menu/vmenu_item.h"

#include <QPointer>
#include <QMenuBar>

#include <cstdint>
#include <string>
#include <vector>

class VWindow;

class VMenuItemHash {
 public:
  struct Node {
    VMenuItem* item;
    Node* next;
  };
  explicit VMenuItemHash(VMenuItem* list);
  ~VMenuItemHash();
  VMenuItemHash(const VMenuItemHash&) = delete;
  VMenuItemHash& operator=(const VMenuItemHash&) = delete;
  // Among items sharing a number, the one entered last.
  VMenuItem* search(std::int32_t command) const;
  static int bucket_of(std::int32_t command) { return static_cast<int>(static_cast<std::uint32_t>(command) & 0x7f); }

 private:
  void add(VMenuItem* item) { buckets_[bucket_of(item->command)] = new Node{item, buckets_[bucket_of(item->command)]}; }
  Node* buckets_[128] = {};
};

class VMenuBar {
 public:
  VMenuBar(VMenuItem* items, std::int32_t number, bool standalone);
  virtual ~VMenuBar();
  VMenuBar(const VMenuBar&) = delete;
  VMenuBar& operator=(const VMenuBar&) = delete;

  static VMenuBar* get_menu_bar(std::int32_t number);
  static std::int16_t edit_id_2_item_type(std::int32_t command);
  static void init();

  VMenuBar* next_bar = nullptr;
  VMenuItem* items = nullptr;
  std::int32_t number = 0;
  bool standalone = false;

  static VMenuBar* v_menu_bars;

 protected:
  // A customised bar is made outside the list of bars.
  struct Unlisted {};
  VMenuBar(Unlisted, std::int32_t bar_number, bool bar_standalone) : number(bar_number), standalone(bar_standalone) {}
};

// What installing a bar into a platform bar could not show.
struct VMenuInstallReport {
  int shown_items = 0;
  int dropped_items = 0;   // beyond the per-menu limit
  int dropped_shortcuts = 0;  // keys with no Qt key sequence
  std::vector<std::string> messages;
};

class VCustomizedMenuBar : public VMenuBar {
 public:
  ~VCustomizedMenuBar() override;
  // Null when no bar has the number.
  static VCustomizedMenuBar* create(std::int32_t number, VWindow* window);

  bool set_menu_func(std::int32_t command, VMenuHandler handler);
  bool set_menu_name(std::int32_t command, const l_char* title);
  bool set_menu_flag(std::int32_t command, std::uint16_t flags);
  bool get_menu_flag(std::int32_t command, std::uint16_t* flags) const;
  VMenuItem* find(std::int32_t command) const { return hash_ != nullptr ? hash_->search(command) : nullptr; }
  bool menu_choosed(VMenuItem* item);
  static void add_flag_hierarchic(VMenuItem* list, std::uint16_t bits);

  // Builds the bar's menus into the platform bar (its actions become the
  // items' shown actions); what cannot be shown is reported.
  VMenuInstallReport install(QMenuBar* platform_bar);
  QMenuBar* platform_bar() const { return platform_bar_; }

  VWindow* window = nullptr;
  bool has_about = false;
  bool has_setup = false;

 private:
  VCustomizedMenuBar(VMenuBar* source, VWindow* for_window);
  void make_customized_menu(VMenuBar* source);
  VMenuItemHash* hash_ = nullptr;
  QPointer<QMenuBar> platform_bar_;
};

// The shown-menu state.
namespace VCustomizedMenuBarImp {
extern VCustomizedMenuBar* currentCustomizedMenuBar;
extern VCustomizedMenuBar* menu_no_window;
// Shows the bar (null: the application's).
void switch_to_menu(VCustomizedMenuBar* bar);
}  // namespace VCustomizedMenuBarImp

void v_setup_menu_choosed();
void v_about_menu_choosed();

// The most items one platform menu shows; the rest are reported.
constexpr int kMenuShownItemLimit = 1000;

// Applies flags and title of a shown item to its action.
void set_menu_flag_do(VMenuItem* item);
void set_menu_name_do(VMenuItem* item);
