// Throughput of each stream: bytes read per second, measured at intervals
// that shorten as the stream gets faster, rising at once and falling
// slowly.
#include "host/streams/stream_internal.h"

#include "runtime/scheduler/task.h"

namespace {

constexpr int kScanSeconds = 2;

void measure(stream_record* s, std::uint32_t now) {
  std::uint32_t elapsed = now - s->measure_time;
  // With no time passed, the byte count stays for the next measurement and the division below is
  // avoided.
  if (elapsed == 0) return;
  float x = static_cast<float>(s->measure_bytes) / static_cast<float>(elapsed);
  s->measure_bytes = 0;
  // A negative value takes the first sample as it is. After that a rise replaces the value, while
  // an idle interval after 1000 gives 900.
  if (s->throughput < 0 || x > static_cast<float>(s->throughput)) {
    s->throughput = static_cast<std::int32_t>(x);
  } else {
    s->throughput = static_cast<std::int32_t>(0.9 * s->throughput + 0.1 * x);
  }
  if (s->throughput == 0) {
    s->measure_interval = 10;
  } else {
    // 5000 bytes per second give 30000 / 5000 + 1 = 7 seconds; 1000 gives 31, cut to 10, and above
    // 30000 the result 1 is raised to 2.
    std::int32_t interval = 30000 / s->throughput + 1;
    s->measure_interval = interval < 2 ? 2 : interval > 10 ? 10 : interval;
  }
  s->measure_time = now;
}

void thput_task(void*) {
  for (;;) {
    sleep_sec(kScanSeconds);
    int saved = stream_lock_up();
    std::uint32_t now = stream_now();
    for (stream_record* s = stream_list; s != nullptr; s = s->next) {
      if (s->measure_time + static_cast<std::uint32_t>(s->measure_interval) <= now) measure(s, now);
      release_idle_spare(s);
    }
    stream_unlock(saved);
  }
}

}  // namespace

void init_throughput() { create_task(&thput_task, nullptr, 4, "thput_task"); }
