// Object ids start at 1000; this binary constructs nothing before.
#include "tests/toolkit/null_objects.h"

#include <gtest/gtest.h>

namespace toolkit_test {
namespace {

TEST(ToolkitIds, TheFirstTwoObjectsAre1000And1001) {
  ASSERT_TRUE(in_task([] {
    VObject* display = make_display();
    EXPECT_EQ(display->id, 1000u);
    VObject* window = make(new_window, VT_WINDOW, display);
    EXPECT_EQ(window->id, 1001u);
    EXPECT_EQ(VObject::get_object_by_id(1001), window);
    EXPECT_EQ(VObject::get_object_by_id(1101), nullptr);  // same bucket, no object
    window->destroy();
    EXPECT_EQ(VObject::get_object_by_id(1001), nullptr);
  }));
}

}  // namespace
}  // namespace toolkit_test
