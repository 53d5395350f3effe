// The settings of the map-frame widget and its QN creator: the warp chosen
// by flag combination, the refused style, the select mode and the zoom
// buttons, the handler moving with a new button, and the creator's forms
// with their errors.
#include "tests/app/mapframe/flame_test_support.h"

#include "lang/heap/gc.h"
#include "tests/toolkit/bindings/bindings_support.h"
#include "toolkit/bindings/vobj_env.h"
#include "runtime/charcode/code_manager.h"
#include "toolkit/controls/button.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/image/vimage.h"
#include "toolkit/views/align_view.h"

#include <gtest/gtest.h>

namespace {

using namespace flame_test;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FlameSettings, TheWarpIsChosenByTheFlagCombination) {
  // With 0x800 present, 0x4 gives kind 1, 0x8 and 0x20 without 0x4 give kind 2, and 0x10 gives
  // kind 3. The same kind of flags without 0x800 are an error, while no flags at all are accepted
  // and send nothing.
  struct Case {
    std::uint32_t flags;
    VError code;
    int kind;  // of the warp sent; 0 none
  } cases[] = {{0x804 | 0x828, 0, 1}, {0x828, 0, 2}, {0x800 | 0x4 | 0x8, 0, 1}, {0x800 | 0x10, 0, 3},
               {0x10, VERR_FLAGS_COMBINATION, 0}, {0x828 & ~0x800, VERR_FLAGS_COMBINATION, 0},
               {0, 0, 0}};
  ASSERT_TRUE(run([&] {
    VqzFlameStandard* widget = make_widget();
    VqzFlameCoordinateStatus crd;
    // Every number differs from the others, so that 8 in the sent text can only be the rotation.
    crd.base_rect[0] = 1, crd.base_rect[1] = 2, crd.base_rect[2] = 3, crd.base_rect[3] = 4;
    crd.centre[0] = 5, crd.centre[1] = 6;
    crd.resolution = 7;
    crd.rotation = 8;
    // Set once for all cases, as the calls leave it in place; it is released after the loop
    // through kCrdTarget.
    crd.target = ll_copy_str(to_l_string(std_cm, "qnp://127.0.0.1:9/world.crd"));
    for (const Case& c : cases) {
      frame().clear();
      VExError r = widget->set_coordinate_status(&crd, c.flags);
      EXPECT_EQ(r.code, c.code) << std::hex << c.flags;
      EXPECT_EQ(frame().count("qv-flame-radar-warp"), c.kind != 0 ? 1 : 0) << std::hex << c.flags;
      // Cases without a warp have no call to look at, and back() must not be used on an empty
      // list, as it would be when the count above failed.
      if (c.kind == 0 || frame().calls.empty()) continue;
      const std::string& sent = frame().calls.back();
      EXPECT_TRUE(has(sent, "] " + std::to_string(c.kind) + " ")) << sent;
      // The angle is the rotation only when 0x10 is given.
      EXPECT_TRUE(has(sent, (c.flags & 0x10) ? " 8.0" : " 0.0")) << sent;
    }
    free_VqzFlameCoordinateStatus(&crd, kCrdTarget);
  }));
}

TEST(FlameSettings, StyleOutsideOneToTwoAnswersMinus1001AndStoresNothing) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget(false);
    VqzFlameStatus in;
    in.style = 2;
    // A valid style is stored first, so that the 2 read back at the end can be told from a
    // default.
    ASSERT_EQ(widget->set_flame_status(&in, kFlameStyle).code, 0);
    in.style = 3;
    in.spare = 77;
    // The spare value is sent along with the bad style to show that the call stores all of its
    // fields or none: 77 must not arrive although nothing is wrong with it.
    VExError r = widget->set_flame_status(&in, kFlameStyle | kFlameSpare);
    // The answer carries both flags of the call, not the style's alone.
    EXPECT_EQ(r, (VExError{VERR_INVALID_PARAM, kFlameStyle | kFlameSpare, 1}));
    VqzFlameStatus out;
    EXPECT_EQ(widget->get_flame_status(&out, kFlameStyle | kFlameSpare).flags, 0u);
    EXPECT_EQ(out.style, 2);
    EXPECT_EQ(out.spare, 0u);
  }));
}

// The buttons of one column; the pointers only refer to the objects and release nothing.
struct Buttons {
  VObject* zoom_in;
  VObject* zoom_out;
  VObject* grab;
  VObject* rotate;
  VObject* click;
};

Buttons make_buttons(VObject* column) {
  // The factory and the type constant have to name the same class, so they are passed in pairs.
  auto make = [&](VObject::Factory f, long type) { return toolkit_qt_test::create(f, type, column); };
  // The order must match the fields of Buttons. Values in braces are evaluated from left to right,
  // so the buttons are also created in the column in this order.
  return {make(&VPushButton::internal_new, VT_PUSH_BUTTON), make(&VPushButton::internal_new, VT_PUSH_BUTTON),
          make(&VRadioButton::internal_new, VT_RADIO_BUTTON), make(&VRadioButton::internal_new, VT_RADIO_BUTTON),
          make(&VRadioButton::internal_new, VT_RADIO_BUTTON)};
}

