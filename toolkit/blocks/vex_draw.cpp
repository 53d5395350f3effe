/*
 * Keeps a list of referenced state images and the index of the current one in value, and swaps the
 * displayed picture as mouse records, status changes and list calls arrive. Mouse records other
 * than moves are queued and later run through handle_mouse under the object lock. Temporary
 * pictures go straight to the base area and leave value alone, while choosing a list entry goes
 * through set_image, which moves value to match. Several methods call set_image while holding the
 * lock, so the same task must be able to take it again.
 */
#include "toolkit/blocks/vex_draw.h"

#include "toolkit/blocks/image_eff.h"
#include "toolkit/s_rect.h"
#include "toolkit/v_queue.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr VSize kUnchanged{-1, -1};
}

// Each attribute owns a separate two-bit field, so results for different attributes can be
// combined with OR: mouse_over hilight (0x10000) and mouse_click rotate (0x200000) give 0x210000.
std::uint32_t vex_mode_bits(const char* attribute, const char* value) {
  struct Row {
    const char* attribute;
    const char* value;
    std::uint32_t bits;
  };
  static constexpr Row rows[] = {
      {"mouse_over", "hilight", VEX_OVER_HILIGHT},       {"mouse_over", "hilight_b", VEX_OVER_HILIGHT_B},
      {"mouse_over", "img_zero", VEX_OVER_IMG_ZERO},     {"mouse_press", "hilight", VEX_PRESS_HILIGHT},
      {"mouse_press", "hilight_b", VEX_PRESS_HILIGHT_B}, {"mouse_press", "img_zero", VEX_PRESS_IMG_ZERO},
      {"mouse_click", "stay", VEX_CLICK_STAY},           {"mouse_click", "rotate", VEX_CLICK_ROTATE},
      {"mouse_click", "rotate_zero", VEX_CLICK_ROTATE_ZERO}, {"disabled", "ignore", VEX_DISABLED_IGNORE},
      {"disabled", "hilight", VEX_DISABLED_HILIGHT},     {"disabled", "img_zero", VEX_DISABLED_IMG_ZERO},
  };
  if (attribute == nullptr || value == nullptr) return 0;
  for (const Row& r : rows)
    if (std::strcmp(r.attribute, attribute) == 0 && std::strcmp(r.value, value) == 0) return r.bits;
  return 0;
}

VexDraw::~VexDraw() { release_list(); }

// Clearing the list after dropping its references makes a second call do nothing, which matters
// because both destroy_do and the destructor call it.
void VexDraw::release_list() {
  for (VImage* image : images_) v_image_unref(image);
  images_.clear();
}

VExError VexDraw::create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) {
  value = 0;
  release_list();
  return VDraw::create_do(status, flags, host, arg);
}

VExError VexDraw::destroy_do(VObject* host) {
  VExError r = VDraw::destroy_do(host);
  release_list();
  return r;
}

// Calls the base set_image rather than the override, so an effect picture or entry 0 can be
// displayed without changing value or reporting a change.
void VexDraw::show(VImage* image) {
  VDraw::set_image(image, kUnchanged);
  redraw(nullptr);
}

// Takes over the caller's reference to a freshly made picture.
void VexDraw::show_effect(VImage* made) {
  show(made);
  if (made != nullptr) v_image_unref(made);  // the area keeps its own reference
}

int VexDraw::set_images(int count, VImage* const* images, VSize wanted) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return VERR_DESTROYED;
  }
  release_list();
  for (int i = 0; i < std::max(count, 0); ++i) images_.push_back(v_image_ref(images[i]));
  int n = image_count();
  // An index from 1 to n-1 survives a list change; otherwise a default is picked. Entry 0 is
  // skipped when a mode reserves it: with three images and mouse_over img_zero, value 0 becomes 1,
  // but with a single image it stays 0.
  if (value <= 0 || value >= n) {
    std::uint32_t over = attr & VEX_OVER_MASK, press = attr & VEX_PRESS_MASK, click = attr & VEX_CLICK_MASK;
    bool zero_reserved = over == VEX_OVER_IMG_ZERO || press == VEX_PRESS_IMG_ZERO || click == VEX_CLICK_ROTATE;
    value = (n >= 2 && zero_reserved) ? 1 : 0;
  }
  if (n > 0) set_image(images_[value], wanted);
  else VDraw::set_image(nullptr, wanted);
  redraw(nullptr);
  unlock(this);
  return 0;
}

