/*
 * Reads the length of a radar's beam queue while holding radar_lock.
 */
#include "viewer/radar/switch/rc_warp.h"

int rc_beam_count(radar* r) {
  if (r == nullptr) return 0;
  i_lock_task(radar_lock);
  const int count = r->beam_queue.count;
  i_unlock_task(radar_lock, "rc_beam_count");
  return count;
}