std::int32_t value_of(VObject* o) {
  // The status is asked for by flag, so a helper that reads another field has to pass that field's
  // flag.
  VObjectStatus st;
  o->get_status(&st, VSF_VALUE);
  return st.value;
}
bool enabled(VObject* o) {
  VObjectStatus st;
  o->get_status(&st, VSF_ENABLED);
  return st.enabled != 0;
}
// Gives the function alone, so callers can compare it with &zoom_in or with null.
VHandlerFunc handler_of(VObject* o) {
  VObjectStatus st;
  o->get_status(&st, VSF_VALUE_EH);
  return st.value_event_handler.function;
}

TEST(FlameSettings, SelectModeTwoDisablesTheZoomButtonsAndOneEnablesThem) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    VWindow* window = toolkit_qt_test::new_window();
    VObject* column = toolkit_qt_test::create(&VVAlignView::internal_new, VT_VALIGN_VIEW, window);
    Buttons b = make_buttons(column);
    VqzFlameStatus in;
    in.zoom_in = b.zoom_in, in.zoom_out = b.zoom_out;
    in.grab_button = b.grab, in.rotate_button = b.rotate, in.click_button = b.click;
    in.select_mode = kSelectRotate;
    // The buttons and the mode go in with one call, so the mode has to act on buttons that arrive
    // together with it.
    std::uint32_t flags = kFlameZoomIn | kFlameZoomOut | kFlameGrabButton | kFlameRotateButton |
                          kFlameClickButton | kFlameSelectMode;
    EXPECT_EQ(widget->set_flame_status(&in, flags), (VExError{0, 0, 0}));
    toolkit_qt_test::settle();
    EXPECT_FALSE(enabled(b.zoom_in));
    EXPECT_FALSE(enabled(b.zoom_out));
    EXPECT_EQ(value_of(b.rotate), 1);
    EXPECT_EQ(value_of(b.grab), 0) << "the mode buttons are one radio group";
    EXPECT_EQ(widget->work()->settings.select_mode, kSelectRotate);
    // Zoom clicks do nothing in rotate mode.
    frame().clear();
    // The handler is called directly, past the disabled button, so it is the handler's own look at
    // the mode that is tested.
    zoom_in(b.zoom_in, widget->work(), nullptr);
    EXPECT_TRUE(frame().operations().empty());

    in.select_mode = kSelectGrab;
    // Only the mode is flagged this time, so the widget must find the buttons it kept from the
    // first call.
    widget->set_flame_status(&in, kFlameSelectMode);
    EXPECT_TRUE(enabled(b.zoom_in));
    EXPECT_TRUE(enabled(b.zoom_out));
    EXPECT_EQ(value_of(b.grab), 1);
    EXPECT_EQ(value_of(b.rotate), 0);

    // The click-mode button alone is kept in its own field.
    VqzFlameStatus out;
    EXPECT_EQ(widget->get_flame_status(&out, kFlameClickButton).flags, 0u);
    EXPECT_EQ(out.click_button, b.click);
    // The grab button was set above but not asked for here, so its field stays null and the click
    // button cannot have landed in it.
    EXPECT_EQ(out.grab_button, nullptr);
  }));
}

TEST(FlameSettings, ANewZoomInButtonTakesOverTheHandlerAndNullLeavesIt) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    VWindow* window = toolkit_qt_test::new_window();
    VObject* column = toolkit_qt_test::create(&VVAlignView::internal_new, VT_VALIGN_VIEW, window);
    Buttons first = make_buttons(column);
    Buttons second = make_buttons(column);
    VqzFlameStatus in;
    in.zoom_in = first.zoom_in;
    widget->set_flame_status(&in, kFlameZoomIn);
    // The handler may reach the button only after the call has returned, so the test waits for it
    // instead of reading it at once.
    ASSERT_TRUE(toolkit_qt_test::wait_until([&] { return handler_of(first.zoom_in) == &zoom_in; }));
    in.zoom_in = second.zoom_in;
    widget->set_flame_status(&in, kFlameZoomIn);
    ASSERT_TRUE(toolkit_qt_test::wait_until([&] { return handler_of(second.zoom_in) == &zoom_in; }));
    // No further wait: once the second button has the handler, the first must already have lost
    // it.
    EXPECT_EQ(handler_of(first.zoom_in), nullptr);
    in.zoom_in = nullptr;
    widget->set_flame_status(&in, kFlameZoomIn);
    // No change is expected here, so there is nothing to wait for; a fixed pause gives a wrong
    // removal time to happen.
    toolkit_qt_test::settle();
    EXPECT_EQ(handler_of(second.zoom_in), &zoom_in);
  }));
}

// ---- The creator ----

qnisp_env* creator_env() {
  qnisp_env* env = bindings_test::inside_window();
  return env;
}

