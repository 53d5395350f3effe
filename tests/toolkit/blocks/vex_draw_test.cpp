// The image button: the modes and the mouse state machine, the default
// index, the value refusals, the border band, the image list's references
// and the clipped cells of a strip.
#include "blocks_support.h"

#include "toolkit/blocks/image_eff.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/draw/custom_draw.h"
#include "toolkit/s_rect.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace blocks_test;

// Drives an image button with made-up mouse events and status changes, and tells by colour what it
// shows: list entry i is a solid 16 x 16 image of kWords[i % 3], so one pixel identifies the entry
// or its bright or dark version. make_button builds the area and attaches a counter of value
// reports; mouse and click feed the state machine; shown reads the picture back. Reports can
// arrive late, so tests that count them settle and zero the counter first, then wait or settle
// again before comparing. finish ends a button's life.
constexpr std::uint32_t kWords[] = {0xFF204060u, 0xFF406080u, 0xFF6080A0u};

struct Button {
  VexDraw* area;
  std::vector<VImage*> images;
  Counter values;
};

// The modes go in before the images, and the starting value depends on them: three images start at
// 1 under VEX_CLICK_ROTATE but at 0 under VEX_CLICK_ROTATE_ZERO. The spacing serves as the width
// of the border band in the modes that highlight only a border.
Button make_button(VObject* parent, std::uint32_t modes, int count, VSize spacing = {0, 0}) {
  Button b;
  b.area = static_cast<VexDraw*>(toolkit_test::make(&VexDraw::internal_new, VT_EX_DRAW, parent));
  VObjectStatus st;
  st.attr = modes;
  st.size = {16, 16};
  st.min_size = {16, 16};
  st.spacing = spacing;
  st.enabled = 1;
  b.area->set_status(&st, VSF_ATTR | VSF_SIZE | VSF_MIN_SIZE | VSF_SPACING | VSF_ENABLED);
  for (int i = 0; i < count; ++i) b.images.push_back(solid(16, 16, kWords[i % 3]));
  b.area->set_images(count, b.images.data(), {-1, -1});
  b.values.attach(b.area);
  return b;
}

// The list holds references of its own, so the loop gives back only the ones the test got when it
// made the images. An image replaced in the list stays alive until here for the same reason.
void finish(Button& b) {
  b.area->destroy();
  for (VImage* i : b.images) v_image_unref(i);
}

// The word the area shows at (x, y).
std::uint32_t shown(VexDraw* area, int x = 3, int y = 3) {
  // get_image hands out a reference, which has to be dropped once the pixel is read or the live
  // count would grow.
  VImage* image = area->get_image();
  // No picture reads as 0, which is not one of the words in kWords.
  if (image == nullptr) return 0;
  std::uint32_t w = word_at(image, x, y);
  v_image_unref(image);
  return w;
}

// Calls handle_mouse directly, so the state machine has run by the time this returns and the
// picture can be checked at once. The default point (5, 5) lies inside the 16 x 16 area; button 0
// means none is held, which matters for an enter.
void mouse(VexDraw* area, std::uint8_t kind, int x = 5, int y = 5, int button = 0) {
  VMouseEvent e;
  e.kind = kind;
  e.x = static_cast<std::int16_t>(x);
  e.y = static_cast<std::int16_t>(y);
  e.button = static_cast<std::int16_t>(button);
  area->handle_mouse(e);
}

// Both events lie inside the area; a release outside would not count as a click.
void click(VexDraw* area) {
  mouse(area, V_MOUSE_PRESS, 5, 5, 1);
  mouse(area, V_MOUSE_RELEASE, 5, 5, 1);
}

// Each attribute owns two bits, from bit 16 up in the order over, press, click, disabled, and its
// value is 1, 2 or 3 in them: "img_zero" for "mouse_press" is 3 << 18 = 0xC0000. Modes of
// different attributes can therefore be joined with OR. A value in the wrong case, an empty one or
// one that belongs to another attribute gives 0.
TEST(BlocksVexDraw, ModeAttributesGiveTheirBitsExactlyAndNothingElse) {
  struct Case {
    const char *attribute, *value;
    std::uint32_t bits;
  } cases[] = {{"mouse_over", "hilight", 0x10000},   {"mouse_over", "hilight_b", 0x20000},
               {"mouse_over", "img_zero", 0x30000},  {"mouse_press", "hilight", 0x40000},
               {"mouse_press", "hilight_b", 0x80000}, {"mouse_press", "img_zero", 0xC0000},
               {"mouse_click", "stay", 0x100000},    {"mouse_click", "rotate", 0x200000},
               {"mouse_click", "rotate_zero", 0x300000}, {"disabled", "ignore", 0x400000},
               {"disabled", "hilight", 0x800000},    {"disabled", "img_zero", 0xC00000},
               {"mouse_over", "Hilight", 0},         {"mouse_click", "hilight", 0},
               {"disabled", "rotate", 0},            {"mouse_over", "", 0}};
  for (const Case& c : cases) EXPECT_EQ(vex_mode_bits(c.attribute, c.value), c.bits) << c.attribute << " " << c.value;
}

