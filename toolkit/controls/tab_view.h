// A row of tabs over a content area, on a QTabBar: each tab owns one page,
// a column the tab view makes itself, and only the selected tab's page is
// shown. The object reaches 4 pixels above and below the control; its
// value is the selected page's index.
#pragma once

#include "toolkit/layout.h"
#include "toolkit/vobject.h"

class QTabBar;

// The creation argument: the page count and the tab titles.
struct VTabViewArg {
  std::int32_t count = 0;
  l_char* const* titles = nullptr;
};

// The most tabs one view makes.
constexpr std::int32_t kTabViewMaxPages = 1000;
constexpr int kTabViewMargin = 4;

class VTabView : public VObject {
 public:
  long get_type() const override { return VT_TAB_VIEW; }
  int max_children() const override { return 0x7fffffff; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  void value_changed() override;
  VExError add_child_do(VObject*) override { return {}; }
  void remove_child_do(VObject*) override {}
  ~VTabView() override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  VError accept_child_ex(long type, VObject* child) override;
  static VObject* internal_new() { return new VTabView; }

  // The page of that index, or null outside the pages or when destroyed.
  virtual VObject* get_page(int index);

  QTabBar* bar() const;
  int count() const { return count_; }
  int title_width() const { return title_width_; }

 private:
  void layout_page(VLayout& layout, int index, bool calc_min);
  bool creating_ = false;
  std::int32_t count_ = 0;
  VObject** pages_ = nullptr;
  std::int32_t title_width_ = 0;
};
