#include "toolkit/draw/custom_draw.h"

#include "toolkit/app_busy.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/v_queue.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

CCustomDraw* CCustomDraw::sTracked = nullptr;
CCustomDraw* CCustomDraw::sLastPointed = nullptr;

namespace {
std::int16_t modifiers_now() { return mac_ev_to_modifiers(QGuiApplication::queryKeyboardModifiers()); }
std::uint32_t ticks_of(const QInputEvent* event) { return v_ticks_of_ms(event->timestamp()); }
}  // namespace

CCustomDraw::CCustomDraw(VDraw* draw_owner) : owner(draw_owner) {
  setMouseTracking(true);
  setAttribute(Qt::WA_NoSystemBackground, false);
}

CCustomDraw::~CCustomDraw() {
  // A pane deleted during a press would otherwise leave the loop's waits
  // short for ever.
  if (button != 0) --appBusyLv;
  if (sTracked == this) sTracked = nullptr;
  if (sLastPointed == this) sLastPointed = nullptr;
}

void CCustomDraw::send(std::uint8_t kind, QPoint point, std::uint32_t time, std::int16_t modifiers) {
  if (owner == nullptr) return;
  VMouseEvent event;
  event.kind = kind;
  event.time = time;
  event.x = static_cast<std::int16_t>(point.x());
  event.y = static_cast<std::int16_t>(point.y());
  event.button = button;
  event.modifiers = modifiers;
  owner->mouse_event(&event);
}

void CCustomDraw::press(QMouseEvent* event, bool double_click) {
  // A second press while one is held (another button) changes nothing.
  if (button != 0) return;
  move_pending = false;
  move_recorded = false;
  button = v_press_button(event->button(), event->modifiers());
  sTracked = this;
  sLastPointed = this;
  QPoint point = event->position().toPoint();
  std::int16_t modifiers = mac_ev_to_modifiers(event->modifiers());
  send(V_MOUSE_PRESS, point, ticks_of(event), modifiers);
  if (double_click) send(V_MOUSE_DOUBLE_CLICK, point, ticks_of(event), modifiers);
  ++appBusyLv;
}

void CCustomDraw::mousePressEvent(QMouseEvent* event) { press(event, false); }

// Qt reports the second press of a double click as a double click alone.
void CCustomDraw::mouseDoubleClickEvent(QMouseEvent* event) { press(event, true); }

void CCustomDraw::mouseReleaseEvent(QMouseEvent* event) {
  if (button == 0) return;
  // Only the button of the press ends it.
  if (event->buttons() != Qt::NoButton) return;
  move_pending = false;
  move_recorded = false;
  send(V_MOUSE_RELEASE, event->position().toPoint(), ticks_of(event), mac_ev_to_modifiers(event->modifiers()));
  button = 0;
  --appBusyLv;
  if (sTracked == this) sTracked = nullptr;
  // The pane that lost the pointer during the drag hears of the pane now
  // under it through Qt's enter after the release.
}

void CCustomDraw::mouseMoveEvent(QMouseEvent* event) {
  QPoint point = event->position().toPoint();
  std::uint32_t time = ticks_of(event);
  std::int16_t modifiers = mac_ev_to_modifiers(event->modifiers());
  if (sTracked == this) {
    bool inside = rect().contains(point);
    if (inside && sLastPointed != this) {
      sLastPointed = this;
      MouseEnter(time, modifiers);
    } else if (!inside && sLastPointed == this) {
      sLastPointed = nullptr;
      MouseLeave(point, time, modifiers);
    }
  } else if (sTracked != nullptr) {
    return;
  } else if (sLastPointed != this) {
    // A move may come before Qt's enter.
    if (sLastPointed != nullptr) sLastPointed->MouseLeave(sLastPointed->mapFromGlobal(event->globalPosition().toPoint()), time, modifiers);
    sLastPointed = this;
    MouseEnter(time, modifiers);
  }
  MouseWithin(point, time, modifiers);
}

void CCustomDraw::enterEvent(QEnterEvent* event) {
  if (sTracked != nullptr || sLastPointed == this) return;
  std::uint32_t time = ticks_of(event);
  std::int16_t modifiers = mac_ev_to_modifiers(event->modifiers());
  if (sLastPointed != nullptr) sLastPointed->MouseLeave(sLastPointed->mapFromGlobal(QCursor::pos()), time, modifiers);
  sLastPointed = this;
  MouseEnter(time, modifiers);
}

void CCustomDraw::leaveEvent(QEvent*) {
  // While a press is followed the moves decide.
  if (sTracked != nullptr || sLastPointed != this) return;
  sLastPointed = nullptr;
  MouseLeave(mapFromGlobal(QCursor::pos()), 0, modifiers_now());
}

