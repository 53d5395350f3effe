// A post made from event-loop code after the scheduler's turn of an idle
// pass: the wake-up of the queue ends the loop's wait at once, so the
// handler runs before any timer of the loop or of the reactor comes due.
#include "tests/toolkit/qt/qt_harness.h"

#include "platform/clock.h"
#include "platform/reactor.h"
#include "toolkit/v_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

namespace toolkit_qt_test {
namespace {

class Plain : public VObject {
 public:
  long get_type() const override { return VT_PUSH_BUTTON; }
  VExError create_do(const VObjectStatus*, std::uint32_t, VObject*, void*) override { return {}; }
  VExError destroy_do(VObject*) override { return {}; }
};

platform::Nanos handled_at = -1;
void handler(VObject*, void*, void*) {
  handled_at = platform::now_nanos();
  QCoreApplication::quit();
}

// Registered after the scheduler's repeater, so no task runs in this pass
// after its post. It posts in a pass whose next reactor timer is at least
// 300 ms away, then asks the loop for a 10-second wait: without a wake-up
// nothing ends that wait before the timer.
class PostAfterSchedulerTurn : public platform::Periodical {
 public:
  explicit PostAfterSchedulerTurn(VObject* object) : object_(object) {}
  void SpendTime(const platform::Event*) override {
    if (posted_at >= 0) return;
    // The loop's first passes of a run may still see the wake-up with
    // which the previous run was ended.
    if (++passes_ < 3) return;
    platform::Nanos now = platform::now_nanos();
    platform::Reactor& reactor = platform::Reactor::instance();
    platform::Nanos due = reactor.has_timers() ? reactor.next_due() : now + platform::kNanosPerSecond * 10;
    if (due - now < platform::millis_to_nanos(300)) return;  // a later pass
    next_timer_due = due;
    posted_at = now;
    vq_insert_callback(object_, handler, nullptr, nullptr, 0);
    // Asked after the post, as a later repeater of the same pass may: the
    // ready worker's request for no wait is overruled, and only the
    // queue's own wake-up ends the wait.
    loop().set_sleep_ticks(600);
  }
  platform::Nanos posted_at = -1;
  platform::Nanos next_timer_due = -1;

 private:
  VObject* object_;
  int passes_ = 0;
};

struct Outcome {
  bool handled;
  bool before_next_timer;
};

Outcome post_from_the_loop(int limit_ms) {
  handled_at = -1;
  static Plain object;  // queued events may still hold it after the run
  PostAfterSchedulerTurn poster(&object);
  poster.StartRepeating();
  loop().add_repeater(&poster);
  // Only the handler or the limit ends the loop: no timer of the test may
  // wake it in between.
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::quit(); });
  limit.start(limit_ms);
  loop().run();
  loop().remove_repeater(&poster);
  bool handled = handled_at >= 0;
  return {handled, handled && poster.posted_at >= 0 && handled_at < poster.next_timer_due};
}

TEST(ToolkitQtWake, APostFromTheLoopAfterTheSchedulersTurnIsServedBeforeAnyTimerComesDue) {
  ASSERT_TRUE(in_qt_task([] { init_v_queue(); }));
  Outcome outcome = post_from_the_loop(5000);
  EXPECT_TRUE(outcome.handled);
  EXPECT_TRUE(outcome.before_next_timer);
}

TEST(ToolkitQtWake, WithoutTheWakeUpTheSamePostWaitsForATimer) {
  // The control case: what the wake-up saves.
  ASSERT_TRUE(in_qt_task([] { init_v_queue(); }));
  void (*saved)() = v_queue_wake_scheduler;
  v_queue_wake_scheduler = nullptr;
  Outcome outcome = post_from_the_loop(5000);
  v_queue_wake_scheduler = saved;
  EXPECT_TRUE(outcome.handled);
  EXPECT_FALSE(outcome.before_next_timer);
}

}  // namespace
}  // namespace toolkit_qt_test
