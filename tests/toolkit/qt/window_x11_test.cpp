// Windows on an X server under openbox: the keys a person types into the
// active window press its default and cancel buttons and its menu
// shortcuts, activation switches the shown menu bar, and the window
// manager's close goes through the close protocol.
#include "tests/toolkit/null_objects.h"
#include "tests/toolkit/qt/menu_support.h"
#include "tests/toolkit/qt/qt_harness.h"

#include "runtime/charcode/code_space.h"
#include "runtime/scheduler/lthread.h"
#include "toolkit/v_queue.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"
#include "toolkit/menu/vmenu_bar.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace toolkit_qt_test {
namespace {

// The limit is counted in sleeps of 10, so 15000 means 1500 checks; time spent inside the
// condition comes on top. A limit below 10 leaves only the final check.
bool wait_until(const std::function<bool()>& done, int ms = 15000) {
  for (int i = 0; i < ms / 10 && !done(); ++i) LThread::GetCurrentThread()->Sleep(10);
  return done();
}

// Initialises on each call but keeps a display that already exists, so the windows of all these
// tests hang under the same one.
bool run(const std::function<void()>& body) {
  return in_qt_task([&] {
    VObject::init();
    init_v_queue();
    if (VDisplay::main_display == nullptr) VDisplay::create();
    body();
  });
}

// Runs a shell command without blocking the Qt loop; true once it ended
// with status 0.
bool shell(const std::string& command) {
  std::string marker = "/tmp/keldar_x11_" + std::to_string(reinterpret_cast<std::uintptr_t>(&command)) +
                       std::to_string(std::rand());
  // The .ok file is made only if the command succeeded, the .end file in both cases and after it,
  // so once .end is there the presence of .ok is final. The trailing & lets std::system return at
  // once; the Qt loop can then go on serving the X events that the command itself may be waiting
  // for.
  std::string line = "(" + command + " && touch " + marker + ".ok; touch " + marker + ".end) >/dev/null 2>&1 &";
  // With the command in the background this status tells only that the shell could start it, not
  // how it ended.
  if (std::system(line.c_str()) != 0) return false;
  bool ended = wait_until([&] { return std::system(("test -e " + marker + ".end").c_str()) == 0; }, 10000);
  bool ok = ended && std::system(("test -e " + marker + ".ok").c_str()) == 0;
  std::system(("rm -f " + marker + ".ok " + marker + ".end").c_str());
  return ok;
}

// Each char of the title becomes one code, so titles are to be plain ASCII. The descriptor points
// into the local vector, which ends with a 0 and must live until set_status has returned.
VWindow* shown_window(const std::string& title) {
  auto* w = static_cast<VWindow*>(toolkit_test::make(&VWindow::internal_new, VT_WINDOW, VDisplay::main_display));
  std::vector<l_char> codes(title.begin(), title.end());
  codes.push_back(0);
  VObjectStatus st;
  st.descriptor = codes.data();
  st.size = {200, 100};
  st.visible = 1;
  // Title and size are set before the window is shown, so it appears under the name that the
  // searches look for.
  w->set_status(&st, VSF_DESC | VSF_SIZE);
  w->set_status(&st, VSF_VISIBLE);
  return w;
}

// The title is matched as a regular expression, anchored at both ends so that no longer title
// fits, and stands inside single quotes: keep it to letters, digits and hyphens. The first --sync
// waits for such a window to exist, the second for its activation.
bool activate(const std::string& title) {
  return shell("xdotool search --sync --name '^" + title + "$' windowactivate --sync");
}

TEST(ToolkitWindowX11, ReturnPressesTheActiveDefaultButtonAndEscapeTheCancelButton) {
  ASSERT_TRUE(run([] {
    VWindow* w = shown_window("keys-a");
    QWidget* header = w->platform_window()->header();
    auto* ok = new QPushButton("OK", header);
    auto* cancel = new QPushButton("Cancel", header);
    // Moved aside so that the two buttons do not lie on top of each other.
    cancel->move(60, 0);
    int ok_clicks = 0, cancel_clicks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++ok_clicks; });
    QObject::connect(cancel, &QPushButton::clicked, [&] { ++cancel_clicks; });
    // Children added to a parent that is already visible stay hidden until they are shown
    // themselves.
    ok->show();
    cancel->show();
    AddDefaultButton(header, ok);
    AddCancelButton(header, cancel);
    ASSERT_TRUE(activate("keys-a"));
    // xdotool sends the key to whichever window has the focus, so Qt must have seen the activation
    // before any key is typed.
    ASSERT_TRUE(wait_until([&] { return w->platform_window()->isActiveWindow(); }));
    ASSERT_TRUE(shell("xdotool key Return"));
    // A successful command means only that the key was sent; the click follows once Qt has read
    // the event.
    EXPECT_TRUE(wait_until([&] { return ok_clicks == 1; }));
    ASSERT_TRUE(shell("xdotool key Escape"));
    EXPECT_TRUE(wait_until([&] { return cancel_clicks == 1; }));
    EXPECT_EQ(ok_clicks, 1);

    // An inactive default button is left alone.
    ok->setEnabled(false);
    ASSERT_TRUE(shell("xdotool key Return"));
    // A click that must not happen cannot be waited for, so a fixed pause gives a wrong one time
    // to show.
    LThread::GetCurrentThread()->Sleep(300);
    EXPECT_EQ(ok_clicks, 1);
    EXPECT_EQ(cancel_clicks, 1);
    w->destroy();
  }));
}

