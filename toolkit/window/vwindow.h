// Top-level windows and the display they hang from. A window has at most
// one child, a close handler that decides whether the user's close goes
// ahead, and two lists of push buttons answering Return/Enter and Escape.
#pragma once

#include "toolkit/vobject.h"

class CWindow;
class VCustomizedMenuBar;
class QPushButton;
class QWidget;

// Attribute bits of a window.
enum : std::uint32_t { VWIN_RESIZABLE = 0x1, VWIN_FLOATING = 0x2, VWIN_MODAL = 0x4 };

constexpr int kWindowMinWidth = 80;
constexpr int kWindowMinHeight = 40;
constexpr int kWindowMaxSide = 16000;

class VWindow : public VObject {
 public:
  long get_type() const override { return VT_WINDOW; }
  int max_children() const override { return 1; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void child_status_changed(VObject*, LPane*) override {}
  void redraw(s_rect* rect) override;
  VExError add_child_do(VObject*) override { return {}; }
  void remove_child_do(VObject*) override {}
  // The argument, when given, points to the category integer.
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;

  virtual void set_window_close_handler(VHandlerFunc function, void* data);
  // True when the window may close now (no close handler); otherwise the
  // handler is queued and decides.
  virtual bool attempt_close();

  static VObject* internal_new() { return new VWindow; }
  CWindow* platform_window() const { return window_; }
  std::int32_t category() const { return category_; }
  // The bar this window shows (its category's bar customised), or null.
  VCustomizedMenuBar* menu_bar() const { return menu_bar_; }

 private:
  CWindow* window_ = nullptr;
  VHandler close_handler_;
  std::int32_t category_ = 0;
  VCustomizedMenuBar* menu_bar_ = nullptr;
};

// The buttons that answer the keys, newest first. The window pane is the
// window's (header) pane.
void AddDefaultButton(QWidget* window_pane, QPushButton* button);
void RemoveDefaultButton(QWidget* window_pane, QPushButton* button);
void AddCancelButton(QWidget* window_pane, QPushButton* button);
void RemoveCancelButton(QWidget* window_pane, QPushButton* button);

// The root of the object tree: no pane, any number of children, only
// windows.
class VDisplay : public VObject {
 public:
  long get_type() const override { return VT_DISPLAY; }
  int max_children() const override { return 0x7fffffff; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override { return VObject::get_status(out, flags); }
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override { return VObject::set_status(in, flags); }
  VError accept_child_ex(long type, VObject*) override { return type == VT_WINDOW ? 0 : VERR_INVALID_PARAM; }
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;

  // Made once at toolkit start.
  static void create();
  static VDisplay* main_display;
};
