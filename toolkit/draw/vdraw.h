// The drawing area: a rectangle of a window that shows one image unscaled
// at its top-left corner (copied, or over what is below with straight
// alpha) and reports the mouse to a handler through the object's event
// queue. Program code draws by taking the image between draw_start and
// draw_end and asking for a redraw.
#pragma once

#include "toolkit/draw/vmouse_event.h"
#include "toolkit/image/vimage.h"
#include "toolkit/vobject.h"

class CCustomDraw;

// Attribute bits of a drawing area.
enum : std::uint32_t {
  VDRAW_COALESCE_MOVES = 0x1,  // one move at a time waits or is handled
  VDRAW_USE_ALPHA = 0x10,      // straight alpha over what is below
};

class VDraw : public VObject {
 public:
  long get_type() const override { return VT_DRAW; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect* rect) override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;

  // With the object lock held on success: the image (taken too when
  // take_image is set), or null with no lock held.
  virtual VImage* draw_start(bool take_image);
  virtual void draw_end(bool take_image);
  virtual VError set_image(VImage* image, VSize size);
  // A new reference, or null.
  virtual VImage* get_image();
  virtual void set_mouse_event_handler(VHandlerFunc function, void* data);
  virtual void mouse_event(VMouseEvent* event);
  virtual void mouse_move_event_done();
  virtual void set_resize_event_handler(VHandlerFunc function, void* data);
  virtual void resize_event(VSize size);

  static VObject* internal_new() { return new VDraw; }
  CCustomDraw* pane() const { return pane_; }
  bool drawing() const { return drawing_; }

 private:
  CCustomDraw* pane_ = nullptr;
  VImage* image_ = nullptr;
  bool drawing_ = false;
  VHandler mouse_handler_;
  VHandler resize_handler_;
};

// The queue callback that shows the image once the task that held it
// during a paint has let it go (run on the area's event worker).
void RedrawAgain(VObject* object, void* data, void* argument);
