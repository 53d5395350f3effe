// Push buttons with their window's key lists, check boxes, radio groups
// and the popup button, under the offscreen platform.
#include "tests/toolkit/qt/controls_support.h"

#include "toolkit/controls/button.h"
#include "toolkit/controls/popup_button.h"
#include "toolkit/controls/radio_group.h"
#include "toolkit/views/align_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace toolkit_qt_test {
namespace {

VObject* column_in(VWindow* w) { return create(&VVAlignView::internal_new, VT_VALIGN_VIEW, w); }

int listed(const std::vector<QPointer<QPushButton>>& list, QWidget* button) {
  return static_cast<int>(std::count(list.begin(), list.end(), button));
}

void set_attr(VObject* obj, std::uint32_t attr) {
  VObjectStatus st;
  st.attr = attr;
  obj->set_status(&st, VSF_ATTR);
}

void press_key(QWidget* target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

TEST(ToolkitButtons, APushButtonOf80By20HasA73By18ControlAndReports80By20) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VObject* button = create(&VPushButton::internal_new, VT_PUSH_BUTTON, column_in(w));
    auto text = codes("Press");
    VObjectStatus st;
    st.descriptor = text.data();
    button->set_status(&st, VSF_DESC);
    QWidget* pane = static_cast<VPushButton*>(button)->control();
    QSize best = pane->sizeHint();
    // The best size of the title plus the room around the drawn control.
    EXPECT_EQ(min_of(button), (VSize{static_cast<std::int16_t>(best.width() + 7),
                                     static_cast<std::int16_t>(best.height() + 2)}));
    set_geometry(button, {80, 20}, {5, 6});
    EXPECT_EQ(pane->size(), QSize(73, 18));
    EXPECT_EQ(pane->pos(), QPoint(5, 6));
    EXPECT_EQ(size_of(button), (VSize{80, 20}));
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
  }));
}

TEST(ToolkitButtons, TheDefaultAndCancelListsHoldAButtonOnceAndLoseItWithItsAttributeOrItsEnd) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> attrs;  // set in turn
    bool destroy;
    int on_default, on_cancel;
    int presses_by_return, presses_by_escape;
  } cases[] = {
      {"default once", {0x1}, false, 1, 0, 1, 0},
      {"default set twice", {0x1, 0x1}, false, 1, 0, 1, 0},
      {"both", {0x3, 0x3}, false, 1, 1, 1, 1},
      {"cancel only", {0x2}, false, 0, 1, 0, 1},
      {"default cleared", {0x1, 0x0}, false, 0, 0, 0, 0},
      {"cancel cleared, default kept", {0x3, 0x1}, false, 1, 0, 1, 0},
      {"destroyed default", {0x3}, true, 0, 0, 0, 0},
  };
  ASSERT_TRUE(run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      VWindow* w = new_window();
      VObject* button = create(&VPushButton::internal_new, VT_PUSH_BUTTON, column_in(w));
      EventLog log;
      Listened who{&log, "ok"};
      listen(button, &who);
      for (std::uint32_t a : c.attrs) set_attr(button, a);
      QWidget* pane = static_cast<VPushButton*>(button)->control();
      CWindow* window = w->platform_window();
      if (c.destroy) button->destroy();
      // Right after the object's end the control may still be waiting for
      // deletion: the lists must have let go of it already.
      EXPECT_EQ(listed(window->default_buttons, pane), c.on_default);
      EXPECT_EQ(listed(window->cancel_buttons, pane), c.on_cancel);
      press_key(window, Qt::Key_Return);
      settle();
      EXPECT_EQ(log.count("ok value"), c.presses_by_return);
      press_key(window, Qt::Key_Escape);
      settle();
      EXPECT_EQ(log.count("ok value"), c.presses_by_return + c.presses_by_escape);
      settle();  // the handlers of the last changes run while their log lives
      w->destroy();
    }
  }));
}

TEST(ToolkitButtons, ACheckBoxReadsBackOneOrZeroAndEachChangeRaisesOneValueEvent) {
  struct Case {
    std::int32_t set;
    std::int32_t reads;
  } cases[] = {{5, 1}, {0, 0}, {1, 1}, {-3, 1}, {0, 0}};
  ASSERT_TRUE(run([&] {
    VWindow* w = new_window();
    VObject* box = create(&VCheckBox::internal_new, VT_CHECK_BOX, column_in(w));
    EXPECT_EQ(value_of(box), 0);
    EventLog log;
    Listened who{&log, "box"};
    listen(box, &who);
    std::int32_t before = 0;
    int expected_events = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.set);
      EXPECT_EQ(set_value(box, c.set).flags, 0u);
      EXPECT_EQ(value_of(box), c.reads);
      EXPECT_EQ(static_cast<VCheckBox*>(box)->control()->isChecked(), c.reads == 1);
      expected_events += c.reads != before;
      before = c.reads;
      settle(50);
      EXPECT_EQ(log.count("box value"), expected_events);
    }
    // A click is a change too.
    static_cast<VCheckBox*>(box)->control()->click();
    settle();
    EXPECT_EQ(value_of(box), 1);
    EXPECT_EQ(log.count("box value"), expected_events + 1);
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
  }));
}

