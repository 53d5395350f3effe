// The gallery of standard controls. Every control's handlers print what
// they learn on standard output, one line each, from the control's event
// worker:
//   value NAME N        (the value read back in the value handler)
//   desc NAME TEXT      (the text read back in the descriptor handler)
//   focus NAME 0|1
// Two push buttons act on other controls: "Set 5" sets the check box's
// value to 5, "Set 42" the numeric field's to 42. Once the window is laid
// out, each control's place in the window is printed as
//   place NAME X Y W H
// and the popup's shown item as "popup shows TEXT".
#include "tools/tkdemo/controls_gallery.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/lstring.h"
#include "runtime/scheduler/lthread.h"
#include "toolkit/controls/button.h"
#include "toolkit/controls/edit_text.h"
#include "toolkit/controls/group_box.h"
#include "toolkit/controls/popup_button.h"
#include "toolkit/controls/progress_bar.h"
#include "toolkit/controls/scroll_view.h"
#include "toolkit/controls/separator.h"
#include "toolkit/controls/slider.h"
#include "toolkit/controls/tab_view.h"
#include "toolkit/controls/table_view.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/views/align_view.h"
#include "toolkit/views/static_text.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"

#include <QComboBox>
#include <QTabBar>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds a window of ordinary controls and reports what their handlers see as text lines. named()
// links the two: it installs the handlers with the control's name as their data and enters the
// control in `placed`, which print_places() walks after layout. The check box and the numeric
// field are also kept in globals, because two buttons act on them. Both pointers must be filled
// before a click can reach set_other(), which holds because the window becomes visible after the
// rows are built.
VObject* check_box = nullptr;
VObject* number_field = nullptr;
std::vector<std::pair<std::string, VObject*>> placed;

// Makes one l_char per byte plus a closing zero, so it suits ASCII text. Callers that pass data()
// on must keep the vector alive while the pointer is in use.
std::vector<l_char> codes(const std::string& ascii) {
  std::vector<l_char> v(ascii.begin(), ascii.end());
  v.push_back(0);
  return v;
}

// `arg` comes before `flags`, so a caller that needs flags must give an argument or nullptr first.
// The parent is set on a copy of `extra`, which leaves the caller's struct unchanged and ready for
// reuse. Failure ends the program with status 1.
VObject* make(VObject::Factory factory, long type, VObject* parent, void* arg = nullptr, std::uint32_t flags = 0,
              VObjectStatus* extra = nullptr) {
  VObjectStatus st;
  if (extra != nullptr) st = *extra;
  st.parent = parent;
  VExError error;
  VObject* obj = VObject::create_tmp(factory, type, &st, flags | VSF_PARENT, &error, arg);
  if (obj == nullptr || error.code != 0) {
    std::fprintf(stderr, "tkdemo: cannot create type %ld (%d)\n", type, error.code);
    std::exit(1);
  }
  return obj;
}

