// The event loop of the windowed program: Qt's own loop, with the reactor
// attached through one socket notifier on its epoll descriptor and the
// repeaters called each time the dispatcher is about to block.
#pragma once

#include "platform/event_loop.h"

#include <QObject>
#include <QTimer>
#include <memory>

class QSocketNotifier;

namespace platform {

class QtLoop : public QObject, public EventLoop {
 public:
  // Call before the QApplication is made: selects the plain Unix event
  // dispatcher, whose about-to-block hook runs on every idle pass.
  static void prepare_environment();

  QtLoop();
  ~QtLoop() override;

  void run() override;
  void quit() override;
  void set_sleep_ticks(int ticks) override { sleep_ticks_ = ticks; }
  int sleep_ticks() const override { return sleep_ticks_; }

 private:
  void on_about_to_block();
  void on_reactor_ready();

  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer wake_timer_;
  int sleep_ticks_ = 0;
  bool in_pass_ = false;
};

}  // namespace platform
