/*
 * Keeps a drawing area's image, handlers and minimum size behind its Qt pane; status, image and
 * handler changes are made under the object lock. Mouse and resize reports come in from the pane
 * and go into the object's queue with the handler to run. Drawing is bracketed: draw_start leaves
 * the object lock held and sets drawing_, the matching draw_end undoes both, and in between
 * set_image refuses and destroy_do stops the program. A relayout is marked only after the lock is
 * released.
 */
#include "toolkit/draw/vdraw.h"

#include "runtime/system/panic.h"
#include "toolkit/draw/custom_draw.h"
#include "toolkit/layout.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/s_rect.h"
#include "toolkit/v_queue.h"

#include <cstdio>

namespace {
constexpr std::uint32_t kPaneFlags = VSF_SIZE | VSF_POSITION | VSF_VISIBLE;
constexpr std::uint32_t kRelayoutFlags = VSF_VISIBLE | VSF_ALIGN | VSF_PADDING;
}  // namespace

VExError VDraw::create_do(const VObjectStatus*, std::uint32_t, VObject* host, void*) {
  mouse_handler_ = {};
  resize_handler_ = {};
  min_size = {0, 0};
  size = {0, 0};
  QWidget* host_pane = v_pane_of(host);
  if (host_pane == nullptr) er_panic("non-LView object cannot be parent");
  pane_ = new CCustomDraw(this);
  v_install_pane(this, pane_, host_pane);
  image_ = nullptr;
  drawing_ = false;
  return host->add_child_do(this);
}

VExError VDraw::destroy_do(VObject* host) {
  if (drawing_) er_panic("VDraw::destroy while img_lock");
  if (image_ != nullptr) v_image_unref(image_);
  image_ = nullptr;
  host->remove_child_do(this);
  // The pane holds a bare pointer back to this object, so it is cleared while pane_ still reaches
  // the pane.
  if (pane_ != nullptr) pane_->owner = nullptr;
  pane_ = nullptr;
  v_release_pane(this);
  if (QWidget* host_pane = v_pane_of(host)) host_pane->update();
  return {};
}

VExError VDraw::get_status(VObjectStatus* out, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive() || pane_ == nullptr) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  std::uint32_t rest = flags;
  VExError pane_part;
  v_get_status_standard(pane_part, out, &rest, pane_);
  VExError r = merge_VExError_vstatus_type(pane_part, VObject::get_status(out, rest));
  unlock(this);
  return r;
}

VExError VDraw::set_status(const VObjectStatus* in, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive() || pane_ == nullptr) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  // The pane is never disabled, so the area keeps its mouse events;
  // enabling is only recorded.
  VExError pane_part;
  v_set_status_standard(pane_part, in, flags & kPaneFlags, this, pane_);
  VExError r = merge_VExError_vstatus_type(pane_part, VObject::set_status(in, flags & ~VSF_MIN_SIZE));
  if (flags & VSF_MIN_SIZE) {
    VSize wanted = in->min_size;
    if (image_ != nullptr) {
      // A side of -1 asks for the image's own: with a 64 x 48 image, {-1, 20} becomes {64, 20}.
      // With no image the -1 is stored as it is.
      if (wanted.w == -1) wanted.w = image_->width;
      if (wanted.h == -1) wanted.h = image_->height;
    }
    char line[160];
    std::snprintf(line, sizeof line, "[%s] min size : %d x %d\n", describe_self(), wanted.w, wanted.h);
    VObject::report(line);
    min_size = wanted;
    r.flags &= ~VSF_MIN_SIZE;
  }
  unlock(this);
  if (flags & kRelayoutFlags) VLayout::mark(this);
  return r;
}

void VDraw::redraw(s_rect* rect) {
  VOBJ_LOCK(this);
  if (alive() && pane_ != nullptr) {
    if (rect == nullptr) pane_->repaint();
    else pane_->repaint(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
  }
  unlock(this);
}

VImage* VDraw::draw_start(bool take_image) {
  VOBJ_LOCK(this);
  if (alive() && image_ != nullptr && !drawing_) {
    drawing_ = true;
    if (take_image) v_image_draw_start(image_, 0);
    // The object lock stays held here, so a non-null result must be paired with one draw_end given
    // the same take_image.
    return image_;
  }
  unlock(this);
  return nullptr;
}

void VDraw::draw_end(bool take_image) {
  if (!drawing_) er_panic("illegal VDraw::draw_end");
  if (take_image) v_image_draw_end(image_);
  drawing_ = false;
  unlock(this);
}

VError VDraw::set_image(VImage* image, VSize wanted) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return VERR_DESTROYED;
  }
  if (drawing_) {
    unlock(this);
    return VERR_CANT_SET;
  }
  // The new reference comes before the old one is dropped: setting the same image again while its
  // count is 1 would otherwise free it.
  v_image_ref(image);
  VImage* old = image_;
  image_ = image;
  if (old != nullptr) v_image_unref(old);
  bool changed = false;
  if (image != nullptr) {
    VSize next = min_size;
    if (wanted.w == -1 || wanted.h == -1) {
      // A -1 in either side of wanted keeps min_size, unless that has a -1 too; then both sides
      // come from the image. With min_size {-1, 20} and a 64 x 48 image the result is {64, 48}.
      if (min_size.w == -1 || min_size.h == -1) next = {image->width, image->height};
    } else {
      next = wanted;
    }
    changed = next != min_size;
    min_size = next;
  }
  unlock(this);
  if (changed) VLayout::mark(this);
  return 0;
}

VImage* VDraw::get_image() {
  VOBJ_LOCK(this);
  VImage* image = v_image_ref(image_);
  unlock(this);
  return image;
}

void VDraw::set_mouse_event_handler(VHandlerFunc function, void* data) {
  VOBJ_LOCK(this);
  mouse_handler_ = {function, data};
  unlock(this);
}

void VDraw::set_resize_event_handler(VHandlerFunc function, void* data) {
  VOBJ_LOCK(this);
  resize_handler_ = {function, data};
  unlock(this);
}

void VDraw::mouse_event(VMouseEvent* event) {
  if (event->kind == V_MOUSE_MOVE && (attr & VDRAW_COALESCE_MOVES) && pane_ != nullptr) {
    // While this is set the pane records further moves instead of sending them, until
    // mouse_move_event_done replays the record. An older recorded move is dropped, as this one
    // replaces it.
    pane_->move_pending = true;
    pane_->move_recorded = false;
  }
  if (mouse_handler_.function != nullptr)
    vq_insert_callback(this, mouse_handler_.function, mouse_handler_.data, event, sizeof(VMouseEvent));
}

void VDraw::mouse_move_event_done() {
  if (pane_ != nullptr) pane_->ReplayRecordedMove();
}

void VDraw::resize_event(VSize new_size) {
  if (resize_handler_.function == nullptr) return;
  std::uint32_t word = new_size.word();
  vq_insert_callback(this, resize_handler_.function, resize_handler_.data, &word, sizeof word);
}

void RedrawAgain(VObject* object, void*, void*) {
  auto* area = static_cast<VDraw*>(object);
  // Only the object lock is taken, not the image, so the picture is shown without waiting for a
  // task that holds it.
  if (area->draw_start(false) != nullptr) {
    if (CCustomDraw* pane = area->pane()) pane->CopyImageNow();
    area->draw_end(false);
  }
}
