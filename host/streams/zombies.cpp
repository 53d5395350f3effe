// Zombies: closed records stay recognisable as closed for a while, then
// the 11-second tick frees them and retires their handles.
#include "host/streams/stream_internal.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"

stream_record* close_zonbie_list = nullptr;
std::int32_t zonbie_count = 0;
std::uint32_t zonbie_life_time = 300;

namespace {

constexpr int kZombieTickSeconds = 11;

void zonbie_tick(std::intptr_t) {
  int saved = stream_lock_up();
  std::uint32_t now = stream_now();
  // A handle still used long after its close shows how long handles
  // linger: keep zombies twice that long.
  for (stream_record* z = close_zonbie_list; z != nullptr; z = z->next) {
    std::uint32_t lingering = z->last_close_attempt - z->close_time;
    if (2 * lingering > zonbie_life_time) zonbie_life_time = 2 * lingering;
  }
  for (stream_record** link = &close_zonbie_list; *link != nullptr;) {
    stream_record* z = *link;
    // A task still inside an operation of the closed stream (a kind that
    // does not wait for them at its close) keeps the record alive.
    if (now - z->close_time >= zonbie_life_time && z->operations == nullptr) {
      *link = z->next;
      retire_stream_record(z);
      --zonbie_count;
    } else {
      link = &z->next;
    }
  }
  stream_unlock(saved);
}

}  // namespace

void retire_stream_record(stream_record* s) {
  s->self = nullptr;
  handle_release(s->handle);
  d_f_ree(s);
}

void init_zombies() { new_tick(&zonbie_tick, kZombieTickSeconds, 0); }
