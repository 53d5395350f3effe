// How the collector's period follows the garbage it finds.
#include "lang/heap/gc.h"

namespace {

constexpr std::int64_t kMuchGarbage = 1000000;
constexpr std::int64_t kSomeGarbage = 500000;
constexpr int kLongestInterval = 10;
constexpr int kFloorFactor = 5;

}  // namespace

int gc_next_interval(int interval, std::int64_t freed, bool descriptors_short, int duration_sec) {
  // Never collect more often than five times what a collection costs; the
  // floor wins over the cap of 10 seconds.
  int floor = kFloorFactor * duration_sec;
  if (freed > kMuchGarbage || descriptors_short) {
    interval /= 2;
    if (interval < 1) interval = 1;
  } else if (freed < kSomeGarbage) {
    if (interval < kLongestInterval) interval += 1;
    if (interval > kLongestInterval) interval = kLongestInterval;
  }
  if (interval < floor) interval = floor;
  return interval;
}
