// The bare program the viewer's start is measured against: a Qt window of
// 600 x 400 showing a PNG, which logs "first paint: cpu C ms, wall W ms"
// at its first paint and ends.
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

const auto g_start = std::chrono::steady_clock::now();

class Picture : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    if (done_) return;
    done_ = true;
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
    std::printf("first paint: cpu %.1f ms, wall %.1f ms\n", t.tv_sec * 1e3 + t.tv_nsec / 1e6, wall);
    std::fflush(stdout);
    QTimer::singleShot(0, qApp, &QApplication::quit);
  }

 private:
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_first_start_bare PICTURE.png\n");
    return 2;
  }
  QApplication app(argc, argv);
  Picture picture;
  picture.setPixmap(QPixmap(QString::fromLocal8Bit(argv[1])));
  picture.setFixedSize(600, 400);
  picture.setWindowTitle("bare");
  picture.show();
  return app.exec();
}
