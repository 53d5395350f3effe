/*
 * Ties an object to its QWidget through the object's info field and carries status between the
 * two. Installing stores the widget there and marks it with the object's id; releasing clears the
 * field before the widget is scheduled for deletion, so later lookups find no pane. The two status
 * functions report the flags they did not serve, which leaves those to the caller.
 */
#include "toolkit/pane/v_pane.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/lstring.h"
#include "toolkit/s_rect.h"

#include <QApplication>
#include <QPalette>
#include <QVariant>

namespace {
constexpr const char* kPaneIdProperty = "v_pane_id";
}

QWidget* v_pane_of(VObject* obj) { return obj == nullptr ? nullptr : static_cast<QWidget*>(obj->get_info_this()); }

void v_redraw_pane(VObject* obj, const s_rect* rect) {
  VOBJ_LOCK(obj);
  if (obj->alive()) {
    if (QWidget* pane = v_pane_of(obj)) {
      // s_rect leaves out its right and bottom edges, so the differences are the extents: left 10
      // and right 50 give a width of 40.
      if (rect == nullptr) pane->update();
      else pane->update(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    }
  }
  VObject::unlock(obj);
}

QWidget* v_install_pane(VObject* obj, QWidget* pane, QWidget* host_pane) {
  pane->setProperty(kPaneIdProperty, static_cast<qulonglong>(obj->id));
  pane->setObjectName(QString::number(obj->id));
  // setParent hides a widget, so setVisible(true) has to come after it.
  if (host_pane != nullptr) pane->setParent(host_pane);
  pane->setGeometry(0, 0, 0, 0);
  pane->setEnabled(true);
  pane->setVisible(true);
  obj->info = pane;
  return pane;
}

std::uint32_t v_pane_id(const QWidget* pane) {
  return pane == nullptr ? 0 : static_cast<std::uint32_t>(pane->property(kPaneIdProperty).toULongLong());
}

void v_release_pane(VObject* obj) {
  QWidget* pane = v_pane_of(obj);
  obj->info = nullptr;
  if (pane == nullptr) return;
  pane->hide();
  // A Qt event of the pane may be under way below us.
  pane->deleteLater();
}

void v_get_status_standard(VExError& result, VObjectStatus* out, std::uint32_t* flags, QWidget* pane) {
  if (*flags & VSF_POSITION) {
    out->position = {static_cast<std::int16_t>(pane->x()), static_cast<std::int16_t>(pane->y())};
  }
  if (*flags & VSF_SIZE) {
    out->size = {static_cast<std::int16_t>(pane->width()), static_cast<std::int16_t>(pane->height())};
  }
  if (*flags & VSF_ENABLED) out->enabled = pane->isEnabled() ? 1 : 0;
  *flags &= ~(VSF_POSITION | VSF_SIZE | VSF_ENABLED);
  result = {0, *flags, 0};
}

void v_set_status_standard(VExError& result, const VObjectStatus* in, std::uint32_t flags, const VObject* current,
                           QWidget* pane) {
  // The new size is compared with the object's recorded one, not with the pane's; a negative
  // extent is raised to 0 before it reaches Qt.
  if ((flags & VSF_SIZE) && (in->size.w != current->size.w || in->size.h != current->size.h)) {
    pane->resize(std::max<int>(in->size.w, 0), std::max<int>(in->size.h, 0));
  }
  if ((flags & VSF_POSITION) && (in->position.w != current->position.w || in->position.h != current->position.h)) {
    pane->move(in->position.w, in->position.h);
  }
  if (flags & VSF_ENABLED) pane->setEnabled(in->enabled != 0);
  if (flags & VSF_VISIBLE) pane->setVisible(in->visible != 0);
  result = {0, flags & ~(VSF_SIZE | VSF_POSITION | VSF_ENABLED | VSF_VISIBLE), 0};
}

void rect_conv_i2s(VRect16* out, int a, int b, int c, int d) {
  out->left = static_cast<std::int16_t>(a);
  out->top = static_cast<std::int16_t>(b);
  out->right = static_cast<std::int16_t>(c);
  out->bottom = static_cast<std::int16_t>(d);
}

std::uint32_t vobject_get_hilite_color() {
  static std::uint32_t colour = 0;
  // The top byte is set to 0xFF, so a colour once read is never 0 and 0 can mean "not read yet".
  // Red 10, green 20 and blue 30 give 0xFF0A141E. A later palette change is not picked up.
  if (colour == 0) {
    QColor c = QApplication::palette().color(QPalette::Highlight);
    colour = 0xFF000000u + (static_cast<std::uint32_t>(c.red()) << 16) + (static_cast<std::uint32_t>(c.green()) << 8) +
             static_cast<std::uint32_t>(c.blue());
  }
  return colour;
}
