// The GUI event queue: order per object, one worker per object, each with
// its own interpreter, arguments copied at posting, focus, and objects
// destroyed while their events wait.
#include "tests/toolkit/null_objects.h"

#include "host/interp/interp.h"
#include "runtime/memory/d_alloc.h"
#include "tests/host/interp/interp_support.h"
#include "toolkit/v_queue.h"

#include <gtest/gtest.h>

#include <cstring>

namespace toolkit_test {
namespace {

// Holds the object's id and not its pointer, so a record can be compared without touching the
// object.
struct Call {
  std::uint32_t object;
  int argument;  // -1 for a null argument
  TID task;
  bool own_interpreter;
};
std::vector<Call> calls;

// Copies a whole int out of any non-null argument, so it fits only events posted with at least
// that many bytes.
void record(VObject* obj, void*, void* argument) {
  int value = -1;
  if (argument != nullptr) std::memcpy(&value, argument, sizeof value);
  calls.push_back({obj->id, value, get_tid(), get_my_qni() != nullptr});
}

// Passes the address of its own parameter, which is gone on return; this works because the queue
// copies the argument when it is posted.
void post(VObject* obj, int value) { vq_insert_callback(obj, record, nullptr, &value, sizeof value); }

// Waits (cooperatively) until `n` calls were recorded or a minute passed.
void wait_calls(std::size_t n) {
  // Each round gives way to the other tasks, and every tenth also sleeps a second: 600 rounds make
  // 60 such sleeps. It returns quietly when time runs out, so callers check the count themselves.
  for (int i = 0; i < 600 && calls.size() < n; ++i) sleep_sec(0), (i % 10 == 9 ? sleep_sec(1) : void());
}

bool run(const std::function<void()>& body) {
  return interp_test::in_task([&] {
    VObject::init();
    calls.clear();
    body();
  });
}

// The members are made in the order they are declared, each parent before its children. Both
// leaves share one row, so separate workers can only come from the objects being different.
struct Objects {
  VObject* display = make_display();
  VObject* row = make(new_row, VT_HALIGN_VIEW, display);
  VObject* a = make(new_leaf, VT_PUSH_BUTTON, row);
  VObject* b = make(new_leaf, VT_PUSH_BUTTON, row);
};

TEST(ToolkitEvents, OneObjectInOrderOnOneWorkerTwoObjectsOnTwo) {
  ASSERT_TRUE(run([] {
    Objects o;
    // The raised priority lasts until change_pri puts the old one back; up to then all five events
    // wait in the queue.
    int before = push_pri(5);  // posting as the GUI task does: nothing runs in between
    post(o.a, 1);
    post(o.b, 10);
    post(o.a, 2);
    post(o.b, 20);
    post(o.a, 3);
    change_pri(nullptr, before);
    wait_calls(5);
    ASSERT_EQ(calls.size(), 5u);
    std::vector<int> of_a, of_b;
    TID task_a = nullptr, task_b = nullptr;
    // Calls are sorted by object, since the order is promised within one object and not between
    // the two.
    for (const Call& c : calls) {
      EXPECT_TRUE(c.own_interpreter);
      if (c.object == o.a->id) {
        of_a.push_back(c.argument);
        if (task_a == nullptr) task_a = c.task;
        EXPECT_EQ(c.task, task_a);
      } else {
        of_b.push_back(c.argument);
        if (task_b == nullptr) task_b = c.task;
        EXPECT_EQ(c.task, task_b);
      }
    }
    EXPECT_EQ(of_a, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(of_b, (std::vector<int>{10, 20}));
    EXPECT_NE(task_a, task_b);
    EXPECT_NE(task_a, get_tid());
  }));
}

// Three events cover a real argument, a length of 0 with a valid pointer, and a null pointer with
// a length of 4. The last two both reach the handler as a null argument, recorded as -1.
TEST(ToolkitEvents, TheArgumentIsCopiedAtPosting) {
  ASSERT_TRUE(run([] {
    Objects o;
    int before = push_pri(5);
    int buffer = 7;
    vq_insert_callback(o.a, record, nullptr, &buffer, sizeof buffer);
    // Changed while the first event still waits: a handler reading the caller's buffer would
    // record 99 and not 7.
    buffer = 99;
    vq_insert_callback(o.a, record, nullptr, &buffer, 0);  // length 0: no argument
    vq_insert_callback(o.a, record, nullptr, nullptr, 4);
    change_pri(nullptr, before);
    wait_calls(3);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].argument, 7);
    EXPECT_EQ(calls[1].argument, -1);
    EXPECT_EQ(calls[2].argument, -1);
  }));
}

TEST(ToolkitEvents, ABlockedHandlerHoldsUpOnlyItsOwnObject) {
  ASSERT_TRUE(run([] {
    Objects o;
    // Keeps the worker of this object busy for 300 seconds, so the event posted next has to wait
    // behind it.
    vq_insert_callback(o.a, [](VObject*, void*, void*) { sleep_sec(300); }, nullptr, nullptr, 0);
    post(o.a, 1);
    post(o.b, 2);
    wait_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].object, o.b->id);
    // Outlasts the blocked handler by a second, after which the held event can run.
    sleep_sec(301);
    wait_calls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].object, o.a->id);
  }));
}

