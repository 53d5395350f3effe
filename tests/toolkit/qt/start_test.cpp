// The toolkit's start: its layers in order, and the deferred layout pass
// attached to the event loop, so that a marked window is laid out from
// the loop's idle time with no call of its own.
#include "tests/toolkit/null_objects.h"
#include "tests/toolkit/qt/qt_harness.h"
#include "tests/toolkit/qt/test_root.h"

#include "runtime/scheduler/lthread.h"
#include "toolkit/layout.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/start/vobject_start.h"
#include "toolkit/views/static_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace toolkit_qt_test {
namespace {

std::vector<std::string> started;

TEST(ToolkitStart, TheLayersRunInOrderAndTheIdlePassLaysOutAMarkedWindow) {
  ASSERT_TRUE(in_qt_task([] {
    started.clear();
    v_widget_layer_start = [] {
      started.push_back("widgets");
      return 0;
    };
    v_display_create = [] { started.push_back("display"); };
    EXPECT_EQ(vobject_init_qz(nullptr, nullptr), 0);
    v_widget_layer_start = nullptr;
    v_display_create = nullptr;
    EXPECT_EQ(started, (std::vector<std::string>{"widgets", "display"}));

    vobject_layout();  // what earlier tests of this process left marked
    VObject* root = make_test_root();
    VObjectStatus st;
    st.size = {200, 80};
    root->set_status(&st, VSF_SIZE);
    VObject* label = toolkit_test::make(&VStaticText::internal_new, VT_STATIC_TEXT, root);
    std::vector<l_char> text = {'I', 'd', 'l', 'e', 0};
    st.descriptor = text.data();
    label->set_status(&st, VSF_DESC);  // marks the window
    ASSERT_EQ(VLayout::marked_count(), 1);
    for (int i = 0; i < 200 && VLayout::marked_count() > 0; ++i) LThread::GetCurrentThread()->Sleep(10);
    EXPECT_EQ(VLayout::marked_count(), 0);
    VObjectStatus out;
    label->get_status(&out, VSF_SIZE);
    EXPECT_GT(out.size.w, 0);  // the pass gave it a cell
    keep_grab(v_pane_of(root), "idle_pass_label");
  }));
}

}  // namespace
}  // namespace toolkit_qt_test