TEST(BlocksVexDraw, UnderImgZeroAndRotateClicksStepOneTwoOneTwoAndImageZeroShowsWhileOver) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    Button b = make_button(root, VEX_OVER_IMG_ZERO | VEX_CLICK_ROTATE, 3);
    EXPECT_EQ(b.area->value, 1);  // image 0 is reserved: the first shown is image 1
    EXPECT_EQ(shown(b.area), kWords[1]);
    settle();
    b.values.count = 0;
    mouse(b.area, V_MOUSE_ENTER);
    EXPECT_EQ(shown(b.area), kWords[0]);
    std::vector<int> steps;
    // Clicks change the value while the picture stays on image 0, because the pointer is still
    // over the area. Rotation skips image 0, so from 1 the value goes 2, 1, 2, 1, and the leave
    // below uncovers image 1.
    for (int i = 0; i < 4; ++i) {
      click(b.area);
      steps.push_back(b.area->value);
      EXPECT_EQ(shown(b.area), kWords[0]) << "over again after click " << i;
    }
    EXPECT_EQ(steps, (std::vector<int>{2, 1, 2, 1}));
    mouse(b.area, V_MOUSE_LEAVE);
    EXPECT_EQ(shown(b.area), kWords[1]);
    EXPECT_TRUE(wait_until([&] { return b.values.count >= 4; }));
    settle();
    // The wait above would also pass with more than four reports; settling first lets a surplus
    // one arrive and fail here.
    EXPECT_EQ(b.values.count, 4);
    finish(b);
  }));
}

TEST(BlocksVexDraw, PressAndOverEffectsShowTheDarkAndBrightModelsOfTheCurrentImage) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    Button b = make_button(root, VEX_OVER_HILIGHT | VEX_PRESS_HILIGHT | VEX_CLICK_STAY, 2);
    mouse(b.area, V_MOUSE_ENTER);
    EXPECT_EQ(shown(b.area), v_eff_bright_word(kWords[0]));
    // An enter with the button held acts as a press.
    mouse(b.area, V_MOUSE_LEAVE);
    EXPECT_EQ(shown(b.area), kWords[0]);
    mouse(b.area, V_MOUSE_ENTER, 5, 5, 1);
    EXPECT_EQ(shown(b.area), v_eff_dark_word(kWords[0]));
    // A release outside restores the current image and does not report.
    settle();
    b.values.count = 0;
    // x = 40 is past the 16-pixel width. The enter with the button held counts as the press that
    // this release ends.
    mouse(b.area, V_MOUSE_RELEASE, 40, 5, 1);
    EXPECT_EQ(shown(b.area), kWords[0]);
    mouse(b.area, V_MOUSE_PRESS, 5, 5, 1);
    mouse(b.area, V_MOUSE_RELEASE, 5, 5, 1);  // "stay": reports, same image
    EXPECT_EQ(b.area->value, 0);
    // Two releases, one report: the one outside adds nothing to the count.
    EXPECT_TRUE(wait_until([&] { return b.values.count == 1; }));
    // The second press of a double click changes nothing.
    mouse(b.area, V_MOUSE_DOUBLE_CLICK);
    EXPECT_EQ(shown(b.area), kWords[0]);
    finish(b);
  }));
}

TEST(BlocksVexDraw, AReleaseOutsideWithoutAPressModeNeitherStepsNorReportsButBringsTheOverEffectBack) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    Button b = make_button(root, VEX_OVER_HILIGHT | VEX_CLICK_ROTATE_ZERO, 3);
    settle();
    b.values.count = 0;
    mouse(b.area, V_MOUSE_ENTER);
    mouse(b.area, V_MOUSE_PRESS, 5, 5, 1);
    // y = -2 is above the area. With a press mode such a release shows the plain image, as in the
    // test before; without one the over effect returns.
    mouse(b.area, V_MOUSE_RELEASE, 5, -2, 1);
    EXPECT_EQ(b.area->value, 0);
    EXPECT_EQ(shown(b.area), v_eff_bright_word(kWords[0]));
    click(b.area);
    click(b.area);
    click(b.area);  // rotate_zero wraps to 0
    EXPECT_EQ(b.area->value, 0);
    // Three reports for the three full clicks, 0 to 1 to 2 to 0, so the release outside left no
    // trace.
    EXPECT_TRUE(wait_until([&] { return b.values.count == 3; }));
    finish(b);
  }));
}

