// Creation under a parent and destruction of subtrees, on an injected
// clock for the zombie delay.
#include "tests/toolkit/null_objects.h"

#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace toolkit_test {
namespace {

// Time in seconds as the toolkit sees it. SetUp leaves it alone, so a test that depends on the
// time must assign it first.
std::uint32_t now = 5000;
std::uint32_t test_clock() { return now; }
std::vector<std::string> reports;
void record_report(const char* line) { reports.emplace_back(line); }
std::vector<int> released;
// Objects whose locks the trace in the composite test looks for. They sit outside the test because
// that lambda captures nothing; null entries are skipped.
VObject* window_of_trace[2];

class ToolkitLife : public ::testing::Test {
 protected:
  // Installs the hooks and empties the three logs. The log told is shared by the whole test
  // binary, so entries from an earlier test would otherwise break the exact comparisons below.
  void SetUp() override {
    VObject::clock = test_clock;
    VObject::report = record_report;
    reports.clear();
    told.clear();
    released.clear();
  }
  // Takes the trace off even when a body stops before its own reset. The clock and report hooks
  // stay installed.
  void TearDown() override { VSemaphore::trace = nullptr; }
};

// Matches a whole report, so the text looked for must include its trailing newline.
bool reported(const std::string& line) { return std::find(reports.begin(), reports.end(), line) != reports.end(); }

TEST_F(ToolkitLife, CreationNeedsALiveParent) {
  ASSERT_TRUE(in_task([] {
    VObject* display = make_display();
    // Starts with non-zero fields, so the comparison below shows that a failed creation overwrites
    // all three.
    VExError err{1, 1, 1};
    VObjectStatus st;
    EXPECT_EQ(VObject::create_tmp(new_leaf, VT_PUSH_BUTTON, &st, 0, &err, nullptr), nullptr);
    EXPECT_EQ(err, (VExError{-1001, 0, 1}));
    // Here the parent flag is given but the pointer is null. The code is the same as without the
    // flag, but VSF_PARENT now stays among the flags not done.
    EXPECT_EQ(make(new_leaf, VT_PUSH_BUTTON, nullptr, &err), nullptr);
    EXPECT_EQ(err, (VExError{-1001, VSF_PARENT, 1}));
    VObject* window = make(new_window, VT_WINDOW, display);
    ASSERT_EQ(window->destroy(), 0);
    // The destroyed window can still be passed as a parent because its memory outlives destroy().
    // It is refused with -1005, distinct from the -1001 of a missing parent.
    EXPECT_EQ(make(new_leaf, VT_PUSH_BUTTON, window, &err), nullptr);
    EXPECT_EQ(err, (VExError{-1005, VSF_PARENT, 1}));
    EXPECT_EQ(window->destroy(), 0);  // again: not an error
    VObjectStatus back;
    EXPECT_EQ(window->get_status(&back, VSF_VALUE), (VExError{-1005, 0, 0}));
    EXPECT_EQ(window->set_status(&back, VSF_VALUE), (VExError{-1005, 0, 0}));
    EXPECT_EQ(window->get_nmc(0), nullptr);
  }));
}

TEST_F(ToolkitLife, ThroughACompositeTheBoxIsHostAndLockedFirst) {
  ASSERT_TRUE(in_task([] {
    VObject* display = make_display();
    VObject* window = make(new_window, VT_WINDOW, display);
    VObject* box = make(new_row, VT_HALIGN_VIEW, window);
    VObject* macro = make(new_macro, VT_MACRO, box);
    // Writes lock events into told, the log create_do also writes to, so locks and creation can be
    // compared in one sequence. It is set after box and macro exist, which leaves only the leaf's
    // creation to be traced.
    VSemaphore::trace = [](const VSemaphore* s) {
      for (VObject* o : {window_of_trace[0], window_of_trace[1]})
        if (o != nullptr && o->v_lock == s) told.push_back("lock " + id_text(o));
    };
    window_of_trace[0] = box;
    window_of_trace[1] = macro;
    told.clear();
    auto* leaf = static_cast<NullObject*>(make(new_leaf, VT_PUSH_BUTTON, macro));
    VSemaphore::trace = nullptr;
    ASSERT_NE(leaf, nullptr);
    // The leaf's parent is macro, yet the host given to create_do is box. The lock list below runs
    // from the parent upwards: macro, box, window, display.
    EXPECT_EQ(leaf->host_seen, box);
    // At create_do: the composite, the box and above them nothing else held.
    EXPECT_EQ(leaf->ancestors_locked_at_create, (std::vector<bool>{true, true, false, false}));
    // The two entries just before create_do must be the locks of box and then macro, outer before
    // inner. The distance check comes first because at - 2 would otherwise point before the start
    // of the log.
    auto at = std::find(told.begin(), told.end(), "create_do " + id_text(leaf));
    ASSERT_GE(at - told.begin(), 2);
    EXPECT_EQ(*(at - 2), "lock " + id_text(box));
    EXPECT_EQ(*(at - 1), "lock " + id_text(macro));
    EXPECT_EQ(VObject::is_locked(box), 0);
    EXPECT_EQ(VObject::is_locked(macro), 0);
  }));
}

TEST_F(ToolkitLife, DestructionRunsTheSubtreeInOrder) {
  ASSERT_TRUE(in_task([] {
    VObject* display = make_display();
    VObject* window = make(new_window, VT_WINDOW, display);
    VObject* column = make(new_column, VT_VALIGN_VIEW, window);
    VObject* a = make(new_row, VT_HALIGN_VIEW, column);
    VObject* a1 = make(new_leaf, VT_PUSH_BUTTON, a);
    VObject* b = make(new_leaf, VT_PUSH_BUTTON, column);
    for (VObject* o : {column, a, a1, b}) {
      VObjectStatus st;
      st.destroy_handler = {[](VObject* obj, void*, void*) { told.push_back("handler " + id_text(obj)); }, nullptr};
      o->set_status(&st, VSF_DESTROY_H);
    }
    // Drops the create_do entries from building the tree, leaving only what destruction adds.
    told.clear();
    ASSERT_EQ(column->destroy(), 0);
    auto c = id_text(column), ai = id_text(a), a1i = id_text(a1), bi = id_text(b);
    // Handlers run from the top down and destroy_do from the bottom up. The column is announced
    // and hidden first; then a is announced and hidden, a1 goes completely, and a gets its
    // destroy_do. Only then does b follow, and the column comes last. The leaves show no hide
    // entry.
    EXPECT_EQ(told, (std::vector<std::string>{"handler " + c, "hide " + c, "handler " + ai, "hide " + ai,
                                              "handler " + a1i, "destroy_do " + a1i, "destroy_do " + ai,
                                              "handler " + bi, "destroy_do " + bi, "destroy_do " + c}));
    EXPECT_EQ(window->children, nullptr);
    EXPECT_EQ(VLayout::marked_count() > 0, true);  // the window waits for layout
  }));
}

TEST_F(ToolkitLife, ZombiesAreFreedAfterTwoMinutes) {
  ASSERT_TRUE(in_task([] {
    VObject* display = make_display();
    VObject* window = make(new_window, VT_WINDOW, display);
    VObject* leaf = make(new_leaf, VT_PUSH_BUTTON, window);
    std::uint32_t id = leaf->id;
    ASSERT_EQ(VObject::get_object_by_id(id), leaf);
    auto* plain = d_alloc(64);
    leaf->free_on_release(plain, nullptr);
    // The callback records why it was called: 1 when the object is destroyed, 2 when its memory is
    // finally released. Both calls are expected, in that order.
    leaf->free_on_release(&released, [](int reason, void* data) { static_cast<std::vector<int>*>(data)->push_back(reason); });
    now = 10000;
    ASSERT_EQ(leaf->destroy(), 0);
    // The id stops resolving at once, although the object's memory stays for another 120 seconds.
    EXPECT_EQ(VObject::get_object_by_id(id), nullptr);
    EXPECT_EQ(released, (std::vector<int>{1}));
    // Registering on a destroyed object must have no effect. If the callback were kept, the
    // release at the last tick would run it and fail the test.
    leaf->free_on_release(&released, [](int, void*) { ADD_FAILURE() << "added to a destroyed object"; });
    std::string line = "free " + std::to_string(id) + "\n";
    // Destroyed at 10000, the leaf is 119 seconds old here and must survive the tick, so
    // describe_self can still read it. At 10120 the age reaches 120 and the tick frees it. After
    // that the pointer must not be used, which is why the id and the expected line were copied
    // earlier.
    now = 10119;
    VObject::v_zonbie_tick();
    EXPECT_FALSE(reported(line));
    EXPECT_EQ(std::string(leaf->describe_self()).find(" DESTROYED") != std::string::npos, true);
    now = 10120;
    VObject::v_zonbie_tick();
    EXPECT_TRUE(reported(line));
    EXPECT_EQ(released, (std::vector<int>{1, 2}));
  }));
}

TEST_F(ToolkitLife, DefaultsDoNotOverrideWhatWasGiven) {
  ASSERT_TRUE(in_task([] {
    VObject* display = make_display();
    VObject* window = make(new_window, VT_WINDOW, display);
    VObjectStatus given;
    given.value = 9;
    given.visible = 0;
    given.fsize = 90;
    // The first three values are given with their flags and must survive. Enabled and spacing are
    // not given, so they come back as the defaults 1 and {5, 5}.
    VObject* leaf = make(new_leaf, VT_PUSH_BUTTON, window, nullptr, VSF_PARENT | VSF_VALUE | VSF_VISIBLE | VSF_FSIZE, &given);
    VObjectStatus st;
    leaf->get_status(&st, VSF_VALUE | VSF_VISIBLE | VSF_FSIZE | VSF_ENABLED | VSF_SPACING);
    EXPECT_EQ(st.value, 9);
    EXPECT_EQ(st.visible, 0u);
    EXPECT_EQ(st.fsize, 90);
    EXPECT_EQ(st.enabled, 1u);
    EXPECT_EQ(st.spacing, (VSize{5, 5}));
    // A caller's status that fails is reported and returned; the object exists.
    VObjectStatus bad;
    bad.spacing = {-3, 0};
    VExError err;
    VObject* odd = make(new_leaf, VT_PUSH_BUTTON, window, &err, VSF_PARENT | VSF_SPACING, &bad);
    // The window takes one child only.
    EXPECT_EQ(odd, nullptr);
    EXPECT_EQ(err.code, -1002);
    // The row has room for more children, so this time creation gets as far as applying the bad
    // spacing.
    VObject* row = make(new_row, VT_HALIGN_VIEW, display);
    odd = make(new_leaf, VT_PUSH_BUTTON, row, &err, VSF_PARENT | VSF_SPACING, &bad);
    ASSERT_NE(odd, nullptr);
    // The parent flag is the class's to carry out and stays in the result.
    EXPECT_EQ(err, (VExError{-1001, VSF_PARENT | VSF_SPACING, VSF_SPACING}));
    EXPECT_EQ(VObject::get_object_by_id(odd->id), odd);
    ASSERT_FALSE(reports.empty());
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and ignores the id and the rest of the text.
    EXPECT_EQ(reports.back().rfind("create error : VPushButton - ", 0), 0u);
  }));
}

}  // namespace
}  // namespace toolkit_test
