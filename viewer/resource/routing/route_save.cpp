// The disk cache task's routing writer.
#include "runtime/scheduler/task.h"
#include "store/control/rcache.h"
#include "store/routing/rt_cache.h"
#include "viewer/resource/routing/route_internal.h"

void routing_cache_invoke() {
  std::vector<mpr*> to_save;
  lock_routes();
  mpr* sentinel = &direct.slots[0];
  for (mpr* r = sentinel->next; r != sentinel; r = r->next) {
    if (r->state == kRouteResolved && (r->flags & kRouteToSave) != 0) {
      r->flags &= static_cast<std::uint16_t>(~kRouteToSave);
      ++r->lock;
      to_save.push_back(r);
    }
  }
  // The file is written without the lock; the routes are held meanwhile,
  // and their paths change only under the lock, so each is copied first.
  std::vector<rt_route> copies;
  copies.reserve(to_save.size());
  for (mpr* r : to_save) {
    rt_route stored;
    stored.modify = r->modify;
    stored.update = r->update;
    stored.path = r->path;
    copies.push_back(std::move(stored));
  }
  unlock_routes();
  for (rt_route& stored : copies)
    if (stored.path.size() >= 2) set_rt_cache(&stored);
  lock_routes();
  for (mpr* r : to_save) _flush_route(r);
  unlock_routes();
  flush_rt_cache();
  sleep_sec(1);
  std::u32string url;
  while (delete_purge_url(&url)) purge_rcache(url);
  flush_rt_cache();
}
