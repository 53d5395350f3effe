// The one-line edit field: its minimum, the numeric field's filter and
// value, descriptor events, long texts, focus events and edit commands,
// under the offscreen platform.
#include "tests/toolkit/qt/controls_support.h"

#include "toolkit/controls/edit_text.h"
#include "toolkit/views/align_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace toolkit_qt_test {
namespace {

// Drives a VEditText from two sides and checks that they agree: set_desc, desc_length and the
// value helpers go through the object's status, while type_text and field() go straight to the Qt
// line edit. new_field makes the field under test, as plain text or numeric. Events reach the
// EventLog only when queued handlers run, so a test calls settle before it compares the log. The
// log and the Listened records are locals of the test body, so it settles again around destroy,
// while they still exist.
VObject* column_in(VWindow* w) { return create(&VVAlignView::internal_new, VT_VALIGN_VIEW, w); }

// The argument record takes the maximum length first and the columns second, the reverse of the
// parameters here. Whether the field is numeric is decided at creation, through the attribute.
VEditText* new_field(VObject* parent, std::int16_t columns = 10, bool numeric = false, std::int16_t max = 32767) {
  VEditTextArg arg{max, columns};
  VObjectStatus st;
  st.attr = numeric ? kEditNumeric : 0;
  return static_cast<VEditText*>(create(&VEditText::internal_new, VT_EDIT_TEXT, parent, &arg, VSF_ATTR, &st));
}

// Each character is sent as its own press and release with key code 0, so only the event's text
// carries it. sendEvent delivers directly to the target before it returns, so the field need not
// have the focus.
void type_text(QWidget* target, const QString& text) {
  for (QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(target, &release);
  }
}

// A null text is passed on as it is; for an edit field that means emptying it.
void set_desc(VObject* obj, const l_char* text) {
  VObjectStatus st;
  st.descriptor = const_cast<l_char*>(text);
  obj->set_status(&st, VSF_DESC);
}

// Returns -1 for a null descriptor, which keeps that case apart from an empty text with length 0.
int desc_length(VObject* obj) {
  VObjectStatus out;
  obj->get_status(&out, VSF_DESC);
  return out.descriptor == nullptr ? -1 : l_strlen(out.descriptor);
}

TEST(ToolkitEditText, TenColumnsStartAt120By25AndTheLongestTextIsTheMaximumLength) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VObject* column = column_in(w);
    VEditText* field = new_field(column, 10, false, 32767);
    EXPECT_EQ(field->columns(), 10);
    // The minimum width is 12 for each column: 10 columns give 120, and the field of 4 columns
    // further down gives 48. The height stays 25.
    EXPECT_EQ(min_of(field), (VSize{120, 25}));
    EXPECT_EQ(field->field()->maxLength(), 32767);
    // 3000 bytes are all read back.
    std::vector<l_char> text(3000, 'x');
    text.push_back(0);
    set_desc(field, text.data());
    EXPECT_EQ(field->field()->text().size(), 3000);
    EXPECT_EQ(desc_length(field), 3000);
    // A megabyte keeps the field's maximum length.
    std::vector<l_char> huge(1 << 20, 'y');
    huge.push_back(0);
    set_desc(field, huge.data());
    // The text of 1048576 characters is cut to the first 32767, and reading it back gives the cut
    // length.
    EXPECT_EQ(field->field()->text().size(), 32767);
    EXPECT_EQ(desc_length(field), 32767);
    // The limit is per field: the same 3000 characters leave only 8 here.
    VEditText* short_field = new_field(column, 4, false, 8);
    set_desc(short_field, text.data());
    EXPECT_EQ(desc_length(short_field), 8);
    EXPECT_EQ(min_of(short_field), (VSize{48, 25}));
    settle();
    w->destroy();
  }));
}

TEST(ToolkitEditText, ANumericFieldRefusesLettersAndValue42FillsItAndRaisesTheValueEvent) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VEditText* field = new_field(column_in(w), 10, true);
    EXPECT_TRUE(field->numeric());
    EventLog log;
    Listened who{&log, "num"};
    listen(field, &who);
    type_text(field->field(), "ab");
    settle(50);
    EXPECT_EQ(field->field()->text(), QString());
    EXPECT_TRUE(log.lines.empty());
    // The x is dropped, and the 4 and the 2 are accepted one after the other, so the events come
    // in two pairs.
    type_text(field->field(), "4x2");
    settle();
    EXPECT_EQ(field->field()->text(), QString("42"));
    // Each accepted key: the value event, then the descriptor event.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"num value", "num desc", "num value", "num desc"}));
    EXPECT_EQ(value_of(field), 42);
    log.lines.clear();
    EXPECT_EQ(set_value(field, 17).flags, 0u);
    EXPECT_EQ(field->field()->text(), QString("17"));
    EXPECT_EQ(value_of(field), 17);
    settle();
    // Setting the value rewrites the text to "17" but raises the value event alone, unlike a typed
    // key, which raises both.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"num value"}));
    settle();
    w->destroy();
  }));
}

