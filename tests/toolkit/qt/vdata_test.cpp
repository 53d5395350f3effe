// The data-type chain and its conversions, and the clipboard cache's
// entries, on the in-process clipboard of the offscreen platform.
#include "tests/toolkit/qt/qt_harness.h"

#include "runtime/charcode/code_space.h"
#include "runtime/memory/d_alloc.h"
#include "toolkit/clipboard/clipboard.h"
#include "toolkit/image/vimage.h"
#include "toolkit/macro/vdata_qn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace toolkit_qt_test {
namespace {

// A type below the language values, as the query-thread list defines one.
const _VIM VIM_Thread = {&VIM_VdataQN, 0};

TEST(ToolkitVdata, CmpVimAnswersSameDescendantAncestorOrUnrelated) {
  struct Case {
    const _VIM* a;
    const _VIM* b;
    int result;
  } cases[] = {
      {&VIM_Thread, &VIM_VdataString, 1},   {&VIM_VdataString, &VIM_Thread, -1},
      {&VIM_VdataImage, &VIM_VdataString, -2}, {&VIM_VdataString, &VIM_VdataString, 0},
      {&VIM_VdataQN, &VIM_Vdata, 1},         {&VIM_Vdata, &VIM_VdataImage, -1},
      {&VIM_VdataLString, &VIM_VdataQN, -1},  {&VIM_VdataImage, &VIM_Thread, -2},
  };
  for (const Case& c : cases) EXPECT_EQ(cmp_VIM(c.a, c.b), c.result);
}

TEST(ToolkitVdata, ConversionsFollowTheChainAndFailWithMinusOneAndNoValue) {
  ASSERT_TRUE(in_qt_task([] {
    int error = 0;
    // Text into 32-bit text and back, through the default encoding.
    VdataString text("ab\x82\xa0");  // "ab" and HIRAGANA A in Shift-JIS
    EXPECT_EQ(text.size, 5);
    VdataLString wide(static_cast<Vdata*>(&text), &error);
    EXPECT_EQ(error, 0);
    ASSERT_NE(wide.codes(), nullptr);
    EXPECT_EQ(wide.size, 4 * 4);
    EXPECT_EQ(wide.codes()[2], make_jis0208(0x24, 0x22));
    VdataString back(static_cast<Vdata*>(&wide), &error);
    EXPECT_EQ(error, 0);
    EXPECT_STREQ(back.text(), "ab\x82\xa0");
    // The failures: an image into text, plain data into 32-bit text, text
    // into an image.
    VImage* image = v_image_new(2, 3, 32);
    VdataImage picture(image);
    EXPECT_EQ(picture.size, 2 * 3 * 4);
    EXPECT_EQ(image->reference_count, 2);
    Vdata plain;
    struct Case {
      const char* what;
      Vdata* made;
    };
    error = 0;
    auto* a = new VdataString(static_cast<Vdata*>(&picture), &error);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(a->text(), nullptr);
    error = 0;
    auto* b = new VdataLString(&plain, &error);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(b->codes(), nullptr);
    error = 0;
    auto* c = new VdataImage(static_cast<Vdata*>(&text), &error);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(c->image(), nullptr);
    int got = 0;
    EXPECT_EQ(a->get_VdataString(&got), nullptr);
    EXPECT_EQ(got, -1);
    delete a;
    delete b;
    delete c;
    // An image converted takes a reference of its own.
    VdataImage* again = new VdataImage(static_cast<Vdata*>(&picture), &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(image->reference_count, 3);
    delete again;
    EXPECT_EQ(image->reference_count, 2);
    v_image_unref(image);
  }));
}

TEST(ToolkitVdata, OnlyTypesWithAScrapTypeHaveEntriesAndVariationsAreFoundByExactType) {
  ASSERT_TRUE(in_qt_task([] {
    init_clipboard();
    i_lock_task(cb_lock);
    EXPECT_EQ(search_clipboard(&VIM_VdataLString), nullptr);
    clipboard_list* text = search_clipboard(&VIM_VdataString);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(search_clipboard(&VIM_VdataString), text);
    clipboard_list* picture = search_clipboard(&VIM_VdataImage);
    EXPECT_NE(picture, text);
    auto* wide = new VdataLString("xyz");
    insert_clipboard_variation(text, wide);
    EXPECT_EQ(check_clipboard_variation(&VIM_VdataLString), wide);
    EXPECT_EQ(check_clipboard_variation(&VIM_VdataLString), wide);  // it stays
    EXPECT_EQ(check_clipboard_variation(&VIM_VdataQN), nullptr);
    EXPECT_EQ(delete_clipboard_variation(&VIM_VdataLString), wide);
    EXPECT_EQ(check_clipboard_variation(&VIM_VdataLString), nullptr);
    delete wide;
    i_unlock_task(cb_lock, "cb_lock");
  }));
}

}  // namespace
}  // namespace toolkit_qt_test
