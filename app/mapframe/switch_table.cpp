// The switch table: remote frame ids to the switches that show them, so
// that an agent's event naming a frame id finds its widget.
#include "app/mapframe/flame_switch.h"

#include "runtime/scheduler/lock.h"

SEM* view_agent_session_lock = nullptr;

namespace {

flame_switch* flame_sw_hash[kSwitchBuckets] = {};

}  // namespace

int sw_bucket(std::int32_t id) {
  const int bucket = id % kSwitchBuckets;
  return bucket < 0 ? bucket + kSwitchBuckets : bucket;
}

flame_switch* search_sw_id(std::int32_t id) {
  i_lock_task(view_agent_session_lock);
  flame_switch* found = flame_sw_hash[sw_bucket(id)];
  while (found != nullptr && found->remote_id != id) found = found->next;
  i_unlock_task(view_agent_session_lock, "search_sw_id");
  return found;
}

void insert_sw_hash(flame_switch* sw) {
  i_lock_task(view_agent_session_lock);
  flame_switch** head = &flame_sw_hash[sw_bucket(sw->remote_id)];
  sw->next = *head;
  *head = sw;
  i_unlock_task(view_agent_session_lock, "insert_sw_hash");
}

void delete_sw_hash(flame_switch* sw) {
  if (sw->remote_id == 0) return;
  i_lock_task(view_agent_session_lock);
  for (flame_switch** link = &flame_sw_hash[sw_bucket(sw->remote_id)]; *link != nullptr; link = &(*link)->next) {
    if (*link == sw) {
      *link = sw->next;
      break;
    }
  }
  sw->next = nullptr;
  i_unlock_task(view_agent_session_lock, "delete_sw_hash");
}
