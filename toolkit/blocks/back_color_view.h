// A container of at most one child that paints a plain colour behind it (or
// nothing) and reports a click on itself, one that no child took, as a
// value event with the modifier set.
#pragma once

#include "toolkit/vobject.h"

#include <QWidget>

#include <cstdint>

// The colour word: a flag byte (non-zero: a colour is set), then red, green
// and blue bytes.
constexpr std::uint32_t v_back_color_word(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | b;
}
// "none" gives 0; "#RRGGBB" (exactly seven characters, six hexadecimal
// digits) gives the word. False for any other text.
bool v_parse_back_color(const char* text, std::uint32_t* word);
// The platform's 16-bit channels of a word: each byte times 256 (0xFF is
// 0xFF00, not 0xFFFF). False when the word sets no colour.
bool v_back_color_platform(std::uint32_t word, std::uint16_t rgb[3]);

class VBackColorView;

// The pane: fills its bounds with the colour when one is set, and hands a
// press that reached it (no child accepted it) to its owner.
class CColorView : public QWidget {
 public:
  explicit CColorView(VBackColorView* owner) : owner_(owner) {}
  bool GetColor(std::uint16_t rgb[3]) const;
  // Null clears the colour; the view is repainted either way.
  void SetColor(const std::uint16_t* rgb);
  void forget_owner() { owner_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  VBackColorView* owner_;
  bool has_color_ = false;
  std::uint16_t rgb_[3] = {0xFFFF, 0xFFFF, 0xFFFF};
};

class VBackColorView : public VObject {
 public:
  long get_type() const override { return VT_BACK_COLOR_VIEW; }
  int max_children() const override { return 1; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  using VObject::value_changed;
  // Queues the value handler with the 2-byte modifier set.
  virtual void value_changed(std::int16_t modifiers);

  CColorView* pane() const { return pane_; }
  static VObject* internal_new() { return new VBackColorView; }

 private:
  CColorView* pane_ = nullptr;
};
