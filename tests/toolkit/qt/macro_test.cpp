// Composites: status routed to the base object, the recursive composite
// lock with its priority, and data objects that carry a language value.
#include "tests/toolkit/null_objects.h"
#include "tests/toolkit/qt/qt_harness.h"
#include "tests/toolkit/qt/test_root.h"

#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "toolkit/macro/vdata_qn.h"
#include "toolkit/macro/vmacro.h"
#include "toolkit/views/align_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace toolkit_qt_test {
namespace {

using toolkit_test::make;

// Drives composites through their public calls and compares the fields that change. Status tests
// give the composite and its base object different values, so the answer shows which of the two it
// came from. Lock tests let a second task compete for the same VMacro and watch a flag it sets.
// Data tests count holders around construction and deletion, to see that each VdataQN with a value
// owns one holder. Bodies run in a task through run, which sets up the object system first.
VObject* new_macro() { return new VMacro; }

// VObject is set up before VMacro. Both calls are repeated by each test that comes here, so they
// must tolerate being made again.
bool run(const std::function<void()>& body) {
  return in_qt_task([&] {
    VObject::init();
    init_VMacro();
    body();
  });
}

// Only value is filled in, so the mask must name nothing else. The result is dropped; tests that
// care about it call set_status themselves.
void set_value(VObject* obj, int value) {
  VObjectStatus st;
  st.value = value;
  obj->set_status(&st, VSF_VALUE);
}

TEST(ToolkitComposites, StatusOfIdAndValueAnswersTheCompositesIdAndTheBaseObjectsValue) {
  ASSERT_TRUE(run([] {
    VObject* root = make_test_root();
    VObject* macro = make(&new_macro, VT_MACRO, root);
    ASSERT_NE(macro, nullptr);
    // Without a base object it answers from its own fields.
    set_value(macro, 7);
    VObjectStatus in;
    in.value = 8;
    EXPECT_EQ(macro->set_status(&in, VSF_VALUE), (VExError{0, 0, 0}));
    VObjectStatus out;
    EXPECT_EQ(macro->get_status(&out, VSF_ID | VSF_VALUE).code, 0);
    EXPECT_EQ(out.id, macro->id);
    EXPECT_EQ(out.value, 8);

    // Made with the composite as its parent, the view becomes the base object that later status
    // calls reach.
    VObject* base = make(&VVAlignView::internal_new, VT_VALIGN_VIEW, macro);
    ASSERT_NE(base, nullptr);
    // The composite was last given 8, so an answer of 42 below can come only from the base object.
    set_value(base, 42);
    VObjectStatus both;
    VExError r = macro->get_status(&both, VSF_ID | VSF_VALUE | VSF_PARENT);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(both.id, macro->id);
    EXPECT_EQ(both.value, 42);
    // The base object's own parent is the composite, so root shows that this field is answered by
    // the composite.
    EXPECT_EQ(both.parent, root);
    // A request goes to the composite and to its base object, whose
    // answer comes back.
    in.value = 99;
    EXPECT_EQ(macro->set_status(&in, VSF_VALUE).code, 0);
    EXPECT_EQ(base->value, 99);
    EXPECT_EQ(macro->value, 99);
    macro->destroy();
    // The pointer is still used after destroy: the call must answer with the error code rather
    // than with old values.
    EXPECT_EQ(macro->get_status(&out, VSF_VALUE), (VExError{VERR_DESTROYED, 0, 0}));
  }));
}

struct Waiter {
  VMacro* macro;
  bool got = false;
};

// got is set only once vm_lock has returned, so it stays false for as long as another task holds
// the composite.
void take_and_release(void* argument) {
  auto* w = static_cast<Waiter*>(argument);
  w->macro->vm_lock();
  w->got = true;
  w->macro->vm_unlock();
}

TEST(ToolkitComposites, TheCompositeLockIsRecursiveAndRestoresThePriorityAtTheOutermostRelease) {
  ASSERT_TRUE(run([] {
    VMacro macro;
    int start = get_pri(nullptr);
    // The lock raises the holder to priority 5, which could not be seen if the task were already
    // there.
    ASSERT_LT(start, 5);
    macro.vm_lock();
    EXPECT_EQ(get_pri(nullptr), 5);
    macro.vm_lock();
    EXPECT_EQ(macro.vm_count, 2);
    EXPECT_EQ(macro.vm_owner, get_tid());
    Waiter other{&macro};
    create_task(take_and_release, &other, 3, "other");
    LThread::GetCurrentThread()->Sleep(30);
    EXPECT_FALSE(other.got);  // waits for the holder
    // The count goes from 2 to 1: this task still owns the lock, keeps priority 5, and the other
    // task must go on waiting.
    macro.vm_unlock();
    EXPECT_EQ(get_pri(nullptr), 5);
    LThread::GetCurrentThread()->Sleep(30);
    EXPECT_FALSE(other.got);
    macro.vm_unlock();
    EXPECT_EQ(get_pri(nullptr), start);
    EXPECT_EQ(macro.vm_owner, nullptr);
    for (int i = 0; i < 100 && !other.got; ++i) LThread::GetCurrentThread()->Sleep(5);
    EXPECT_TRUE(other.got);
  }));
}

// Goes to sleep without releasing, so the lock keeps an owner other than the testing task.
void hold_for_ever(void* argument) {
  static_cast<VMacro*>(argument)->vm_lock();
  i_sleep_task(argument, nullptr);
}

TEST(ToolkitComposites, ReleasingALockAnotherTaskHoldsStops) {
  ASSERT_TRUE(run([] {
    // Static because the holder task still has the lock when this body ends; a local object would
    // be gone while that task refers to it.
    static VMacro macro;
    create_task(hold_for_ever, &macro, 3, "holder");
    LThread::GetCurrentThread()->Sleep(20);
    // Makes sure the lock has an owner first; otherwise the stop below could come from releasing a
    // free lock.
    ASSERT_NE(macro.vm_owner, nullptr);
    EXPECT_DEATH(macro.vm_unlock(), "vm_lock");
  }));
}

// The text belongs to the caller, so it is copied into the string and then given back with
// d_f_ree. A null text becomes a visible word instead of a crash.
std::string printed(VdataQN& data) {
  int error = 0;
  char* text = data.get_VdataString(&error);
  std::string s = text != nullptr ? text : "<null>";
  if (text != nullptr) d_f_ree(text);
  return s;
}

TEST(ToolkitComposites, ACopiedVdataQNHoldsTheSameValueInAHolderOfItsOwnAndOutlivesItsSource) {
  ASSERT_TRUE(run([] {
    int before = vdata_qn_holder_count();
    // Starts at 5 so that the 0 checked below must have been written by the constructor.
    int error = 5;
    auto* source = new VdataQN("(list 1 \"two\" three)", &error);
    ASSERT_EQ(error, 0);
    std::string text = printed(*source);
    EXPECT_NE(text.find("two"), std::string::npos) << text;
    auto* copy = new VdataQN(static_cast<Vdata*>(source), &error);
    EXPECT_EQ(error, 0);
    EXPECT_NE(copy->holder(), source->holder());
    // The two holders differ but the value in them is the identical one: the copy shares it and
    // does not read it anew.
    EXPECT_EQ(copy->get_VdataQN(nullptr), source->get_VdataQN(nullptr));
    EXPECT_EQ(vdata_qn_holder_count(), before + 2);
    delete source;
    // Deleting the source gives up its own holder and leaves that of the copy, which alone must
    // now keep the value alive.
    EXPECT_EQ(vdata_qn_holder_count(), before + 1);
    gc();  // the holder keeps the value from the collector
    EXPECT_EQ(printed(*copy), text);
    // Through the 32-bit text and back.
    l_char* codes = copy->get_VdataLString(&error);
    ASSERT_NE(codes, nullptr);
    VdataQN reread(codes, &error);
    // Freed before reread is printed, so the new object must not depend on the text it was read
    // from.
    d_f_ree(codes);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(printed(reread), text);
    delete copy;
  }));
}

TEST(ToolkitComposites, AVdataQNOfAnUnreadableTextHasErrorMinusOneAndGettersReportIt) {
  ASSERT_TRUE(run([] {
    int before = vdata_qn_holder_count();
    for (const char* text : {"(unclosed", "", static_cast<const char*>(nullptr)}) {
      int error = 0;
      VdataQN data(text, &error);
      EXPECT_EQ(error, -1) << (text != nullptr ? text : "null");
      EXPECT_EQ(data.holder(), nullptr);
      int got = 0;
      EXPECT_EQ(data.get_VdataString(&got), nullptr);
      EXPECT_EQ(got, -1);
      // Reset so that the second -1 comes from the second getter and not from the first.
      got = 0;
      EXPECT_EQ(data.get_VdataQN(&got), nullptr);
      EXPECT_EQ(got, -1);
    }
    // Failed objects have no holder, so the count has not moved even though three were made and
    // destroyed.
    EXPECT_EQ(vdata_qn_holder_count(), before);
    // From text data: read through the conversion; from an image: -1.
    int error = 0;
    VdataString text("(a 1)");
    VdataQN from_text(static_cast<Vdata*>(&text), &error);
    EXPECT_EQ(error, 0);
    EXPECT_NE(from_text.get_VdataQN(nullptr), nullptr);
    VdataImage image(static_cast<VImage*>(nullptr));
    VdataQN from_image(static_cast<Vdata*>(&image), &error);
    EXPECT_EQ(error, -1);
  }));
}

}  // namespace
}  // namespace toolkit_qt_test
