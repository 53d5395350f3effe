// The image button: a drawing area holding a list of state images that
// changes its picture by itself as the mouse enters, leaves, presses and
// releases over it, steps through the list on clicks and shows a paler
// picture while disabled. The darker and brighter pictures are made by the
// image effects when they are needed and released as soon as shown.
#pragma once

#include "toolkit/draw/vdraw.h"

#include <vector>

// The mode word (attr): four two-bit modes in bits 16 to 23.
enum : std::uint32_t {
  VEX_OVER_MASK = 0x30000, VEX_OVER_HILIGHT = 0x10000, VEX_OVER_HILIGHT_B = 0x20000, VEX_OVER_IMG_ZERO = 0x30000,
  VEX_PRESS_MASK = 0xC0000, VEX_PRESS_HILIGHT = 0x40000, VEX_PRESS_HILIGHT_B = 0x80000, VEX_PRESS_IMG_ZERO = 0xC0000,
  VEX_CLICK_MASK = 0x300000, VEX_CLICK_STAY = 0x100000, VEX_CLICK_ROTATE = 0x200000, VEX_CLICK_ROTATE_ZERO = 0x300000,
  VEX_DISABLED_MASK = 0xC00000, VEX_DISABLED_IGNORE = 0x400000, VEX_DISABLED_HILIGHT = 0x800000,
  VEX_DISABLED_IMG_ZERO = 0xC00000,
};

// The mode bits of one attribute and its value ("mouse_over" "hilight" and
// so on; exact and case-sensitive), 0 for anything else. The creator reads
// its attributes through this.
std::uint32_t vex_mode_bits(const char* attribute, const char* value);

class VexDraw : public VDraw {
 public:
  long get_type() const override { return VT_EX_DRAW; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override { return VDraw::get_status(out, flags); }
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  ~VexDraw() override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  VError set_image(VImage* image, VSize size) override;
  void mouse_event(VMouseEvent* event) override;

  // Replaces the list with new references to the first `count` images and
  // shows the entry the default-index rule picks; an empty list shows no
  // picture.
  virtual int set_images(int count, VImage* const* images, VSize size);
  virtual int set_image_at(int index, VImage* image);
  // A new reference, or null outside the list or after destruction.
  virtual VImage* get_image_at(int index);

  // The state change of one mouse record (run on the object's worker).
  void handle_mouse(const VMouseEvent& event);

  int image_count() const { return static_cast<int>(images_.size()); }
  static VObject* internal_new() { return new VexDraw; }

 private:
  void show(VImage* image);
  void show_effect(VImage* made);
  void show_over();
  void release_list();
  std::vector<VImage*> images_;
};

// The queue callback of the mouse records: argument is a VMouseEvent copy.
void ex_mouse_event_handler(VObject* object, void* data, void* argument);

// A copy of the rectangle [x0, x1) x [y0, y1) of the image, cut to the
// image: a strip smaller than its grid gives clipped cells. Null for an
// empty or reversed rectangle.
VImage* v_get_image_element(VImage* image, const s_rect* rect);