TEST(ToolkitButtons, RadioButtonsJoinedToALeaderShareOneGroupAndTheThirdSwitchesOffWhicheverWasOn) {
  ASSERT_TRUE(run([] {
    int groups_before = VRadioGroup::alive;
    VWindow* w = new_window();
    VObject* column = column_in(w);
    VRadioButton* r[3];
    EventLog log;
    Listened who[3] = {{&log, "r0"}, {&log, "r1"}, {&log, "r2"}};
    VObjectStatus on;
    on.value = 1;
    for (int i = 0; i < 3; ++i) {
      r[i] = static_cast<VRadioButton*>(
          create(&VRadioButton::internal_new, VT_RADIO_BUTTON, column, nullptr, VSF_VALUE, &on));
      // Made on as asked, and in no group.
      EXPECT_EQ(value_of(r[i]), 1);
      EXPECT_EQ(r[i]->group, nullptr);
      listen(r[i], &who[i]);
    }
    r[1]->set_radio_group(r[0]);
    r[2]->set_radio_group(r[0]);
    ASSERT_NE(r[0]->group, nullptr);
    EXPECT_EQ(r[1]->group, r[0]->group);
    EXPECT_EQ(r[2]->group, r[0]->group);
    EXPECT_EQ(VRadioGroup::alive, groups_before + 1);
    // Each one joining on switched the one before off.
    EXPECT_EQ(value_of(r[0]), 0);
    EXPECT_EQ(value_of(r[1]), 0);
    EXPECT_EQ(value_of(r[2]), 1);
    // Joining again changes nothing.
    r[2]->set_radio_group(r[0]);
    EXPECT_EQ(value_of(r[2]), 1);

    for (int on_before : {0, 1}) {
      SCOPED_TRACE(on_before);
      r[on_before]->control()->click();
      EXPECT_EQ(value_of(r[on_before]), 1);
      settle();
      log.lines.clear();
      r[2]->control()->click();
      settle();
      EXPECT_EQ(value_of(r[2]), 1);
      EXPECT_EQ(value_of(r[on_before]), 0);
      EXPECT_EQ(value_of(r[1 - on_before]), 0);
      // Both the button switched on and the one switched off tell of it.
      EXPECT_EQ(log.count("r2 value"), 1);
      EXPECT_EQ(log.count("r" + std::to_string(on_before) + " value"), 1);
      EXPECT_EQ(log.lines.size(), 2u);
    }
    // Clicking the button that is on changes nothing.
    log.lines.clear();
    r[2]->control()->click();
    settle();
    EXPECT_EQ(value_of(r[2]), 1);
    EXPECT_TRUE(log.lines.empty());
    // The program can still switch every member off.
    EXPECT_EQ(set_value(r[2], 0).flags, 0u);
    EXPECT_EQ(value_of(r[2]), 0);
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
    EXPECT_EQ(VRadioGroup::alive, groups_before);
  }));
}

TEST(ToolkitButtons, ARadioButtonMadeWithoutAValueTakesTheDefaultValueZero) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VObject* radio = create(&VRadioButton::internal_new, VT_RADIO_BUTTON, column_in(w));
    EXPECT_EQ(value_of(radio), 0);
    EXPECT_FALSE(static_cast<VRadioButton*>(radio)->control()->isChecked());
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
  }));
}

TEST(ToolkitButtons, TheSelectedButtonMovedToAnotherGroupEndsItsOldGroupAndTheOthersKeepNone) {
  ASSERT_TRUE(run([] {
    int groups_before = VRadioGroup::alive;
    VWindow* w = new_window();
    VObject* column = column_in(w);
    VObjectStatus on;
    on.value = 1;
    auto make_radio = [&] {
      return static_cast<VRadioButton*>(
          create(&VRadioButton::internal_new, VT_RADIO_BUTTON, column, nullptr, VSF_VALUE, &on));
    };
    VRadioButton* a = make_radio();
    VRadioButton* b = make_radio();
    VRadioButton* leader = make_radio();
    b->set_radio_group(a);  // b is on, a off
    leader->get_radio_group();
    EXPECT_EQ(VRadioGroup::alive, groups_before + 2);
    b->set_radio_group(leader);
    EXPECT_EQ(VRadioGroup::alive, groups_before + 1);
    EXPECT_EQ(a->group, nullptr);
    EXPECT_EQ(b->group, leader->group);
    EXPECT_EQ(value_of(leader), 0);
    EXPECT_EQ(value_of(b), 1);
    // An off button that moves leaves its group standing.
    VRadioButton* c = make_radio();
    VRadioButton* d = make_radio();
    d->set_radio_group(c);  // d on, c off
    c->set_radio_group(leader);
    ASSERT_NE(d->group, nullptr);
    EXPECT_FALSE(d->group->contains(c));
    EXPECT_EQ(value_of(c), 0);
    EXPECT_EQ(value_of(b), 1);
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
    EXPECT_EQ(VRadioGroup::alive, groups_before);
  }));
}

