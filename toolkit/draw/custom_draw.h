// The Qt pane of a drawing area: paints the area's image and turns Qt's
// mouse events into the area's press, release, move, enter, leave and
// double-click records. Enter and leave of a pressed pane come from the
// moves' geometry (Qt sends none while a button is held); no other pane
// gets either until the release.
#pragma once

#include "toolkit/draw/vmouse_event.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

class VDraw;

class CCustomDraw : public QWidget {
 public:
  explicit CCustomDraw(VDraw* owner);
  ~CCustomDraw() override;

  // Shows the current image now, read as it stands even while a task
  // holds it (the deferred redraw).
  void CopyImageNow();
  // A move, or recorded for later while one is pending.
  void MouseWithin(QPoint point, std::uint32_t time, std::int16_t modifiers);
  void MouseEnter(std::uint32_t time, std::int16_t modifiers);
  void MouseLeave(QPoint point, std::uint32_t time, std::int16_t modifiers);
  // The recorded move, sent again when there is one (the handler is done
  // with the previous move).
  void ReplayRecordedMove();

  VDraw* owner = nullptr;
  std::int16_t button = 0;
  bool move_pending = false;
  bool move_recorded = false;
  QPoint last_move_sent;
  // The pane that was pressed (followed wherever the mouse goes until the
  // release) and the pane that last got an enter; one of each for the
  // whole program.
  static CCustomDraw* sTracked;
  static CCustomDraw* sLastPointed;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void send(std::uint8_t kind, QPoint point, std::uint32_t time, std::int16_t modifiers);
  void press(QMouseEvent* event, bool double_click);
  void paint_picture(const QImage& picture, bool alpha);
  void refresh_shown(const QImage& offscreen, bool alpha, bool held);
  // Copies an opaque picture into the kept one when its size and form fit.
  bool reuse_opaque_copy(const QImage& offscreen);

  // The picture last painted, in its own memory and in the form the
  // painter copies fastest (opaque for copying, premultiplied for alpha).
  // It is made again only when the image has been taken since (a new
  // cache key), so repaints of an unchanged picture are plain copies, and
  // it stays the old picture while a task holds and changes the image.
  QImage shown_;
  qint64 shown_key_ = 0;
  bool shown_alpha_ = false;
  bool shown_from_held_ = false;
  bool force_ = false;
  struct RecordedMove {
    QPoint point;
    std::uint32_t time = 0;
    std::int16_t modifiers = 0;
  } recorded_;
};
