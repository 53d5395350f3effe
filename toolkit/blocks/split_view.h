// Two children around a 6-pixel bar the user drags: side by side (the
// horizontal split) or one above the other (the vertical split). A
// shrinkable pane collapses when the bar reaches its end; a pane can be
// hidden and shown again, growing or shrinking the window by its size.
#pragma once

#include "toolkit/layout.h"
#include "toolkit/vobject.h"

#include <QWidget>

class QRubberBand;
class VSplitView;

// Attribute bits.
enum : std::uint32_t {
  VSPLIT_SHRINK0 = 0x01, VSPLIT_SHRINK1 = 0x02, VSPLIT_EXPAND0 = 0x10, VSPLIT_EXPAND1 = 0x20,
};
// Pane state bits.
enum : std::uint8_t { VSPLIT_HIDDEN = 0x1, VSPLIT_COLLAPSED = 0x2, VSPLIT_SHRINKABLE = 0x4 };
constexpr int kSplitBar = 6;

// The bar's pane: draws the bar, follows a drag with an outline, keeps the
// position within its limits and tells its owner of each committed move.
class CSplitView : public QWidget {
 public:
  CSplitView(VSplitView* owner, bool side_by_side);
  void SetShrinkable(bool first, bool second) { shrinkable_[0] = first, shrinkable_[1] = second; }
  void SetMinMax(std::uint16_t min, std::uint16_t max);
  void GetMinMax(std::uint16_t& min, std::uint16_t& max) const { min = min_, max = max_; }
  void SetPosition(int position, bool refresh);
  std::uint16_t GetPosition() const { return position_; }
  void ShowChild(int index);
  void HideChild(int index);
  bool hidden(int index) const { return hidden_[index & 1]; }
  QRect CalcSplitBarFrame() const;
  int extent() const { return side_by_side_ ? width() : height(); }
  bool dragging() const { return dragging_; }
  void forget_owner() { owner_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void follow(QPoint at);
  VSplitView* owner_;
  bool side_by_side_;
  bool shrinkable_[2] = {false, false};
  bool hidden_[2] = {false, false};
  std::uint16_t min_ = 0, max_ = 0xFFFF;
  std::uint16_t position_ = 32;
  bool dragging_ = false;
  QRubberBand* outline_ = nullptr;
};

class VSplitView : public VObject, public VSplitPanes {
 public:
  int max_children() const override { return 2; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  void value_changed() override;
  VExError add_child_do(VObject* child) override;
  void remove_child_do(VObject* child) override;
  // `arg`: a VSize* of the two pane sizes wanted at the first layout, or
  // null for none.
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;

  // size 0: the window keeps its size; negative: the saved size (show) or
  // the pane's current size (hide); else that many pixels.
  virtual void show_pane(int index, int size);
  virtual void hide_pane(int index, int size);

  VObject* split_pane(int index) override { return index == 0 ? first_ : index == 1 ? second_ : nullptr; }
  std::int16_t split_stored_size(int index) override { return index == 0 ? def_size_.w : def_size_.h; }
  VSize split_previous_size() override { return last_size_; }
  void set_split_previous_size(VSize size) override { last_size_ = size; }

  CSplitView* pane() const { return pane_; }
  std::uint8_t pane_state(int index) const { return state_[index & 1]; }
  std::int16_t saved_size(int index) const { return saved_[index & 1]; }
  bool stacked() const { return get_type() == VT_VSPLIT_VIEW; }

 private:
  void resize_window_by(int delta);
  CSplitView* pane_ = nullptr;
  VObject* first_ = nullptr;
  VObject* second_ = nullptr;
  std::uint8_t state_[2] = {0, 0};
  VSize def_size_{-1, -1};
  std::int16_t saved_[2] = {0, 0};
  VSize last_size_{-1, -1};
};

class VHSplitView : public VSplitView {
 public:
  long get_type() const override { return VT_HSPLIT_VIEW; }
  static VObject* internal_new() { return new VHSplitView; }
};

class VVSplitView : public VSplitView {
 public:
  long get_type() const override { return VT_VSPLIT_VIEW; }
  static VObject* internal_new() { return new VVSplitView; }
};