TEST(ToolkitPopup, ThreeItemsWithValueTwoShowTheThirdAndANullItemIsADashReadBackAsNull) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VObjectStatus st;
    st.fsize = 120;
    auto* popup = static_cast<VPopupButton*>(
        create(&VPopupButton::internal_new, VT_POPUP_BUTTON, column_in(w), nullptr, VSF_FSIZE, &st));
    auto one = codes("One"), three = codes("Three");
    l_char* texts[] = {one.data(), nullptr, three.data()};
    ASSERT_EQ(popup->set_list(3, texts, nullptr), 0);
    EXPECT_EQ(set_value(popup, 2).flags, 0u);
    QComboBox* box = popup->combo();
    EXPECT_EQ(box->count(), 3);
    EXPECT_EQ(box->currentIndex(), 2);
    EXPECT_EQ(box->currentText(), QString("Three"));
    EXPECT_EQ(box->itemText(1), QString("-"));
    EXPECT_EQ(value_of(popup), 2);
    // 12-point text: 12 + 14 high; the widest item plus 16 wide.
    VSize least = min_of(popup);
    EXPECT_EQ(least.h, 26);
    EXPECT_EQ(least.w, QFontMetrics(box->font()).horizontalAdvance("Three") + 16);
    int count = 0;
    l_char** back = nullptr;
    void** styles = reinterpret_cast<void**>(1);
    ASSERT_EQ(popup->get_list(&count, &back, &styles), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(l_strcmp(back[0], one.data()), 0);
    EXPECT_EQ(back[1], nullptr);
    EXPECT_EQ(l_strcmp(back[2], three.data()), 0);
    EXPECT_EQ(styles, nullptr);
    // A popup has no title: the descriptor stays not done and not kept.
    auto title = codes("Title");
    st.descriptor = title.data();
    VExError e = popup->set_status(&st, VSF_DESC);
    EXPECT_EQ(e.flags, static_cast<std::uint32_t>(VSF_DESC));
    VObjectStatus out;
    popup->get_status(&out, VSF_DESC);
    EXPECT_TRUE(out.descriptor == nullptr || out.descriptor[0] == 0);
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
    EXPECT_EQ(popup->set_list(3, texts, nullptr), VERR_DESTROYED);
    EXPECT_EQ(popup->get_list(&count, &back, nullptr), VERR_DESTROYED);
  }));
}

TEST(ToolkitPopup, AChosenItemRaisesOneValueEventAndALongListIsReadBackWhole) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    auto* popup = static_cast<VPopupButton*>(create(&VPopupButton::internal_new, VT_POPUP_BUTTON, column_in(w)));
    EventLog log;
    Listened who{&log, "popup"};
    listen(popup, &who);
    constexpr int kItems = 100000;
    std::vector<std::vector<l_char>> storage;
    std::vector<l_char*> texts;
    storage.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
      storage.push_back(codes("Item " + std::to_string(i)));
      texts.push_back(storage.back().data());
    }
    ASSERT_EQ(popup->set_list(kItems, texts.data(), nullptr), 0);
    // Rebuilding the list is no choice of the user's.
    settle(50);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(popup->combo()->count(), kItems);
    popup->combo()->setCurrentIndex(kItems - 1);
    settle();
    EXPECT_EQ(log.count("popup value"), 1);
    EXPECT_EQ(value_of(popup), kItems - 1);
    int count = 0;
    l_char** back = nullptr;
    ASSERT_EQ(popup->get_list(&count, &back, nullptr), 0);
    ASSERT_EQ(count, kItems);
    // Every copy is still there after the whole list was handed over.
    for (int i : {0, 1, 49, 50, 51, kItems / 2, kItems - 1}) {
      SCOPED_TRACE(i);
      EXPECT_EQ(l_strcmp(back[i], texts[i]), 0);
    }
    settle();  // the handlers of the last changes run while their log lives
    w->destroy();
  }));
}

}  // namespace
}  // namespace toolkit_qt_test