void titled(VObject* obj, const std::string& title) {
  auto text = codes(title);
  VObjectStatus st;
  st.descriptor = text.data();
  obj->set_status(&st, VSF_DESC);
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Asks the control for its value when the handler runs, so the line shows what the control holds
// then, not what was requested of it.
void print_value(VObject* obj, void* data, void*) {
  VObjectStatus out;
  obj->get_status(&out, VSF_VALUE);
  say("value " + std::string(static_cast<const char*>(data)) + " " + std::to_string(out.value));
}

void print_desc(VObject* obj, void* data, void*) {
  VObjectStatus out;
  obj->get_status(&out, VSF_DESC);
  // A null descriptor prints as an empty text; otherwise the codes are converted to UTF-8 for the
  // output.
  const char* bytes = out.descriptor != nullptr ? n_string(&utf8_cm, out.descriptor) : "";
  say("desc " + std::string(static_cast<const char*>(data)) + " " + bytes);
}

// The focus state comes as one byte in the argument, which must not be null.
void print_focus(VObject*, void* data, void* arg) {
  say("focus " + std::string(static_cast<const char*>(data)) + " " +
      std::to_string(*static_cast<unsigned char*>(arg)));
}

// Serves two buttons, told apart by the name in `data`: "set5" goes to the check box and anything
// else to the numeric field. A third button using this handler would need a case of its own.
void set_other(VObject*, void* data, void*) {
  VObjectStatus st;
  if (std::string(static_cast<const char*>(data)) == "set5") {
    st.value = 5;
    check_box->set_status(&st, VSF_VALUE);
  } else {
    st.value = 42;
    number_field->set_status(&st, VSF_VALUE);
  }
}

// `name` is stored as a bare pointer in both handlers and must outlive the control, as a literal
// does. Another `value` function takes the place of the printing one, so "set5" and "set42" give
// no value line of their own. The object is returned so that calls can be nested.
VObject* named(VObject* obj, const char* name, VHandlerFunc value = &print_value) {
  VObjectStatus st;
  st.value_event_handler = {value, const_cast<char*>(name)};
  st.descriptor_event_handler = {&print_desc, const_cast<char*>(name)};
  obj->set_status(&st, VSF_VALUE_EH | VSF_DESC_EH);
  placed.emplace_back(name, obj);
  return obj;
}

// Labels do not go through named(), so they get no handlers and no place line.
VObject* label(VObject* parent, const std::string& text) {
  VObject* obj = make(&VStaticText::internal_new, VT_STATIC_TEXT, parent);
  titled(obj, text);
  return obj;
}

VObject* row_in(VObject* parent) { return make(&VHAlignView::internal_new, VT_HALIGN_VIEW, parent); }

void buttons(VObject* column) {
  VObject* row = row_in(column);
  VObjectStatus st;
  st.attr = VBUTTON_DEFAULT;
  // Reads from the inside out: create, install the handlers, then set the title. The descriptor
  // handler is therefore already there when the title arrives.
  titled(named(make(&VPushButton::internal_new, VT_PUSH_BUTTON, row, nullptr, VSF_ATTR, &st), "ok"), "OK");
  st.attr = VBUTTON_CANCEL;
  titled(named(make(&VPushButton::internal_new, VT_PUSH_BUTTON, row, nullptr, VSF_ATTR, &st), "cancel"), "Cancel");
  titled(named(make(&VPushButton::internal_new, VT_PUSH_BUTTON, row), "set5", &set_other), "Set 5");
  titled(named(make(&VPushButton::internal_new, VT_PUSH_BUTTON, row), "set42", &set_other), "Set 42");
  // Kept for set_other(), which uses the pointer without a null test.
  check_box = named(make(&VCheckBox::internal_new, VT_CHECK_BOX, row), "check");
  titled(check_box, "Check");
}

void radios_and_popup(VObject* column) {
  VObject* row = row_in(column);
  VObjectStatus on;
  on.value = 1;
  VRadioButton* leader = nullptr;
  const char* names[] = {"radio1", "radio2", "radio3"};
  for (int i = 0; i < 3; ++i) {
    // The same status goes to all three buttons, but VSF_VALUE is passed for the first alone, so
    // just "radio1" is told to start with value 1.
    auto* radio = static_cast<VRadioButton*>(
        make(&VRadioButton::internal_new, VT_RADIO_BUTTON, row, nullptr, i == 0 ? VSF_VALUE : 0u, &on));
    titled(radio, std::string("Radio ") + std::to_string(i + 1));
    // The first button leads the group and the other two join it, before their handlers are
    // attached.
    if (leader == nullptr) leader = radio;
    else radio->set_radio_group(leader);
    named(radio, names[i]);
  }
  auto* popup = static_cast<VPopupButton*>(make(&VPopupButton::internal_new, VT_POPUP_BUTTON, row));
  std::vector<std::vector<l_char>> items = {codes("Zero"), codes("One"), codes("Two"), codes("Three")};
  std::vector<l_char*> texts;
  // The pointers lead into the buffers held by `items`, so `items` must not change or go away
  // before set_list() is done.
  for (auto& item : items) texts.push_back(item.data());
  popup->set_list(static_cast<int>(texts.size()), texts.data(), nullptr);
  VObjectStatus st;
  st.value = 2;
  popup->set_status(&st, VSF_VALUE);
  // Named after the list and the value are set, so the printing handlers are not yet in place
  // during that setup.
  named(popup, "popup");
  // Printed while the window is still being built, hence ahead of the place lines. The text is
  // read from the combo box itself, not from the list given above.
  say("popup shows " + popup->combo()->currentText().toStdString());
}

void fields(VObject* column) {
  VObject* row = row_in(column);
  VEditTextArg arg{32767, 12};
  auto* text = static_cast<VEditText*>(make(&VEditText::internal_new, VT_EDIT_TEXT, row, &arg));
  named(text, "text");
  // named() covers the value and the descriptor; the focus handler is separate and is given the
  // name again as its data.
  text->set_focused_event_handler(&print_focus, const_cast<char*>("text"));
  VObjectStatus st;
  st.attr = kEditNumeric;
  VEditTextArg small{10, 8};
  auto* number = static_cast<VEditText*>(make(&VEditText::internal_new, VT_EDIT_TEXT, row, &small, VSF_ATTR, &st));
  named(number, "number");
  number->set_focused_event_handler(&print_focus, const_cast<char*>("number"));
  // From here on the "Set 42" button has its target.
  number_field = number;
  VSliderArg range{0, 100, 10};
  named(make(&VSlider::internal_new, VT_SLIDER, row, &range), "slider");
}

// Nothing here goes through named(), so these controls print neither events nor places.
void boxes(VObject* column) {
  make(&VHSeparator::internal_new, VT_HSEPARATOR, column);
  VObject* row = row_in(column);
  VObject* group = make(&VGroupBox::internal_new, VT_GROUP_BOX, row);
  titled(group, "Group box");
  label(group, "Inside the group");
  make(&VVSeparator::internal_new, VT_VSEPARATOR, row);
  VTableSize size{2, 2};
  auto* table = static_cast<VTableView*>(make(&VTableView::internal_new, VT_TABLE_VIEW, row, &size));
  const char* cells[] = {"Cell 1,1", "Cell 1,2", "Cell 2,1", "Cell 2,2"};
  // Fills the table row by row: i = 2 gives row 2 / 2 = 1 and column 2 % 2 = 0, the cell labelled
  // "Cell 2,1". A label is first created with the table as its parent and then assigned to its
  // cell.
  for (int i = 0; i < 4; ++i) table->attach_child(label(table, cells[i]), static_cast<short>(i / 2), static_cast<short>(i % 2), 1, 1);
  VObjectStatus st;
  st.attr = 0;
  auto* scroll = static_cast<VScrollView*>(make(&VScrollView::internal_new, VT_SCROLL_VIEW, row, nullptr, VSF_ATTR, &st));
  // `st` still holds the attr used at creation, but VSF_MIN_SIZE names just the new size.
  st.min_size = {160, 80};
  scroll->set_status(&st, VSF_MIN_SIZE);
  VObject* inside = make(&VVAlignView::internal_new, VT_VALIGN_VIEW, scroll);
  for (int i = 1; i <= 8; ++i) label(inside, "Scrolled line " + std::to_string(i) + " of a long text to scroll");
}

void tabs_and_progress(VObject* column) {
  std::vector<std::vector<l_char>> titles = {codes("First"), codes("Second"), codes("Third")};
  std::vector<l_char*> pointers;
  for (auto& t : titles) pointers.push_back(t.data());
  // The count must match the number of titles, and the page loop below uses the same 3. `titles`
  // owns the text that `pointers` leads to and has to outlive the creation.
  VTabViewArg arg{3, pointers.data()};
  auto* tabs = static_cast<VTabView*>(make(&VTabView::internal_new, VT_TAB_VIEW, column, &arg));
  named(tabs, "tabs");
  const char* texts[] = {"Page one", "Page two", "Page three"};
  for (int i = 0; i < 3; ++i) label(tabs->get_page(i), texts[i]);
  VObject* row = row_in(column);
  VObject* progress = make(&VProgressBar::internal_new, VT_PROGRESS_BAR, row);
  VObjectStatus st;
  st.value = 30;
  progress->set_status(&st, VSF_VALUE);
  st.min_size = {200, 16};
  progress->set_status(&st, VSF_MIN_SIZE);
  VObject* busy = make(&VProgressBar::internal_new, VT_PROGRESS_BAR, row);
  // min_size is still the 200 x 16 of the first bar, so passing both flags gives this bar the same
  // minimum size.
  st.value = -1;
  busy->set_status(&st, VSF_VALUE | VSF_MIN_SIZE);
}

void print_places(VWindow* window) {
  QWidget* top = window->platform_window();
  for (const auto& [name, obj] : placed) {
    QWidget* pane = v_pane_of(obj);
    // An object without a pane is left out of the output.
    if (pane == nullptr) continue;
    QPoint at = pane->mapTo(top, QPoint(0, 0));
    say("place " + name + " " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
        std::to_string(pane->width()) + " " + std::to_string(pane->height()));
    // Tab rectangles are in the tab bar's coordinates, so they are mapped from the bar and not
    // from the pane of the tab view. Tab index 0 is printed as "tab1".
    if (auto* tabs = dynamic_cast<VTabView*>(obj)) {
      for (int i = 0; i < tabs->count(); ++i) {
        QRect r = tabs->bar()->tabRect(i);
        QPoint tab_at = tabs->bar()->mapTo(top, r.topLeft());
        say("place tab" + std::to_string(i + 1) + " " + std::to_string(tab_at.x()) + " " + std::to_string(tab_at.y()) +
            " " + std::to_string(r.width()) + " " + std::to_string(r.height()));
      }
    }
  }
}

}  // namespace

// The window and the column come first, since the row builders need the column as their parent.
// The content is complete before the window is made visible, so the wait below covers the layout
// of all the rows.
void build_controls_gallery(void*) {
  auto* window = static_cast<VWindow*>(make(&VWindow::internal_new, VT_WINDOW, VDisplay::main_display));
  titled(window, "tkdemo controls");
  VObject* column = make(&VVAlignView::internal_new, VT_VALIGN_VIEW, window);
  buttons(column);
  radios_and_popup(column);
  fields(column);
  boxes(column);
  tabs_and_progress(column);
  window->platform_window()->move(0, 0);
  VObjectStatus st;
  st.visible = 1;
  window->set_status(&st, VSF_VISIBLE);
  // The places are known after the first layout pass.
  LThread::GetCurrentThread()->Sleep(500);
  print_places(window);
  // Comes last, so whoever reads the output up to this line has the places too.
  say("window shown");
}