TEST(ToolkitEditText, ATextFieldKeepsItsValueApartAndANullDescriptorEmptiesIt) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VEditText* field = new_field(column_in(w));
    EventLog log;
    Listened who{&log, "text"};
    listen(field, &who);
    auto hello = codes("hello");
    set_desc(field, hello.data());
    EXPECT_EQ(field->field()->text(), QString("hello"));
    // Without the numeric attribute the value is a number of its own: 42 is stored and read back
    // while the text stays "hello".
    EXPECT_EQ(set_value(field, 42).flags, 0u);
    EXPECT_EQ(field->field()->text(), QString("hello"));
    EXPECT_EQ(value_of(field), 42);
    set_desc(field, nullptr);
    EXPECT_EQ(field->field()->text(), QString());
    settle();
    // The two lines come from the two set_desc calls. The value set in between adds none, although
    // listen hooked the value handler too.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"text desc", "text desc"}));
    settle();
    w->destroy();
  }));
}

TEST(ToolkitEditText, FocusMovingToASecondFieldQueuesZeroForTheFirstAndOneForTheSecond) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VObject* column = column_in(w);
    VEditText* first = new_field(column);
    VEditText* second = new_field(column);
    EventLog log;
    Listened a{&log, "first"}, b{&log, "second"};
    // listen hooks only the value and descriptor handlers, so the focus handler is set separately.
    first->set_focused_event_handler(&on_focus, &a);
    second->set_focused_event_handler(&on_focus, &b);
    // Qt gives a widget the keyboard focus only while its window is active, so activation has to
    // come before the first focus call.
    w->platform_window()->activateWindow();
    QApplication::setActiveWindow(w->platform_window());
    wait_until([&] { return w->platform_window()->isActiveWindow(); });
    first->focus();
    settle();
    EXPECT_EQ(VEditable::focused_object, first);
    second->focus();
    settle();
    EXPECT_EQ(VEditable::focused_object, second);
    // Each object's events come in order; the two objects' workers may
    // take turns either way.
    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0], "first focus 1");
    EXPECT_EQ(log.count("first focus 0"), 1);
    EXPECT_EQ(log.count("second focus 1"), 1);
    settle();
    // The second field still holds the focus here, so its handler runs once more with b and the
    // log after the window is destroyed.
    w->destroy();
    // Hiding the window took the focus away: that event runs too.
    settle();
    EXPECT_EQ(log.lines.back(), "second focus 0");
    EXPECT_EQ(VEditable::focused_object, nullptr);
  }));
}

TEST(ToolkitEditText, TheEditCommandsGoToTheField) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VEditText* field = new_field(column_in(w));
    auto text = codes("abc");
    set_desc(field, text.data());
    enum { kUndo = 11, kCut = 12, kCopy = 13, kPaste = 14, kClear = 15, kSelectAll = 16 };
    // Cut and copy depend on a selection, so the test starts from none; selecting everything needs
    // only some text.
    field->field()->deselect();
    EXPECT_FALSE(field->command_status(kCut));
    EXPECT_FALSE(field->command_status(kCopy));
    EXPECT_TRUE(field->command_status(kSelectAll));
    EXPECT_TRUE(field->obey_command(kSelectAll));
    EXPECT_TRUE(field->command_status(kCut));
    // Clear removes what is selected, here the whole text, and this edit is what undo then takes
    // back to "abc".
    EXPECT_TRUE(field->obey_command(kClear));
    EXPECT_EQ(field->field()->text(), QString());
    EXPECT_TRUE(field->command_status(kUndo));
    EXPECT_TRUE(field->obey_command(kUndo));
    EXPECT_EQ(field->field()->text(), QString("abc"));
    // An unknown command number is answered with false by both calls.
    EXPECT_FALSE(field->obey_command(999));
    EXPECT_FALSE(field->command_status(999));
    settle();
    w->destroy();
  }));
}

}  // namespace
}  // namespace toolkit_qt_test
