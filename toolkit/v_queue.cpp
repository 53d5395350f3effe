#include "toolkit/v_queue.h"

#include "host/interp/interp.h"
#include "lang/values/env.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lthread.h"

#ifdef KELDAR_TOOLKIT_QT
#include <QCoreApplication>
#include <QTimer>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>

SYS_QUEUE v_queue;
VEditable* VEditable::focused_object = nullptr;
namespace {

// A post from the event loop's own context would otherwise wait for the
// loop's next timed wake-up (2 or 12 ticks) before a worker starts: a
// 0-ms timer ends the current wait at once, and the pass that follows
// lends its time to the scheduler.
void wake_from_loop() {
#ifdef KELDAR_TOOLKIT_QT
  if (LThread::InMainThread() && QCoreApplication::instance() != nullptr)
    QTimer::singleShot(0, QCoreApplication::instance(), [] {});
#endif
}

}  // namespace

void (*v_queue_wake_scheduler)() = wake_from_loop;

namespace {

struct EventItem {
  queue_node node;
  VHandlerFunc handler;
  VObject* object;
  void* data;
  void* argument;
  std::int32_t length;
  const char* file;
  int line;
};

// "key%p" of the object as an internal string (plain ASCII codes).
l_char* make_key(const VObject* object) {
  char text[48];
  std::snprintf(text, sizeof text, "key%p", static_cast<const void*>(object));
  int n = static_cast<int>(std::strlen(text));
  auto* key = static_cast<l_char*>(d_alloc((n + 1) * static_cast<int>(sizeof(l_char))));
  for (int i = 0; i <= n; ++i) key[i] = static_cast<unsigned char>(text[i]);
  return key;
}

void vq_event_task(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(GET_TKEY(argument));
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  open_self_interpreter(Env1);
  for (;;) {
    queue_node* node = delete_queue(queue, sq_key_cond, key, 0);
    if (node == nullptr) break;
    auto* item = reinterpret_cast<EventItem*>(node);
    item->handler(item->object, item->data, item->argument);
    // The queued event held the object; the zombie tick may now free it.
    VObject::release(item->object);
    d_f_ree(item->node.key);
    if (item->argument != nullptr) d_f_ree(item->argument);
    d_f_ree(item);
  }
  release_qkey(queue, key);
  d_f_ree(key);
  close_self_interpreter();
}

}  // namespace

void init_v_queue() {
  static bool done = false;
  if (done) return;
  done = true;
  v_queue = SYS_QUEUE{};
  v_queue.flags = kQueueFifo;
  v_queue.key_func = vq_event_task;
  v_queue.key_task_priority = 5;
  setup_queue(&v_queue);
}

void* copy_event_arg(const void* argument, std::int32_t length) {
  if (argument == nullptr || length <= 0) return nullptr;
  void* copy = d_alloc(length);
  std::memcpy(copy, argument, static_cast<std::size_t>(length));
  return copy;
}

int xx_vq_insert_callback(VObject* object, VHandlerFunc handler, void* data, const void* argument,
                          std::int32_t length, const char* file, int line) {
  auto* item = reinterpret_cast<EventItem*>(xx_new_queue_node(sizeof(EventItem), file, line));
  item->handler = handler;
  item->object = object;
  item->data = data;
  item->length = argument == nullptr ? 0 : std::max<std::int32_t>(length, 0);
  item->argument = copy_event_arg(argument, length);
  item->file = file;
  item->line = line;
  item->node.key = make_key(object);
  VObject::retain(object);
  int result = xx_insert_queue(&v_queue, &item->node, kInsertAlways, file, line);
  if (v_queue_wake_scheduler != nullptr) v_queue_wake_scheduler();
  return result;
}

void VEditable::focus_event(bool gained) {
  focused_object = gained ? this : nullptr;
  if (focus_handler != nullptr) {
    unsigned char state = gained ? 1 : 0;
    vq_insert_callback(as_vobject(), focus_handler, focus_data, &state, 1);
  }
}
