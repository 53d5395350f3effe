#include "platform/qt_loop.h"

#include <cstdio>

#include "platform/reactor.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdlib>

namespace platform {

void QtLoop::prepare_environment() { setenv("QT_NO_GLIB", "1", 1); }

QtLoop::QtLoop() {
  Reactor& reactor = Reactor::instance();
  notifier_ = std::make_unique<QSocketNotifier>(reactor.epoll_fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { on_reactor_ready(); });
  // The wake timer ends the dispatcher's wait after the sleep time, so the
  // repeaters run again even when no event comes.
  wake_timer_.setSingleShot(true);
  QObject::connect(&wake_timer_, &QTimer::timeout, this, [] {});
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                   [this] { on_about_to_block(); });
}

QtLoop::~QtLoop() = default;

void QtLoop::run() { QCoreApplication::exec(); }

// exit, not quit: Qt's quit first sends every top-level window a close,
// and the program's windows answer a close with their own close protocol
// (a close handler, or hiding and destroying the window) and refuse it,
// which cancels the quit. The program has asked its own quit questions by
// the time it ends the loop.
void QtLoop::quit() { QCoreApplication::exit(0); }

void QtLoop::on_reactor_ready() { Reactor::instance().poll(0); }

void QtLoop::on_about_to_block() {
  std::fflush(stdout);  // nothing printed waits in the buffer while the program idles
  // The repeaters may run tasks, and tasks may touch widgets, which can
  // make the dispatcher ask again: one pass at a time.
  if (in_pass_) return;
  in_pass_ = true;
  note_pass();
  Reactor::instance().poll(0);
  call_repeaters(nullptr);
  wake_timer_.start(static_cast<int>(ticks_to_nanos(sleep_ticks_) / 1'000'000));
  in_pass_ = false;
}

}  // namespace platform
