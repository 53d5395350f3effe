// Wait-for-all sync links.
#include "runtime/queues/waitsync.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"
#include "runtime/system/panic.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"

#include <cstdint>

namespace {

// A list word below this is not a pointer but damage.
constexpr std::uintptr_t kLowestPointer = 4096;

// Null is an empty list and passes; only words from 1 to 4095 panic, so a damaged word above that
// goes unnoticed here.
void check_point_list(const waitsync_point* point, const char* failure) {
  auto word = reinterpret_cast<std::uintptr_t>(point->links);
  if (word != 0 && word < kLowestPointer) er_panic(failure);
}

// Unlinks `link` from the client's list; false when it is not there.
bool unlink_from_client(waitsync_link* link) {
  for (waitsync_link** at = &link->client->links; *at != nullptr; at = &(*at)->next_of_client) {
    if (*at == link) {
      *at = link->next_of_client;
      return true;
    }
  }
  return false;
}

// The link itself is neither freed nor taken off its client's list; that is left to the caller.
bool unlink_from_point(waitsync_link* link) {
  for (waitsync_link** at = &link->point->links; *at != nullptr; at = &(*at)->next_of_point) {
    if (*at == link) {
      *at = link->next_of_point;
      return true;
    }
  }
  return false;
}

}  // namespace

void _waitsync_ack(waitsync_client* client, waitsync_point* point, int mode) {
  check_point_list(point, "1");
  for (waitsync_link* link = point->links; link != nullptr; link = link->next_of_point)
    if (link->client == client) return;
  // Reached only for a new link: repeating an ack with mode 1 for a pair already linked leaves the
  // mark as it was.
  if (mode == 1) point->mark = 1;
  auto* link = static_cast<waitsync_link*>(d_alloc(sizeof(waitsync_link)));
  *link = waitsync_link{point->links, client->links, point, client};
  point->links = link;
  client->links = link;
  ++client->count;
  check_point_list(point, "1-1");
}

// A client linked to points A and B stays asleep when A is released, because B's link remains; B's
// release then wakes it. The client's count is not lowered here, so it keeps the number of links
// made until the client is cleared.
void _waitsync_wakeup(waitsync_point* point) {
  check_point_list(point, "2");
  waitsync_link* link = point->links;
  while (link != nullptr) {
    // Read before the link is freed below.
    waitsync_link* next = link->next_of_point;
    if (!unlink_from_client(link)) er_panic("_waitsync_wakeup");
    if (link->client->links == nullptr) wakeup_task(link->client);
    d_f_ree(link);
    link = next;
  }
  // The links were not taken off the point's list one by one, so the head still refers to freed
  // memory until this line.
  point->links = nullptr;
  point->mark = 0;
}

int _waitsync_sleep(waitsync_client* client) {
  int slept = 0;
  // Being woken does not prove that the links are gone, so the list is read again under the lock,
  // which has to be retaken after each sleep.
  while (client->links != nullptr) {
    slept = 1;
    i_sleep_task(client, utils_lock);
    i_lock_task(utils_lock);
  }
  return slept;
}

void _waitsync_clear(waitsync_client* client) {
  waitsync_link* link = client->links;
  while (link != nullptr) {
    waitsync_link* next = link->next_of_client;
    // A link left on its point would make a later release of that point follow freed memory and a
    // client that may no longer exist. The point's mark is not touched.
    if (!unlink_from_point(link)) er_panic("_waitsync_clear");
    d_f_ree(link);
    link = next;
  }
  client->count = 0;
  client->links = nullptr;
}

void waitsync_ack(waitsync_client* client, waitsync_point* point, int mode) {
  i_lock_task(utils_lock);
  _waitsync_ack(client, point, mode);
  i_unlock_task(utils_lock, "waitsync_ack");
}

void waitsync_wakeup(waitsync_point* point) {
  i_lock_task(utils_lock);
  _waitsync_wakeup(point);
  i_unlock_task(utils_lock, "waitsync_wakeup");
}

int waitsync_sleep(waitsync_client* client) {
  // Taking the lock again after the sleep would leave the caller at the
  // lock's raised priority: give it its own back.
  int previous = get_pri(nullptr);
  i_lock_task(utils_lock);
  int slept = _waitsync_sleep(client);
  i_unlock_task(utils_lock, "waitsync_sleep");
  change_pri(nullptr, previous);
  return slept;
}

void waitsync_clear(waitsync_client* client) {
  i_lock_task(utils_lock);
  _waitsync_clear(client);
  i_unlock_task(utils_lock, "waitsync_clear");
}
