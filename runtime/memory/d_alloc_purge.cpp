// The purge list and the purge task.
#include "runtime/memory/d_alloc_purge.h"

#include "runtime/system/sys_param.h"
#include "runtime/scheduler/task.h"

namespace {

// Left to everything that is not accounted here (code, stacks, the
// platform's own heap).
constexpr std::int64_t kUnaccountedReserve = 26'214'400;  // 25 MiB
constexpr int kPurgeIntervalSec = 5;

mem_purge* g_purge_list = nullptr;

}  // namespace

// Register an entry only once: adding the current head again would link it to itself, and walks of
// the list would never end.
void set_mem_purge(mem_purge* entry) {
  entry->next = g_purge_list;
  g_purge_list = entry;
}

mem_purge* mem_purge_list() { return g_purge_list; }

mem_purge_levels purge_levels_for(std::int64_t budget) {
  std::int64_t room = budget - kUnaccountedReserve;
  // A budget of 126,214,400 leaves room for 100,000,000, so purging starts at 50,000,000 and aims
  // for 33,333,333.
  return {room / 2, room / 3};
}

mem_purge* cheapest_mem_purge(mem_purge* list) {
  mem_purge* cheapest = nullptr;
  std::int32_t lowest_cost = 0;
  for (mem_purge* entry = list; entry != nullptr; entry = entry->next) {
    std::int32_t cost = 0;
    if (entry->check(&cost) != 0) continue;
    // The null test lets the first usable entry in whatever its cost, as lowest_cost still holds
    // its initial 0.
    if (cheapest == nullptr || cost < lowest_cost) {
      cheapest = entry;
      lowest_cost = cost;
    }
  }
  return cheapest;
}

void purge_down_to(std::int64_t used, std::int64_t target) {
  while (used > target) {
    mem_purge* entry = cheapest_mem_purge(g_purge_list);
    if (entry == nullptr) return;
    std::int64_t before = get_d_used_memory();
    // Each request is a third of the excess: 60 MB used against a 33 MB target asks for 9 MB, then
    // the cheapest entry is chosen anew.
    entry->purge((used - target) / 3);
    used = get_d_used_memory();
    if (used >= before) return;
  }
}

void memory_debug_task(void*) {
  for (;;) {
    mem_purge_levels levels = purge_levels_for(get_mem_size());
    std::int64_t used = get_d_used_memory();
    sleep_sec(kPurgeIntervalSec);
    if (used < levels.start) continue;
    purge_down_to(used, levels.target);
  }
}
