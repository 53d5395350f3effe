#include "toolkit/views/static_text.h"

#include "runtime/system/panic.h"
#include "toolkit/layout.h"
#include "toolkit/pane/pane_status.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/s_rect.h"

#include <QLabel>

namespace {
constexpr std::uint32_t kTextFlags = VSF_WS | VSF_FSIZE | VSF_DESC | VSF_VERTD;
// The flags after which the window is laid out again: besides the text,
// its visibility and its place in the cell, a new writing style or font
// size, which change the room the text needs as much as a new text does.
constexpr std::uint32_t kLabelRelayoutFlags =
    VSF_WS | VSF_FSIZE | VSF_DESC | VSF_VERTD | VSF_VISIBLE | VSF_ALIGN | VSF_PADDING;
}  // namespace

VExError VStaticText::get_status(VObjectStatus* out, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  std::uint32_t rest = flags;
  VExError pane_part{0, flags, 0};
  if (QWidget* pane = v_pane_of(this); pane != nullptr && (flags & VSF_ENABLED)) {
    std::uint32_t only_enabled = VSF_ENABLED;
    v_get_status_standard(pane_part, out, &only_enabled, pane);
    rest &= ~VSF_ENABLED;
    pane_part.flags = rest;
  }
  // Size and position are the cell's, kept in the object.
  VExError r = merge_VExError_vstatus_type(pane_part, VObject::get_status(out, rest));
  unlock(this);
  return r;
}

VExError VStaticText::set_status(const VObjectStatus* in, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  QWidget* pane = v_pane_of(this);
  VExError r{0, flags, 0};
  if (pane != nullptr) {
    v_set_status_standard(r, in, flags & (VSF_ENABLED | VSF_VISIBLE), this, pane);
    r.flags = flags & ~(VSF_ENABLED | VSF_VISIBLE);
  }
  std::int16_t min_h = (flags & VSF_MIN_SIZE) ? in->min_size.h : min_size.h;
  if (flags & VSF_SIZE) {
    if (pane != nullptr && in->size.w != size.w) pane->resize(std::max<int>(in->size.w, 0), std::max<int>(min_h, 0));
    size = in->size;
  }
  if (flags & VSF_POSITION) {
    if (pane != nullptr && in->position != position) {
      // Halved toward zero, as the cell may be lower than the text.
      pane->move(in->position.w, in->position.h + (size.h - min_h) / 2);
    }
  }
  VExError stored = VObject::set_status(in, flags & ~VSF_CALC_MIN & ~VSF_LAYOUT);
  r = v_merge_stored_status(r, stored);
  r.flags &= ~(VSF_CALC_MIN | VSF_LAYOUT | VSF_SIZE | VSF_POSITION);
  if ((flags & kTextFlags) && pane != nullptr) {
    VSize text_size;
    v_set_descriptor(pane, descriptor, ws, fsize, vert_desc != 0, &text_size);
    pane->resize(text_size.w, text_size.h);
    QSize best = pane->sizeHint();
    min_size = {static_cast<std::int16_t>(std::max(best.width(), int{text_size.w})),
                static_cast<std::int16_t>(std::max(best.height(), int{text_size.h}))};
    r.flags &= ~kTextFlags;
  }
  unlock(this);
  if (r.code == 0 && (flags & kLabelRelayoutFlags)) VLayout::mark(this);
  return r;
}

void VStaticText::redraw(s_rect* rect) { v_redraw_pane(this, rect); }

VExError VStaticText::create_do(const VObjectStatus*, std::uint32_t, VObject* host, void*) {
  QWidget* host_pane = v_pane_of(host);
  if (host_pane == nullptr) er_panic("non-LView object cannot be parent");
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  v_install_pane(this, label, host_pane);
  return host->add_child_do(this);
}

VExError VStaticText::destroy_do(VObject* host) {
  host->remove_child_do(this);
  v_release_pane(this);
  if (QWidget* host_pane = v_pane_of(host)) host_pane->update();
  return {};
}
