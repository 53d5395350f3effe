#include "host/interp/net/silent_slots.h"

std::uint64_t silent_slots::take(std::uint32_t peer, void* connection) {
  if (held(peer) >= per_peer_)
    drop_oldest_of(peer);
  else if (held() >= total_)
    drop_oldest_of(fullest_peer());
  std::uint64_t number = next_++;
  slots_.emplace(number, slot{peer, connection});
  ++per_peer_count_[peer];
  return number;
}

void silent_slots::release(std::uint64_t number) {
  auto found = slots_.find(number);
  if (found == slots_.end()) return;
  auto count = per_peer_count_.find(found->second.peer);
  if (--count->second == 0) per_peer_count_.erase(count);
  slots_.erase(found);
}

int silent_slots::held(std::uint32_t peer) const {
  auto found = per_peer_count_.find(peer);
  return found == per_peer_count_.end() ? 0 : found->second;
}

void silent_slots::drop_oldest_of(std::uint32_t peer) {
  for (auto& [number, each] : slots_) {
    if (each.peer != peer) continue;
    void* connection = each.connection;
    // The slot goes before the connection is ended: the drop may switch
    // tasks, and the dropped connection's own release then finds nothing.
    release(number);
    drop_(connection);
    return;
  }
}

std::uint32_t silent_slots::fullest_peer() const {
  std::uint32_t fullest = 0;
  int most = -1;
  // The oldest slot's peer wins a tie: the walk goes by age.
  for (const auto& [number, each] : slots_) {
    int count = held(each.peer);
    if (count > most) {
      most = count;
      fullest = each.peer;
    }
  }
  return fullest;
}