// The object of the first entry (NAME ID FLAGS) of a creator's answer.
template <typename T>
T* made(const std::string& out) {
  // The number in the entry is looked up among the live objects. The cast gives null for an object
  // of another class as well as for none, so callers test the result before using it.
  return dynamic_cast<T*>(vobj_live(bindings_test::number_after(out, "((")));
}

TEST(FlameCreator, AFormWithoutAttributesMakesAnIdleWidgetAndAnswersItsEntry) {
  ASSERT_TRUE(run([] {
    qnisp_env* env = creator_env();
    std::string out = bindings_test::run_qn("([VqzFlameStandard name=\"map\"])", env);
    auto* widget = made<VqzFlameStandard>(out);
    ASSERT_NE(widget, nullptr) << out;
    EXPECT_TRUE(has(out, "((map ")) << out;
    // Zero is the idle state; the widget made with the mode Remote further down answers
    // kSwitchRemote instead.
    EXPECT_EQ(flame_status_check(widget->work()), 0);
    VImage* image = widget->work()->area->get_image();
    // The form gives no size, so 600 x 400 is what the widget starts with.
    EXPECT_EQ(image->width, 600);
    EXPECT_EQ(image->height, 400);
    v_image_unref(image);
  }));
}

TEST(FlameCreator, AttributeErrorsNameTheirAttribute) {
  // The name reported is not always the attribute as written: the handler loses its flame prefix,
  // the query is reported as invalid query, and a target without a frame points to the mode.
  struct Case {
    const char* attributes;
    const char* named;
  } cases[] = {
      {"flame.switch.Mode=\"remote\"", "flame.switch.Mode"},
      {"flame.Style=\"large\"", "flame.Style"},
      {"flame.SelectMode=\"Spin\"", "flame.SelectMode"},
      {"flame.ZoomIn=\"nothing-of-that-name\"", "flame.ZoomIn"},
      {"flame.ButtonsControl=\"99999\"", "flame.ButtonsControl"},
      {"flame.OAttributeHandler=\"plain-name\"", "OAttributeHandler"},
      {"flame.RadarSetQuery=\"no-such-variable\"", "invalid query"},
      // A view cannot be warped while there is no frame.
      {"flame.crd.Target=\"qnp://127.0.0.1:9/w.crd\"", "flame.switch.Mode"},
  };
  ASSERT_TRUE(run([&] {
    for (const Case& c : cases) {
      // A new environment for each case, so that what one failed form leaves behind does not reach
      // the next.
      qnisp_env* env = creator_env();
      std::string out = bindings_test::run_qn(std::string("([VqzFlameStandard ") + c.attributes + "])", env);
      EXPECT_TRUE(has(out, "VqzFlameStandard")) << out;
      EXPECT_TRUE(has(out, "invalid param of attribute ::")) << out;
      // The quotes are part of the search, so a longer name that merely contains the expected one
      // does not count.
      EXPECT_TRUE(has(out, std::string("\"") + c.named + "\"")) << c.attributes << " -> " << out;
    }
  }));
}

TEST(FlameCreator, ARemoteWidgetWarpsAndAFailingCombinationDestroysIt) {
  ASSERT_TRUE(run([] {
    qnisp_env* env = creator_env();
    std::string ok = bindings_test::run_qn(
        "([VqzFlameStandard flame.switch.Mode=\"Remote\" flame.switch.AgentURL=\"qnp://127.0.0.1:9/\" "
        "flame.crd.FlameBaseRect=\"1,2,3,4\" flame.crd.Target=\"qnp://127.0.0.1:9/w.crd\" "
        "flame.SelectMode=\"RotateMode\"])",
        env);
    auto* widget = made<VqzFlameStandard>(ok);
    ASSERT_NE(widget, nullptr) << ok;
    EXPECT_EQ(flame_status_check(widget->work()), kSwitchRemote);
    EXPECT_EQ(widget->work()->settings.select_mode, kSelectRotate);
    ASSERT_EQ(frame().count("qv-flame-radar-warp"), 1);
    // The first 1 is the kind of the warp, and 1.0 is the first number of the base rectangle
    // 1,2,3,4.
    EXPECT_TRUE(has(frame().calls.back(), "] 1 ((1.0")) << frame().calls.back();

    // Counts close calls so far, not widgets. It is taken after the first form, so the one call
    // added below belongs to the second.
    const int widgets_before = frame().count("qv-flame-close");
    // This form gives a rotation but no target. The combination is refused only once the widget
    // exists, which is why a close has to follow.
    std::string bad = bindings_test::run_qn(
        "([VqzFlameStandard flame.switch.Mode=\"Remote\" flame.switch.AgentURL=\"qnp://127.0.0.1:9/\" "
        "flame.crd.FlameBaseRotate=\"30\"])",
        env);
    EXPECT_TRUE(has(bad, "vobj flags combination")) << bad;
    EXPECT_EQ(frame().count("qv-flame-close"), widgets_before + 1) << "the widget made is destroyed";
  }));
}

}  // namespace
