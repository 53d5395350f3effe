/*
 * Turns colour texts into colour words and keeps a pane painted in that colour behind the
 * container's child. A word reaches the pane through set_status, which converts it to 16-bit
 * channels; painting then goes back to bytes. A press on the empty area travels the other way,
 * from the pane to its owner, which queues the value handler. The object and its pane point at
 * each other, so destroying the object first cuts the pane's pointer back.
 */
#include "toolkit/blocks/back_color_view.h"

#include "runtime/system/panic.h"
#include "toolkit/draw/vmouse_event.h"
#include "toolkit/layout.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/v_queue.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cstring>

namespace {
// Changes to any of these alter how the child is placed, so set_status marks the container for a
// new layout when one of them is given.
constexpr std::uint32_t kRelayoutFlags = VSF_VISIBLE | VSF_HOMOGEN | VSF_SPACING | VSF_ALIGN | VSF_PADDING;
static_assert(kRelayoutFlags == 0x7a00);

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool v_parse_back_color(const char* text, std::uint32_t* word) {
  if (text == nullptr) return false;
  if (std::strcmp(text, "none") == 0) {
    *word = 0;
    return true;
  }
  if (std::strlen(text) != 7 || text[0] != '#') return false;
  // Every one of the six characters must be a digit: a pair such as "0G"
  // is refused instead of being read as its valid prefix.
  std::uint8_t bytes[3];
  for (int i = 0; i < 3; ++i) {
    // Pair i sits at characters 1 + 2i and 2 + 2i. In "#10A0FF" the second pair is "A0", which
    // gives 10 * 16 + 0 = 160.
    int hi = hex_digit(text[1 + 2 * i]), lo = hex_digit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  *word = v_back_color_word(bytes[0], bytes[1], bytes[2]);
  return true;
}

bool v_back_color_platform(std::uint32_t word, std::uint16_t rgb[3]) {
  // The top byte decides, not the colour: 0x00FF0000 counts as no colour, and rgb is left
  // unwritten.
  if ((word >> 24) == 0) return false;
  rgb[0] = static_cast<std::uint16_t>(((word >> 16) & 0xFF) * 256);
  rgb[1] = static_cast<std::uint16_t>(((word >> 8) & 0xFF) * 256);
  rgb[2] = static_cast<std::uint16_t>((word & 0xFF) * 256);
  return true;
}

bool CColorView::GetColor(std::uint16_t rgb[3]) const {
  if (!has_color_) return false;
  std::memcpy(rgb, rgb_, sizeof rgb_);
  return true;
}

void CColorView::SetColor(const std::uint16_t* rgb) {
  has_color_ = rgb != nullptr;
  if (rgb != nullptr) std::memcpy(rgb_, rgb, sizeof rgb_);
  update();
}

void CColorView::paintEvent(QPaintEvent*) {
  if (!has_color_) return;  // what lies behind shows
  QPainter p(this);
  // The channels are bytes times 256: the top byte is the colour asked for.
  p.fillRect(rect(), QColor(rgb_[0] >> 8, rgb_[1] >> 8, rgb_[2] >> 8));
}

void CColorView::mousePressEvent(QMouseEvent* event) {
  // A child that takes the press accepts it, and Qt then never hands it
  // up here: only presses on the empty area reach the owner.
  event->accept();
  if (owner_ != nullptr) owner_->value_changed(mac_ev_to_modifiers(event->modifiers()));
}

VExError VBackColorView::create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void*) {
  attr = (flags & VSF_ATTR) ? status->attr : 0;
  QWidget* host_pane = v_pane_of(host);
  // The host must have a pane to put this one in; this is checked before the widget is made.
  if (host_pane == nullptr) er_panic("non-LView object cannot be parent");
  pane_ = new CColorView(this);
  v_install_pane(this, pane_, host_pane);
  return host->add_child_do(this);
}

VExError VBackColorView::destroy_do(VObject* host) {
  // The widget is told first, so a press that still reaches it finds a null owner and does
  // nothing.
  if (pane_ != nullptr) pane_->forget_owner();
  pane_ = nullptr;
  return v_pane_detach(this, host);
}

VExError VBackColorView::get_status(VObjectStatus* out, std::uint32_t flags) {
  return v_pane_get_status_locked(this, pane_, out, flags);
}

VExError VBackColorView::set_status(const VObjectStatus* in, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive()) {
    // The lock is released by hand, so any new exit between here and the end needs its own unlock.
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  VExError r{0, flags, 0};
  if (pane_ != nullptr) v_set_status_standard(r, in, flags, this, pane_);
  // These two flags ask for work and are not values to keep. They are held back from the stored
  // status, acted on below, and then removed from the flags of the result.
  std::uint32_t actions = flags & (VSF_CALC_MIN | VSF_LAYOUT);
  VExError stored = VObject::set_status(in, flags & ~actions);
  r = v_merge_stored_status(r, stored);
  if ((flags & VSF_ATTR) && pane_ != nullptr) {
    std::uint16_t rgb[3];
    // A word without a colour clears the pane, so what lies behind shows again.
    pane_->SetColor(v_back_color_platform(in->attr, rgb) ? rgb : nullptr);
  }
  v_container_actions(this, actions, [this](VLayout& layout, bool calc_min) {
    layout_in_frame(layout, this, calc_min, 0);
  });
  r.flags &= ~(VSF_CALC_MIN | VSF_LAYOUT);
  unlock(this);
  // Done after the unlock, on the flags as the caller gave them.
  if (flags & kRelayoutFlags) VLayout::mark(this);
  return r;
}

void VBackColorView::redraw(s_rect* rect) { v_redraw_pane(this, rect); }

void VBackColorView::value_changed(std::int16_t modifiers) {
  // Function and data are read when the press happens, so replacing the handler later does not
  // change a call already queued.
  VHandler h = value_event_handler;
  if (h.function != nullptr) vq_insert_callback(this, h.function, h.data, &modifiers, sizeof modifiers);
}