int VexDraw::set_image_at(int index, VImage* image) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return VERR_DESTROYED;
  }
  if (index < 0 || index >= image_count()) {
    unlock(this);
    return VERR_INVALID_PARAM;
  }
  VImage* old = images_[index];
  // The new reference is taken before the old one is dropped, so putting the same image back
  // cannot free it in between.
  images_[index] = v_image_ref(image);
  if (old != nullptr) v_image_unref(old);
  if (index == value) set_image(image, kUnchanged);
  unlock(this);
  return 0;
}

VImage* VexDraw::get_image_at(int index) {
  VOBJ_LOCK(this);
  // The reference is taken under the lock, so a list replacement cannot release the image before
  // the caller holds it. The caller must unref the result.
  VImage* image = (alive() && index >= 0 && index < image_count()) ? v_image_ref(images_[index]) : nullptr;
  unlock(this);
  return image;
}

VError VexDraw::set_image(VImage* image, VSize wanted) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return VERR_DESTROYED;
  }
  VImage* shown = image;
  VImage* made = nullptr;
  // An image listed twice resolves to its first position. One outside the list is displayed as it
  // is and leaves value unchanged.
  auto found = std::find(images_.begin(), images_.end(), image);
  if (image != nullptr && found != images_.end()) {
    value = static_cast<std::int32_t>(found - images_.begin());
    value_changed();
    if (!enabled && (attr & VEX_DISABLED_MASK) == VEX_DISABLED_HILIGHT) shown = made = v_image_eff_bright(image);
  }
  VError r = VDraw::set_image(shown, wanted);
  if (made != nullptr) v_image_unref(made);
  unlock(this);
  return r;
}

void VexDraw::mouse_event(VMouseEvent* event) {
  // Moves change no state; everything else is handled in order on the
  // object's worker, so a press effect never lands after its release.
  if (event->kind != V_MOUSE_MOVE) vq_insert_callback(this, &ex_mouse_event_handler, nullptr, event, sizeof *event);
  VDraw::mouse_event(event);
}

void ex_mouse_event_handler(VObject* object, void*, void* argument) {
  if (argument == nullptr) return;
  static_cast<VexDraw*>(object)->handle_mouse(*static_cast<const VMouseEvent*>(argument));
}

// Needs the lock held, a non-empty list and value in range, all arranged by handle_mouse.
void VexDraw::show_over() {
  VImage* current = images_[value];
  switch (attr & VEX_OVER_MASK) {
    case VEX_OVER_HILIGHT: show_effect(v_image_eff_bright(current)); break;
    case VEX_OVER_HILIGHT_B: show_effect(v_image_eff_bright_b(current, spacing)); break;
    case VEX_OVER_IMG_ZERO: show(images_[0]); break;
    default: break;
  }
}

