// The GUI event queue: events of one object run one after another, in
// posting order, on a worker task of that object's key; different objects
// are served by different workers, each with its own interpreter.
#pragma once

#include "toolkit/vobject.h"

#include "runtime/queues/queue.h"

#include <cstdint>

extern SYS_QUEUE v_queue;

void init_v_queue();

// Posts handler(object, data, copy of argument) for the object's worker.
// The argument bytes are copied at once; posting never waits.
int xx_vq_insert_callback(VObject* object, VHandlerFunc handler, void* data, const void* argument,
                          std::int32_t length, const char* file, int line);
#define vq_insert_callback(object, handler, data, argument, length) \
  xx_vq_insert_callback((object), (handler), (data), (argument), (length), __FILE__, __LINE__)

// A copy made with the debug allocator; null for a null pointer or length 0.
void* copy_event_arg(const void* argument, std::int32_t length);

// The wake-up of the scheduler after a post from event-loop code, so that
// a handler starts at once instead of after the loop's next wait (a 0-ms
// timer of the Qt loop when there is one); null does nothing.
extern void (*v_queue_wake_scheduler)();

// A mix-in for objects that take keyboard focus and menu commands.
class VEditable {
 public:
  virtual ~VEditable() = default;
  virtual int command_status(int command) const = 0;
  virtual int obey_command(int command) = 0;
  virtual void focus() = 0;
  virtual void focus_event(bool gained);

  void set_focused_event_handler(VHandlerFunc handler, void* data) {
    focus_handler = handler;
    focus_data = data;
  }
  // The object this mix-in is part of.
  virtual VObject* as_vobject() = 0;

  static VEditable* focused_object;
  VHandlerFunc focus_handler = nullptr;
  void* focus_data = nullptr;
};