TEST(ToolkitEvents, TenThousandEventsRunInOrderInBoundedMemory) {
  ASSERT_TRUE(run([] {
    Objects o;
    std::int64_t before_memory = get_d_used_memory();
    // No worker gets a turn while the loop posts, so the memory measured after it covers all 10000
    // events.
    int before = push_pri(5);
    for (int i = 0; i < 10000; ++i) post(o.a, i);
    std::int64_t queued = get_d_used_memory() - before_memory;
    change_pri(nullptr, before);
    wait_calls(10000);
    ASSERT_EQ(calls.size(), 10000u);
    bool in_order = true;
    for (int i = 0; i < 10000; ++i) in_order = in_order && calls[i].argument == i;
    EXPECT_TRUE(in_order);
    // Each waiting event holds its item, its key text and its 4-byte copy.
    EXPECT_GT(queued, 10000 * 4);
    // Together the two bounds allow more than 4 and less than 512 bytes an event, from 40000 to
    // 5120000 in all. Once the events have run, less than 4096 bytes may remain in use.
    EXPECT_LT(queued, 10000 * 512);
    EXPECT_LT(get_d_used_memory() - before_memory, 4096);
  }));
}

class Editable : public NullObject, public VEditable {
 public:
  int command_status(int) const override { return 0; }
  int obey_command(int) override { return 0; }
  void focus() override {}
  VObject* as_vobject() override { return this; }
};

TEST(ToolkitEvents, LosingTheFocusClearsTheFocusedObject) {
  ASSERT_TRUE(run([] {
    Objects o;
    auto* field = static_cast<Editable*>(make([]() -> VObject* { return new Editable; }, VT_EDIT_TEXT, o.row));
    field->focus_event(true);
    EXPECT_EQ(VEditable::focused_object, field);
    field->focus_event(false);
    EXPECT_EQ(VEditable::focused_object, nullptr);
    // Gives a wrongly posted event time to run before the list is found empty.
    sleep_sec(1);
    EXPECT_TRUE(calls.empty());  // no handler: nothing posted
    // The argument of a focus event is a single byte, 1 for gained and 0 for lost. The record
    // function would copy four, so this handler reads the byte itself.
    field->set_focused_event_handler(
        [](VObject* obj, void*, void* argument) {
          calls.push_back({obj->id, *static_cast<unsigned char*>(argument), get_tid(), true});
        },
        nullptr);
    field->focus_event(true);
    field->focus_event(false);
    // Checked before the wait, as the focused object is cleared at once and not by the queued
    // handler.
    EXPECT_EQ(VEditable::focused_object, nullptr);
    wait_calls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argument, 1);
    EXPECT_EQ(calls[1].argument, 0);
    EXPECT_EQ(calls[1].object, field->id);
  }));
}

// A clock moved by hand, so that time passes for destroyed objects without any waiting.
std::uint32_t now = 100;
std::uint32_t test_clock() { return now; }
std::vector<std::string> reports;

TEST(ToolkitEvents, AnEventQueuedForALongDestroyedObjectStillFindsIt) {
  ASSERT_TRUE(run([] {
    VObject::clock = test_clock;
    VObject::report = [](const char* line) { reports.emplace_back(line); };
    Objects o;
    // Static because the handlers are plain function pointers, and a lambda that captures cannot
    // become one.
    static bool release_first = false;
    // The first handler holds the worker; the second waits behind it.
    vq_insert_callback(o.a, [](VObject*, void*, void*) {
      while (!release_first) sleep_sec(1);
    }, nullptr, nullptr, 0);
    // Starts with values that differ from the expected answer, so a handler that never ran cannot
    // pass for one that did.
    static VExError seen{1, 1, 1};
    vq_insert_callback(o.a, [](VObject* obj, void*, void*) {
      VObjectStatus st;
      seen = obj->get_status(&st, VSF_VALUE | VSF_SIZE);
      calls.push_back({obj->id, 0, get_tid(), true});
    }, nullptr, nullptr, 0);
    std::uint32_t id = o.a->id;
    now = 1000;
    ASSERT_EQ(o.a->destroy(), 0);
    now = 1200;
    // By the clock, 200 have passed since the destruction at 1000, yet the waiting events must
    // keep the object from being freed.
    VObject::v_zonbie_tick();
    std::string line = "free " + std::to_string(id) + "\n";
    EXPECT_EQ(std::count(reports.begin(), reports.end(), line), 0);
    release_first = true;
    wait_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    // The handler still gets a valid pointer, and a destroyed object answers get_status with
    // -1005.
    EXPECT_EQ(seen, (VExError{-1005, 0, 0}));
    // The call is recorded before the handler has returned; the pause lets the worker finish and
    // let go of the object, so that the next tick can free it.
    sleep_sec(1);
    VObject::v_zonbie_tick();
    EXPECT_EQ(std::count(reports.begin(), reports.end(), line), 1);
  }));
}

}  // namespace
}  // namespace toolkit_test