void CCustomDraw::MouseEnter(std::uint32_t time, std::int16_t modifiers) {
  move_pending = false;
  move_recorded = false;
  send(V_MOUSE_ENTER, mapFromGlobal(QCursor::pos()), time, modifiers);
}

void CCustomDraw::MouseLeave(QPoint point, std::uint32_t time, std::int16_t modifiers) {
  move_pending = false;
  move_recorded = false;
  send(V_MOUSE_LEAVE, point, time, modifiers);
}

void CCustomDraw::MouseWithin(QPoint point, std::uint32_t time, std::int16_t modifiers) {
  if (move_pending) {
    recorded_ = {point, time, modifiers};
    move_recorded = true;
    return;
  }
  last_move_sent = point;
  send(V_MOUSE_MOVE, point, time, modifiers);
}

void CCustomDraw::ReplayRecordedMove() {
  move_pending = false;
  if (move_recorded) {
    move_recorded = false;
    MouseWithin(recorded_.point, recorded_.time, recorded_.modifiers);
  }
  move_recorded = false;
}

void CCustomDraw::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (owner != nullptr)
    owner->resize_event({static_cast<std::int16_t>(width()), static_cast<std::int16_t>(height())});
}

void CCustomDraw::paint_picture(const QImage& picture, bool alpha) {
  QPainter painter(this);
  bool covers = !alpha && picture.width() >= width() && picture.height() >= height();
  if (testAttribute(Qt::WA_OpaquePaintEvent) && !covers) {
    // Qt left the pane's background to us this time.
    painter.fillRect(rect(), palette().brush(QPalette::Window));
  }
  // A copied picture that covers the pane needs no background beneath:
  // the repaint is one copy.
  setAttribute(Qt::WA_OpaquePaintEvent, covers);
  if (picture.isNull()) return;
  painter.setClipRect(rect());
  painter.setCompositionMode(alpha ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Source);
  painter.drawImage(QPoint(0, 0), picture);
}

void CCustomDraw::refresh_shown(const QImage& offscreen, bool alpha, bool held) {
  // Taking the image (bits()) gives it a new cache key; a picture made
  // while a task held it may have been changed since without one.
  if (!shown_.isNull() && offscreen.cacheKey() == shown_key_ && alpha == shown_alpha_ && !shown_from_held_) return;
  // In copy mode the alpha byte is a filler: read as opaque. A drag
  // changes the picture on every move and keeps its size: the kept
  // picture's memory is written again instead of a new one allocated and
  // faulted in at each paint.
  if (!alpha && reuse_opaque_copy(offscreen)) {
    shown_key_ = offscreen.cacheKey();
    shown_alpha_ = false;
    shown_from_held_ = held;
    return;
  }
  shown_ = alpha ? offscreen.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                 : offscreen.convertToFormat(QImage::Format_RGB32);
  shown_key_ = offscreen.cacheKey();
  shown_alpha_ = alpha;
  shown_from_held_ = held;
}

bool CCustomDraw::reuse_opaque_copy(const QImage& offscreen) {
  if (offscreen.format() != QImage::Format_ARGB32 || shown_.format() != QImage::Format_RGB32 ||
      shown_.size() != offscreen.size())
    return false;
  // As Qt's own conversion to the opaque form: the colour bytes as they
  // stand, the alpha byte set. scanLine() detaches a shared picture first.
  const int width = offscreen.width();
  for (int y = 0; y < offscreen.height(); ++y) {
    const auto* from = reinterpret_cast<const std::uint32_t*>(offscreen.constScanLine(y));
    auto* to = reinterpret_cast<std::uint32_t*>(shown_.scanLine(y));
    for (int x = 0; x < width; ++x) to[x] = from[x] | 0xFF000000u;
  }
  return true;
}

void CCustomDraw::paintEvent(QPaintEvent*) {
  if (owner == nullptr) return;
  VImage* image = owner->get_image();
  // Waiting for the area's lock lets tasks run, and one of them may have
  // destroyed the area (which clears owner) meanwhile.
  if (owner == nullptr) {
    if (image != nullptr) v_image_unref(image);
    return;
  }
  bool alpha = (owner->attr & VDRAW_USE_ALPHA) != 0;
  if (image == nullptr) {
    shown_ = QImage();
    paint_picture(shown_, alpha);
    return;
  }
  // Tasks run on this thread between events only, so an image not locked
  // now stays untouched for the whole paint.
  if (image->locked && !force_) {
    paint_picture(shown_, alpha);
    vq_insert_callback(owner, &RedrawAgain, nullptr, nullptr, 0);
  } else if (image->offscreen != nullptr) {
    refresh_shown(*image->offscreen, alpha, image->locked != 0);
    paint_picture(shown_, alpha);
  }
  v_image_unref(image);
}

void CCustomDraw::CopyImageNow() {
  force_ = true;
  repaint();
  force_ = false;
}