void VexDraw::handle_mouse(const VMouseEvent& event) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return;
  }
  int kind = event.kind;
  // Entering with a button already held counts as a press, so dragging back onto the button brings
  // the press effect back.
  if (kind == V_MOUSE_ENTER && event.button != 0) kind = V_MOUSE_PRESS;
  int n = image_count();
  // A stale index (the list replaced meanwhile) is brought back in range.
  if (value < 0 || value >= n) value = 0;
  // A disabled button ignores the mouse only if a disabled mode is set. The empty-list test must
  // come before images_[value] is read.
  if ((!enabled && (attr & VEX_DISABLED_MASK) != 0) || n == 0) {
    unlock(this);
    return;
  }
  VImage* current = images_[value];
  switch (kind) {
    case V_MOUSE_PRESS:
      switch (attr & VEX_PRESS_MASK) {
        case VEX_PRESS_HILIGHT: show_effect(v_image_eff_dark(current)); break;
        case VEX_PRESS_HILIGHT_B: show_effect(v_image_eff_dark_b(current, spacing)); break;
        case VEX_PRESS_IMG_ZERO: show(images_[0]); break;
        default: break;
      }
      break;
    case V_MOUSE_RELEASE: {
      VObjectStatus st;
      if (get_status(&st, VSF_SIZE).code == 0) size = st.size;
      // Only a release inside the area counts as a click: at width 40, x from 0 to 39 is accepted.
      // If the status query fails, the last known size is used.
      if (event.x >= 0 && event.x < size.w && event.y >= 0 && event.y < size.h) {
        switch (attr & VEX_CLICK_MASK) {
          case VEX_CLICK_STAY: value_changed(); break;
          case VEX_CLICK_ROTATE:
            if (n >= 2) {
              // Cycles without entry 0: with three images, 0 goes to 1, 1 to 2 and 2 back to 1.
              value = value + 1 >= n ? 1 : value + 1;
              show(images_[value]);
              value_changed();
            }
            break;
          case VEX_CLICK_ROTATE_ZERO:
            // Includes entry 0, so three images run 0, 1, 2, 0.
            value = value + 1 >= n ? 0 : value + 1;
            show(images_[value]);
            value_changed();
            break;
          default: break;
        }
      }
      // Reads value again instead of using current, because a rotation above may have moved it.
      if (attr & VEX_PRESS_MASK) show(images_[value]);
      else show_over();  // the over effect comes back after a click
      break;
    }
    case V_MOUSE_ENTER: show_over(); break;
    case V_MOUSE_LEAVE:
      if (attr & (VEX_OVER_MASK | VEX_PRESS_MASK)) show(current);
      break;
    default: break;
  }
  unlock(this);
}

VExError VexDraw::set_status(const VObjectStatus* in, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return {VERR_DESTROYED, flags, 1};
  }
  VExError own;
  int n = image_count();
  if ((flags & VSF_ENABLED) && n > 0) {
    enabled = in->enabled;  // the disabled-mode picture below reads it
    if (value < 0 || value >= n) value = 0;
    switch (attr & VEX_DISABLED_MASK) {
      case VEX_DISABLED_IMG_ZERO: show(images_[0]); break;
      case VEX_DISABLED_HILIGHT:
        if (in->enabled) show(images_[value]);
        else show_effect(v_image_eff_bright(images_[value]));
        break;
      default: break;
    }
  }
  if (flags & VSF_VALUE) {
    if (n == 0) {
      // With no list yet the index is stored unchecked; set_images keeps it if it fits, so 2
      // selects the third of three images.
      value = in->value;
    } else if (in->value >= 0 && in->value < n) {
      set_image(images_[in->value], kUnchanged);
      redraw(nullptr);
      value_changed();
    } else {
      own = {VERR_INVALID_PARAM, VSF_VALUE, VSF_VALUE};
    }
    // The value is dealt with here, accepted or not, so the base class must not see the flag.
    flags &= ~VSF_VALUE;
  }
  unlock(this);
  VExError r = VDraw::set_status(in, flags);
  if (own.code != 0) {
    // The refused value is reported as not done, whatever the rest did.
    r.code = own.code;
    r.detail = own.detail;
    r.flags |= own.flags;
  }
  return r;
}

VImage* v_get_image_element(VImage* image, const s_rect* rect) {
  if (image == nullptr || rect == nullptr) return nullptr;
  s_rect cut;
  // On a 16 by 16 image, a rectangle from (-5, 0) to (20, 50) is cut to (0, 0) to (16, 16); one
  // starting at x 16 leaves nothing and gives null.
  cut.left = std::max<std::int16_t>(rect->left, 0);
  cut.top = std::max<std::int16_t>(rect->top, 0);
  cut.right = std::min<std::int16_t>(rect->right, image->width);
  cut.bottom = std::min<std::int16_t>(rect->bottom, image->height);
  if (cut.right <= cut.left || cut.bottom <= cut.top) return nullptr;
  return v_image_partial(image, &cut);
}