int closes = 0;
void count_close(VObject*, void*, void*) { ++closes; }

// Here the request comes from the window manager and not from a call of close(), and must lead to
// the same two outcomes.
TEST(ToolkitWindowX11, TheWindowManagersCloseKeepsAWindowWithAHandlerAndDestroysOneWithout) {
  ASSERT_TRUE(run([] {
    closes = 0;
    VWindow* kept = shown_window("close-kept");
    kept->set_window_close_handler(&count_close, nullptr);
    // wmctrl takes the name as a part of a title, so the two windows have titles of which neither
    // contains the other. The search before it waits until the window can be found.
    ASSERT_TRUE(shell("xdotool search --sync --name '^close-kept$' >/dev/null && wmctrl -c close-kept"));
    ASSERT_TRUE(wait_until([] { return closes == 1; }));
    EXPECT_TRUE(kept->alive());
    EXPECT_TRUE(kept->platform_window()->isVisible());

    VWindow* gone = shown_window("close-gone");
    VObject::retain(gone);
    ASSERT_TRUE(shell("xdotool search --sync --name '^close-gone$' >/dev/null && wmctrl -c close-gone"));
    EXPECT_TRUE(wait_until([&] { return !gone->alive(); }));
    VObject::release(gone);
    // Still 1: closing the window without a handler must not reach the handler of the other.
    EXPECT_EQ(closes, 1);
    kept->destroy();
  }));
}

// The task is kept beside the object to show later that the handler ran on a worker.
struct MenuChoice {
  VObject* object;
  LThread* task;
};
std::vector<MenuChoice> menu_choices;
void record_menu_choice(VObject* object, void*, void*) {
  menu_choices.push_back({object, LThread::GetCurrentThread()});
}

// Two windows of the same category get menu bars of their own with the same Ctrl+W item. The
// shortcut must reach the active window, which shows in the object handed to the handler.
TEST(ToolkitWindowX11, CtrlWQueuesTheItemsHandlerAndActivationSwitchesTheShownBar) {
  ASSERT_TRUE(run([] {
    using namespace menu_test;
    using VCustomizedMenuBarImp::currentCustomizedMenuBar;
    menu_choices.clear();
    auto* app = new VMenuBar(list({menu(MIT_FILE, "File", {item(MIT_OTHER, "New")})}), 0, false);
    auto* own = new VMenuBar(
        list({menu(MIT_FILE, "File", {item(MIT_CLOSE, "Close", MIF_ENABLED, 'w', MIM_CTRL, record_menu_choice)})}), 11,
        false);
    VWindow* a = window_of_category(11, "menu-a");
    VWindow* b = window_of_category(11, "menu-b");
    for (VWindow* w : {a, b}) {
      VObjectStatus st;
      st.size = {240, 120};
      st.visible = 1;
      w->set_status(&st, VSF_SIZE);
      w->set_status(&st, VSF_VISIBLE);
    }
    // The waits below tell the shown bar by its pointer, which works only if the two differ.
    ASSERT_NE(a->menu_bar(), b->menu_bar());
    ASSERT_TRUE(activate("menu-a"));
    // The bar is switched in answer to the activation, so the key is held back until the switch is
    // seen; sent earlier it could meet the other bar.
    ASSERT_TRUE(wait_until([&] { return currentCustomizedMenuBar == a->menu_bar(); }));
    ASSERT_TRUE(shell("xdotool key ctrl+w"));
    ASSERT_TRUE(wait_until([] { return menu_choices.size() == 1; }));
    EXPECT_EQ(menu_choices[0].object, a);
    // On the window's worker, not in the task that runs the Qt loop.
    EXPECT_NE(menu_choices[0].task, LThread::GetCurrentThread());

    ASSERT_TRUE(activate("menu-b"));
    ASSERT_TRUE(wait_until([&] { return currentCustomizedMenuBar == b->menu_bar(); }));
    ASSERT_TRUE(shell("xdotool key ctrl+w"));
    ASSERT_TRUE(wait_until([] { return menu_choices.size() == 2; }));
    EXPECT_EQ(menu_choices[1].object, b);
    // Both windows still there: the handler decides, nothing else closes.
    EXPECT_TRUE(a->alive() && b->alive());
    // The windows go before the bars, as both take their menu from the one of category 11.
    a->destroy();
    b->destroy();
    delete own;
    delete app;
    delete VCustomizedMenuBarImp::menu_no_window;
  }));
}

}  // namespace
}  // namespace toolkit_qt_test
