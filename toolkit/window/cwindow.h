// The Qt side of a window: a top-level widget whose one child, the
// header, fills it and holds the object's child panes. It turns the
// window manager's close into the close protocol, Return/Enter and
// Escape (or Ctrl+.) into clicks of the active default and cancel
// buttons, and the user's resizes into a layout mark.
#pragma once

#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <vector>

class VWindow;

class CWindow : public QWidget {
 public:
  explicit CWindow(VWindow* owner);

  QWidget* header() const { return header_; }
  VWindow* owner = nullptr;
  // Newest first.
  std::vector<QPointer<QPushButton>> default_buttons;
  std::vector<QPointer<QPushButton>> cancel_buttons;
  // Only the program's own resizes change a window that is not
  // resizable.
  bool resizable = false;
  // Resizes while laying out do not mark the window again.
  bool resizing_itself = false;

  // The window's own menu bar above the header, or null.
  QPointer<QMenuBar> menu_bar;
  void place_header();
  // The menu bar's height (0 without one). The program's sizes are those
  // of the header, the window's content: the bar is added above them.
  int menu_height() const;
  // The header's size, the window's less the menu bar.
  int content_height() const { return height() - menu_height(); }

  // The close protocol; true when the window was hidden for destruction.
  bool AttemptClose();
  // Clicks the first enabled button of a list; false when there is none.
  static bool press_first_active(const std::vector<QPointer<QPushButton>>& list);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // Activation shows the window's menus; deactivation the application's.
  void changeEvent(QEvent* event) override;

 private:
  QWidget* header_;
};

// The window whose header (or any pane inside it) this is, or null.
CWindow* v_window_of_pane(QWidget* pane);
