// Toolkit objects: status records under flag masks, results and their
// merge, children, ids, vertical text and object descriptions.
#include "tests/toolkit/null_objects.h"

#include <gtest/gtest.h>

namespace toolkit_test {
namespace {

// Goes through unsigned char so that bytes above 127 do not turn into negative codes, and adds the
// zero that ends the text.
std::vector<l_char> codes(const char* text) {
  std::vector<l_char> v;
  for (const char* c = text; *c != 0; ++c) v.push_back(static_cast<unsigned char>(*c));
  v.push_back(0);
  return v;
}

// Copies up to the closing zero and leaves it out, so expected lists need no terminator. The
// pointer must not be null.
std::vector<l_char> until_end(const l_char* s) {
  std::vector<l_char> v;
  for (; *s != 0; ++s) v.push_back(*s);
  return v;
}

// Each case gives two results and their merge. Flags are combined with AND: 0x30 and 0x12 leave
// 0x10. In the second case both fail, and the code and last field come from the first. In the
// third only the second fails, so its code and last field are taken. When neither fails, the last
// field becomes 0 even if the inputs held 7 and 9.
TEST(ToolkitObjects, MergeKeepsTheFirstFailureAndAndsTheFlags) {
  struct Case {
    VExError a, b, want;
  } cases[] = {
      {{0, 0x30, 0}, {0, 0x12, 0}, {0, 0x10, 0}},
      {{-1001, 0x30, 0x10}, {-1005, 0x20, 1}, {-1001, 0x20, 0x10}},
      {{0, 0xff, 0}, {-1000, 0x0f, 4}, {-1000, 0x0f, 4}},
      {{0, 0, 7}, {0, 0, 9}, {0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_VExError_vstatus_type(c.a, c.b), c.want);
  EXPECT_STREQ(v_error_text(-1004), "vobj already");
  EXPECT_STREQ(v_error_text(-1103), "vobj flags combination");
  // A code without a text gives a null pointer, not an empty string, so callers must check before
  // printing.
  EXPECT_EQ(v_error_text(-1), nullptr);
}

TEST(ToolkitObjects, DefaultStatusOnlyForTheFlagsNotGiven) {
  ASSERT_TRUE(in_task([] {
    VObject* display = make_display();
    VObject* window = make(new_window, VT_WINDOW, display);
    VObjectStatus given;
    given.value = 42;
    given.spacing = {9, 8};
    VExError err;
    VObject* leaf = make(new_leaf, VT_PUSH_BUTTON, window, &err, VSF_PARENT | VSF_VALUE | VSF_SPACING, &given);
    ASSERT_NE(leaf, nullptr);
    // A creation that succeeds fully leaves no flags, not even VSF_PARENT.
    EXPECT_EQ(err, (VExError{0, 0, 0}));
    VObjectStatus st;
    VExError r = leaf->get_status(&st, VSF_VALUE | VSF_SPACING | VSF_VISIBLE | VSF_ENABLED | VSF_PADDING |
                                           VSF_ALIGN | VSF_FSIZE | VSF_MIN_SIZE | VSF_LAYOUT);
    EXPECT_EQ(r, (VExError{0, VSF_LAYOUT, 0}));  // the action stays with the class
    EXPECT_EQ(st.value, 42);
    EXPECT_EQ(st.spacing, (VSize{9, 8}));
    EXPECT_EQ(st.visible, 1u);
    EXPECT_EQ(st.enabled, 1u);
    EXPECT_EQ(st.padding, (VSize{1, 1}));
    EXPECT_EQ(st.alignh, V_ALIGN_EXPAND);
    EXPECT_EQ(st.alignv, V_ALIGN_EXPAND);
    EXPECT_EQ(st.fsize, 130);
    // min_size is above 0x8000: the defaults leave it as constructed.
    EXPECT_EQ(st.min_size, (VSize{0, 0}));
  }));
}

TEST(ToolkitObjects, SettingTheIdChangesNothing) {
  ASSERT_TRUE(in_task([] {
    VObject* display = make_display();
    VObject* window = make(new_window, VT_WINDOW, display);
    VObjectStatus st;
    st.value = 7;
    st.id = 5;
    // Asking for the id refuses the whole call: the value 7 sent along with it is not stored, and
    // VSF_VALUE is returned as not done. The reads below still find value 0 and the window's real
    // id.
    EXPECT_EQ(window->set_status(&st, VSF_ID | VSF_VALUE), (VExError{-1000, VSF_VALUE, 4}));
    VObjectStatus back;
    window->get_status(&back, VSF_VALUE | VSF_ID);
    EXPECT_EQ(back.value, 0);
    EXPECT_EQ(back.id, window->id);
  }));
}

TEST(ToolkitObjects, ImpossibleValuesStayNotDone) {
  ASSERT_TRUE(in_task([] {
    VObject* display = make_display();
    VObject* window = make(new_window, VT_WINDOW, display);
    struct Case {
      std::uint32_t flag;
      VObjectStatus st;
    } cases[4];
    // One negative component is enough to refuse a pair, whichever of the two it is.
    cases[0].flag = VSF_SPACING, cases[0].st.spacing = {-1, 2};
    cases[1].flag = VSF_PADDING, cases[1].st.padding = {3, -4};
    cases[2].flag = VSF_SIZE, cases[2].st.size = {-2, 10};
    cases[3].flag = VSF_MIN_SIZE, cases[3].st.min_size = {10, -300};
    for (Case& c : cases) {
      c.st.value = 3;
      // A refused field does not stop the others: value 3 is stored, so its flag is gone from the
      // result. The bit 0x400000 also comes back as not done, but only the impossible field is
      // named in the last part of the result.
      VExError r = window->set_status(&c.st, c.flag | VSF_VALUE | 0x400000);
      EXPECT_EQ(r, (VExError{-1001, c.flag | 0x400000, c.flag})) << c.flag;
    }
    VObjectStatus back;
    window->get_status(&back, VSF_SPACING | VSF_PADDING | VSF_VALUE);
    // Spacing and padding still hold their defaults, so a refused pair is not stored in part: the
    // valid 2 and 3 were dropped too.
    EXPECT_EQ(back.spacing, (VSize{5, 5}));
    EXPECT_EQ(back.padding, (VSize{1, 1}));
    EXPECT_EQ(back.value, 3);
  }));
}

TEST(ToolkitObjects, ChildrenAreCheckedInOrder) {
  ASSERT_TRUE(in_task([] {
    VObject* display = make_display();
    auto* window = static_cast<NullObject*>(make(new_window, VT_WINDOW, display));  // takes one child
    VObject* leaf = make(new_leaf, VT_PUSH_BUTTON, window);
    ASSERT_NE(leaf, nullptr);
    // The window is already full, so the differing codes show the order of the checks. The type is
    // judged first, giving -1001 for a display, and the limit later, giving -1002 for a button.
    EXPECT_EQ(window->accept_child(VT_DISPLAY, nullptr, nullptr), -1001);
    EXPECT_EQ(window->accept_child(VT_PUSH_BUTTON, nullptr, nullptr), -1002);
    EXPECT_EQ(window->add_child(leaf), -1004);  // already there comes before full
    // The class's own veto comes between those two checks: -1007 replaces the -1002 of a full
    // window, but a display is still refused with -1001.
    window->veto_ = -1007;
    EXPECT_EQ(window->accept_child(VT_PUSH_BUTTON, nullptr, nullptr), -1007);
    EXPECT_EQ(window->accept_child(VT_DISPLAY, nullptr, nullptr), -1001);
    window->veto_ = 0;
    EXPECT_EQ(leaf->accept_child(VT_PUSH_BUTTON, nullptr, nullptr), -1002);  // a plain leaf takes none
    VExError err;
    EXPECT_EQ(make(new_leaf, VT_PUSH_BUTTON, window, &err), nullptr);
    EXPECT_EQ(err, (VExError{-1002, VSF_PARENT, 1}));
    // An ancestor offered as a child is refused and the tree stays a tree.
    VObject* row = make(new_row, VT_HALIGN_VIEW, display);
    // Both containers have ample room, so the refusals below come from the ancestry check and not
    // from the child limit. An object also counts as its own ancestor.
    VObject* inner = make(new_column, VT_VALIGN_VIEW, row);
    EXPECT_EQ(inner->add_child(row), -1006);
    EXPECT_EQ(row->add_child(row), -1006);
    EXPECT_EQ(row->parent, display);
    EXPECT_EQ(inner->children, nullptr);
  }));
}

TEST(ToolkitObjects, VerticalText) {
  ASSERT_TRUE(in_task([] {
    const l_char blank = static_cast<l_char>(0xc0012121);
    auto two = codes("ab\nc");
    // Each line of the input becomes a column, with the last line leftmost. For "ab" over "c" the
    // first output row is c, space, a. The second column has run out by the next row, so the blank
    // code fills its place before the space and b.
    EXPECT_EQ(until_end(v_make_vert_desc(two.data())), (std::vector<l_char>{'c', ' ', 'a', 10, blank, ' ', 'b'}));
    auto trailing = codes("ab\nc\n");
    // A closing newline adds no empty column: the result is the same as without it.
    EXPECT_EQ(until_end(v_make_vert_desc(trailing.data())),
              (std::vector<l_char>{'c', ' ', 'a', 10, blank, ' ', 'b'}));
    auto one = codes("xyz");
    EXPECT_EQ(until_end(v_make_vert_desc(one.data())), (std::vector<l_char>{'x', 10, 'y', 10, 'z'}));
    // Null input gives a valid pointer to an empty text, so the result can be read without a
    // check.
    EXPECT_EQ(v_make_vert_desc(nullptr)[0], 0);
  }));
}

TEST(ToolkitObjects, DescribeSelf) {
  ASSERT_TRUE(in_task([] {
    VObject* display = make_display();
    VObject* window = make(new_window, VT_WINDOW, display);
    VObject* button = make(new_leaf, VT_PUSH_BUTTON, window);
    std::string want = "VPushButton - " + std::to_string(button->id);
    EXPECT_EQ(std::string(button->describe_self()), want);
    VObject* odd = make(new_macro, VT_MACRO, display);
    // A type without a name is shown by its number, here 4096 for VT_MACRO.
    EXPECT_EQ(std::string(odd->describe_self()), "4096 - " + std::to_string(odd->id));
    EXPECT_EQ(button->destroy(), 0);
    // The text can still be asked for after destroy(), and only the suffix is added.
    EXPECT_EQ(std::string(button->describe_self()), want + " DESTROYED");
  }));
}

TEST(ToolkitObjects, StandInsAndSubtreeLocks) {
  ASSERT_TRUE(in_task([] {
    VObject* display = make_display();
    VObject* window = make(new_window, VT_WINDOW, display);
    VObject* macro = make(new_macro, VT_MACRO, window);
    EXPECT_EQ(macro->get_nmc(0), nullptr);  // a composite with nothing inside
    VObject* leaf = make(new_leaf, VT_PUSH_BUTTON, macro);
    // Once the composite has a child, the child stands in for it. A plain leaf answers with
    // itself, and asking the window with 1 looks through the composite to the same leaf.
    EXPECT_EQ(macro->get_nmc(0), leaf);
    EXPECT_EQ(leaf->get_nmc(0), leaf);
    EXPECT_EQ(window->get_nmc(1), leaf);
    // Locks the window itself as well as everything below it, at any depth seen here. The matching
    // unlock must release the same set.
    window->lock_every_child();
    EXPECT_EQ(VObject::is_locked(window), 1);
    EXPECT_EQ(VObject::is_locked(macro), 1);
    EXPECT_EQ(VObject::is_locked(leaf), 1);
    window->unlock_every_child();
    EXPECT_EQ(VObject::is_locked(window), 0);
    EXPECT_EQ(VObject::is_locked(leaf), 0);
  }));
}

TEST(ToolkitObjects, TheObjectLockIsRecursiveAndLiftsItsHolder) {
  ASSERT_TRUE(in_task([] {
    VSemaphore sem;
    EXPECT_EQ(get_pri(nullptr), 3);
    sem.lock(__FILE__, __LINE__);
    // Taking the lock lifts the task from priority 3 to 5.
    EXPECT_EQ(get_pri(nullptr), 5);
    sem.lock(__FILE__, __LINE__);
    // After two locks by the same task the count is 1, so the first lock is not included in it.
    EXPECT_EQ(sem.count, 1);
    // Static, so that the task function can reach them without a capture. The 7 is not a lock
    // state seen in this test, so it would show that the other task never ran.
    static int seen_elsewhere = 7;
    static VSemaphore* shared = &sem;
    // Runs at 5, level with the lifted holder, and the zero sleep gives it a turn before the
    // check. It sees -1, held by another task, where the holder itself would see 1.
    create_task([](void*) { seen_elsewhere = shared->is_locked(); }, nullptr, 5, "peek");
    sleep_sec(0);
    EXPECT_EQ(seen_elsewhere, -1);
    // Undoes only the second lock, so the task still holds the semaphore and keeps priority 5. The
    // next unlock releases it and brings the priority back to 3.
    sem.unlock();
    EXPECT_EQ(sem.is_locked(), 1);
    EXPECT_EQ(get_pri(nullptr), 5);
    sem.unlock();
    EXPECT_EQ(sem.is_locked(), 0);
    EXPECT_EQ(get_pri(nullptr), 3);
  }));
}

}  // namespace
}  // namespace toolkit_test