TEST(BlocksVexDraw, OneImageUnderRotateNeverChangesAndUnderRotateZeroReportsEachClick) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    // With a single image plain rotation has nowhere to go and stays silent, while rotate_zero
    // wraps from 0 to 0 and still reports: two clicks give 0 and 2 reports. The absence of a
    // report cannot be waited for, hence the settle before the check.
    for (std::uint32_t mode : {VEX_CLICK_ROTATE, VEX_CLICK_ROTATE_ZERO}) {
      Button b = make_button(root, mode, 1);
      settle();
      b.values.count = 0;
      click(b.area);
      click(b.area);
      settle();
      EXPECT_EQ(b.area->value, 0);
      EXPECT_EQ(b.values.count, mode == VEX_CLICK_ROTATE ? 0 : 2);
      finish(b);
    }
  }));
}

TEST(BlocksVexDraw, DisabledModesIgnoreTheMouseAndShowTheirPictures) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    VObjectStatus off;
    off.enabled = 0;
    VObjectStatus on;
    on.enabled = 1;
    {
      Button b = make_button(root, VEX_DISABLED_HILIGHT | VEX_OVER_HILIGHT | VEX_CLICK_ROTATE, 3);
      b.area->set_status(&off, VSF_ENABLED);
      // The highlight is made from the current image, which is image 1 because plain rotation
      // starts there.
      EXPECT_EQ(shown(b.area), v_eff_bright_word(kWords[1]));
      click(b.area);
      EXPECT_EQ(b.area->value, 1);
      b.area->set_status(&on, VSF_ENABLED);
      EXPECT_EQ(shown(b.area), kWords[1]);
      finish(b);
    }
    {
      Button b = make_button(root, VEX_DISABLED_IMG_ZERO | VEX_CLICK_ROTATE, 3);
      b.area->set_status(&off, VSF_ENABLED);
      EXPECT_EQ(shown(b.area), kWords[0]);
      b.area->set_status(&on, VSF_ENABLED);
      EXPECT_EQ(shown(b.area), kWords[0]);  // enabling shows image 0 too
      finish(b);
    }
    {
      // Without a disabled mode a disabled button still reacts.
      Button b = make_button(root, VEX_CLICK_ROTATE, 3);
      b.area->set_status(&off, VSF_ENABLED);
      click(b.area);
      EXPECT_EQ(b.area->value, 2);
      finish(b);
    }
  }));
}

TEST(BlocksVexDraw, ValueEqualToTheCountIsRefusedWithInvalidParameterAndAValidOneReportsTwice) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    Button b = make_button(root, VEX_CLICK_ROTATE_ZERO, 3);
    VObjectStatus st;
    st.value = 3;
    // Valid values run from 0 to count - 1, so 3 of 3 is refused. The result names the refused
    // field in its flags, and the old value stays.
    VExError r = b.area->set_status(&st, VSF_VALUE);
    EXPECT_EQ(r.code, VERR_INVALID_PARAM);
    EXPECT_TRUE(r.flags & VSF_VALUE);
    EXPECT_EQ(b.area->value, 0);
    settle();
    b.values.count = 0;
    st.value = 2;
    r = b.area->set_status(&st, VSF_VALUE);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(b.area->value, 2);
    EXPECT_EQ(shown(b.area), kWords[2]);
    EXPECT_TRUE(wait_until([&] { return b.values.count == 2; }));
    finish(b);
  }));
}

// Spacing {2, 3} makes the band 2 wide at the sides and 3 high at top and bottom. (1, 8) is in the
// side band and (8, 2) in the top one, while (2, 3) is the first pixel inside both and keeps the
// plain colour.
TEST(BlocksVexDraw, TheBorderBandUsesTheSpacingWidths) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    Button b = make_button(root, VEX_OVER_HILIGHT_B | VEX_PRESS_HILIGHT_B, 1, {2, 3});
    mouse(b.area, V_MOUSE_ENTER);
    EXPECT_EQ(shown(b.area, 1, 8), v_eff_bright_word(kWords[0]));
    EXPECT_EQ(shown(b.area, 8, 2), v_eff_bright_word(kWords[0]));
    EXPECT_EQ(shown(b.area, 2, 3), kWords[0]);
    mouse(b.area, V_MOUSE_PRESS, 5, 5, 1);
    EXPECT_EQ(shown(b.area, 15, 15), v_eff_dark_word(kWords[0]));
    EXPECT_EQ(shown(b.area, 8, 8), kWords[0]);
    finish(b);
  }));
}

