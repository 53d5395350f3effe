// The Window menu: a section listing the open document windows, newest
// arrivals at its top, the front one checked; choosing one brings it to
// the front. The list keeps its order across setups.
#pragma once

#include <QPointer>

#include <cstdint>
#include <vector>

class QAction;
class QMenu;
class VMenuItem;
class VWindow;

class CWindowMenuAttachment {
 public:
  struct Node {
    VWindow* window;
    std::int16_t item_number;
  };
  // The Window menu of the shown bar, or null; rebuilds the section.
  void SetupMenu(VMenuItem* window_menu);
  VWindow* GetWindowByItemNum(int item_number) const;
  // The titles the section shows, top to bottom, with a "*" before the front one.
  std::vector<std::string> shown_titles() const;
  const std::vector<Node>& nodes() const { return list_; }

  static CWindowMenuAttachment sMain;

 private:
  QPointer<QMenu> menu_;
  std::vector<Node> list_;
  std::vector<QPointer<QAction>> added_;
  int section_start_ = 1;
};

// Front-to-back order of windows, kept by activation.
void v_window_to_front(VWindow* window);
void v_window_gone(VWindow* window);
VWindow* v_front_document_window();
