// The peer of the map frame's drag latency: a bare QWidget showing a
// 600 x 400 picture, which a drag with the first button shifts by the
// pointer's way since the press, on each move, the gap filled with the
// picture's border average as the map frame fills it.
//
//   flame_latency_bare PICTURE.png X Y
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

// Each channel's mean over the top and bottom rows and the left and right
// columns.
QColor border_average(const QImage& image) {
  long sum[3] = {0, 0, 0}, n = 0;
  auto add = [&](int x, int y) {
    QRgb p = image.pixel(x, y);
    sum[0] += qRed(p), sum[1] += qGreen(p), sum[2] += qBlue(p), ++n;
  };
  for (int x = 0; x < image.width(); ++x) add(x, 0), add(x, image.height() - 1);
  for (int y = 0; y < image.height(); ++y) add(0, y), add(image.width() - 1, y);
  return n == 0 ? QColor(Qt::white) : QColor(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n));
}

class Shifter : public QWidget {
 public:
  explicit Shifter(const QImage& image) : image_(image), fill_(border_average(image)) {
    setFixedSize(600, 400);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) press_ = e->position().toPoint(), offset_ = {};
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & Qt::LeftButton)) return;
    offset_ = e->position().toPoint() - press_;
    update();
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    offset_ = {};
    update();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), fill_);
    p.drawImage(offset_, image_);
  }

 private:
  QImage image_;
  QColor fill_;
  QPoint press_, offset_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: flame_latency_bare PICTURE.png X Y\n");
    return 2;
  }
  QApplication app(argc, argv);
  QImage image(QString::fromLocal8Bit(argv[1]));
  if (image.isNull()) {
    std::fprintf(stderr, "flame_latency_bare: cannot read %s\n", argv[1]);
    return 1;
  }
  Shifter shifter(image.convertToFormat(QImage::Format_RGB32));
  shifter.setWindowTitle("bare shift");
  shifter.move(std::atoi(argv[2]), std::atoi(argv[3]));
  shifter.show();
  return app.exec();
}