TEST(BlocksVexDraw, AnEmptyListShowsNoPictureAndTheMouseChangesNothing) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    Button b = make_button(root, VEX_OVER_HILIGHT | VEX_PRESS_IMG_ZERO | VEX_CLICK_ROTATE, 0);
    EXPECT_EQ(b.area->get_image(), nullptr);
    mouse(b.area, V_MOUSE_ENTER);
    click(b.area);
    EXPECT_EQ(b.area->get_image(), nullptr);
    // With no entries even index 0 is out of range, for reading and for replacing alike.
    EXPECT_EQ(b.area->get_image_at(0), nullptr);
    EXPECT_EQ(b.area->set_image_at(0, nullptr), VERR_INVALID_PARAM);
    finish(b);
  }));
}

TEST(BlocksVexDraw, ListEntriesHoldTheirOwnReferencesUntilReplacedOrDestroyed) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    // The baseline is taken before the first image is made, so the comparison at the end covers
    // the list, the replaced entry and the effect image.
    int live = v_image_live_count();
    Button b = make_button(root, VEX_OVER_HILIGHT, 2);
    VImage* other = solid(16, 16, 0xFF00FF00u);
    EXPECT_EQ(b.area->set_image_at(0, other), 0);
    EXPECT_EQ(shown(b.area), 0xFF00FF00u);  // the current entry is shown again
    VImage* got = b.area->get_image_at(0);
    EXPECT_EQ(got, other);
    v_image_unref(got);
    // From here the list's own reference is what keeps this image alive.
    v_image_unref(other);
    mouse(b.area, V_MOUSE_ENTER);  // an effect image is made and released
    finish(b);
    EXPECT_EQ(b.area->get_image_at(1), nullptr);
    EXPECT_EQ(v_image_live_count(), live);
  }));
}

// Goes through mouse_event, the pane's way in, instead of handle_mouse. The handling happens on
// another task, so results are polled for and not read straight after the call.
TEST(BlocksVexDraw, MouseRecordsFromThePaneRunTheStateMachineOnTheWorker) {
  ASSERT_TRUE(run([] {
    VObject* root = sized_root();
    Button b = make_button(root, VEX_OVER_HILIGHT | VEX_CLICK_ROTATE_ZERO, 2);
    VMouseEvent e;
    e.kind = V_MOUSE_ENTER;
    b.area->mouse_event(&e);
    EXPECT_TRUE(wait_until([&] { return shown(b.area) == v_eff_bright_word(kWords[0]); }));
    e.kind = V_MOUSE_PRESS;
    e.button = 1;
    e.x = e.y = 4;
    b.area->mouse_event(&e);
    e.kind = V_MOUSE_RELEASE;
    b.area->mouse_event(&e);
    EXPECT_TRUE(wait_until([&] { return b.area->value == 1; }));
    finish(b);
  }));
}

TEST(BlocksVexDraw, ImageElementsOfAStripSmallerThanItsGridAreClipped) {
  ASSERT_TRUE(run([] {
    VImage* strip = solid(20, 10, 0xFF123456u);
    // The rectangles are left, top, right, bottom. Against the 20 x 10 strip the second one is cut
    // to 15..20 by 5..10, a 5 x 5 image; the third starts past the right edge and the last has its
    // right before its left, so both give no image.
    s_rect inside{0, 0, 10, 10}, over{15, 5, 25, 15}, out{30, 0, 40, 10}, reversed{8, 0, 4, 10};
    VImage* a = v_get_image_element(strip, &inside);
    VImage* c = v_get_image_element(strip, &over);
    ASSERT_TRUE(a && c);
    EXPECT_EQ(a->width, 10);
    EXPECT_EQ(c->width, 5);
    EXPECT_EQ(c->height, 5);
    EXPECT_EQ(word_at(c, 4, 4), 0xFF123456u);
    EXPECT_EQ(v_get_image_element(strip, &out), nullptr);
    EXPECT_EQ(v_get_image_element(strip, &reversed), nullptr);
    for (VImage* i : {strip, a, c}) v_image_unref(i);
  }));
}

}  // namespace
