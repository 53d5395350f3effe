// Menu bars offscreen: the merge of a window's bar with the application's
// bar, as its QMenuBar shows it and as the tree prints; numbers, the hash,
// choosing items, the Window menu and what cannot be shown.
#include "tests/toolkit/qt/menu_support.h"
#include "tests/toolkit/qt/qt_harness.h"

#include "runtime/scheduler/lthread.h"
#include "toolkit/menu/window_menu.h"
#include "toolkit/v_queue.h"
#include "toolkit/window/cwindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <functional>
#include <memory>

namespace menu_test {

namespace {

using toolkit_qt_test::in_qt_task;

// Builds menu bars by number, opens windows whose category picks the bar, and compares the
// resulting QMenuBar with a text from describe. A test keeps its bars in a Bars object and
// destroys its windows before that object goes. Application bar 0 is merged into a window's bar
// unless that bar is standalone. Choices travel from a triggered QAction to the focused editable
// or to a handler queued on the window, so tests wait for the effect. run sets up objects, then
// the queue, and creates the display only if there is none yet, since it outlives a test.
bool run(const std::function<void()>& body) {
  return in_qt_task([&] {
    VObject::init();
    init_v_queue();
    if (VDisplay::main_display == nullptr) VDisplay::create();
    body();
  });
}

// Sleeps so that queued work can run, for at most 300 rounds of 10. The condition is asked once
// more at the end, so a change during the last sleep still counts.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) LThread::GetCurrentThread()->Sleep(10);
  return done();
}

// Does nothing; what matters is that the item has a handler. In the first merge case the inherited
// New has it and shows as enabled, while the inherited Quit has none and shows as disabled.
void handler_a(VObject*, void*, void*) {}

// The bars a test made, freed at its end so that later tests see none.
struct Bars {
  std::vector<VMenuBar*> made;
  VMenuBar* add(VMenuItem* items, std::int32_t number, bool standalone = false) {
    made.push_back(new VMenuBar(items, number, standalone));
    return made.back();
  }
  // Freed in the reverse order of making, so a window's bar goes before the application bar added
  // ahead of it.
  ~Bars() {
    for (auto it = made.rbegin(); it != made.rend(); ++it) delete *it;
    // A shared static pointer, not one of the bars in made. It is null if no application bar came
    // about, and deleting null does nothing.
    delete VCustomizedMenuBarImp::menu_no_window;
  }
};

// Installs into a temporary QMenuBar and returns plain text, so nothing of that bar is needed once
// the function ends.
std::string shown_application_bar() {
  QMenuBar bar;
  VCustomizedMenuBar* app = VCustomizedMenuBarImp::menu_no_window;
  if (app == nullptr) return "(none)";
  app->install(&bar);
  std::string text = describe(&bar);
  return text;
}

struct MergeCase {
  const char* rule;
  // Builders rather than finished items, because the items may be made only inside the task, after
  // run has set up the objects.
  std::function<VMenuItem*()> app;
  std::function<VMenuItem*()> window;
  // Passed on as the standalone flag of the window's bar, number 7; the application bar is added
  // with false.
  bool app_standalone;
  // Null here also means not checked.
  const char* window_shows;
  const char* application_shows;  // null: not checked
};

TEST(ToolkitMenu, EachMergeRuleShowsInTheWindowsQMenuBar) {
  const MergeCase cases[] = {
      {"file merged: same title or number takes over, the rest after a separator, quit last",
       [] {
         return list({menu(MIT_FILE, "File",
                           {item(MIT_OTHER, "New", MIF_ENABLED, 'n', MIM_CTRL, handler_a), item(MIT_OTHER, "Open"),
                            item(MIT_CLOSE, "Close"), sep(), item(MIT_QUIT, "Quit", MIF_ENABLED, 'q', MIM_CTRL)})});
       },
       [] {
         // Open replaces the application's item by title, and Close Window replaces Close because
         // both have type MIT_CLOSE and so the same number. Both keep the place of the item they
         // replace. Print matches nothing and follows after a separator. The menu keeps the title
         // File, not Datei, and the two trailing separators add no empty lines.
         return list({menu(MIT_FILE, "Datei",
                           {item(MIT_OTHER, "Open", MIF_ENABLED | MIF_CHECKED, 'o', MIM_CTRL | MIM_SHIFT),
                            item(MIT_CLOSE, "Close Window", MIF_ENABLED, 'w', MIM_CTRL), item(MIT_OTHER, "Print", 0),
                            sep(), sep()})});
       },
       false,
       "File\n"
       "  New e - Ctrl+N\n"
       "  Open e c Ctrl+Shift+O\n"
       "  Close Window e - Ctrl+W\n"
       "  ---\n"
       "  Print d -\n"
       "  ---\n"
       "  Quit d - Ctrl+Q\n",
       nullptr},
      {"edit replaced in place, type 0 after the last standard menu, redo never shown",
       [] {
         return list({menu(MIT_FILE, "File", {item(MIT_OTHER, "New")}),
                      menu(MIT_EDIT, "Edit", {item(MIT_UNDO, "Undo"), item(MIT_CUT, "Cut")}),
                      menu(MIT_VIEW, "View", {item(MIT_OTHER, "Zoom")}),
                      menu(MIT_HELP, "Help", {item(MIT_OTHER, "Index")})});
       },
       [] {
         // The whole Edit menu is replaced, title included, so Undo and Cut vanish. Tools has no
         // standard place and lands after View but before Help. The star in the expected text
         // stands for the icon of the flagged Measure.
         return list({menu(MIT_EDIT, "Bearbeiten", {item(MIT_COPY, "Copy"), item(MIT_REDO, "Redo")}),
                      menu(MIT_OTHER, "Tools", {item(MIT_OTHER, "Measure", MIF_FLAGGED | MIF_ENABLED)})});
       },
       false,
       "File\n  New d -\n"
       "Bearbeiten\n  Copy e -\n"
       "View\n  Zoom d -\n"
       "Tools\n  Measure e - *\n"
       "Help\n  Index d -\n",
       nullptr},
      {"B_HIDE: gone from a window's bar, there with no window in front",
       [] {
         // Debug carries the flag on the menu, not on its item, and so disappears with all it
         // contains.
         return list({menu(MIT_FILE, "File", {item(MIT_OTHER, "New")}),
                      menu(MIT_OTHER, "Debug", {item(MIT_OTHER, "Dump")}, MIF_B_HIDE)});
       },
       [] { return list({menu(MIT_VIEW, "View", {item(MIT_OTHER, "Zoom")})}); },
       false,
       "File\n  New d -\nView\n  Zoom e -\n",
       "File\n  New e -\nDebug\n  Dump e -\n"},
      {"bar 0 merged with itself: file once, edit once, other menus twice",
       [] {
         // Extra has type MIT_OTHER and appears twice: first as the bar's own menu with X enabled,
         // then as the inherited copy with X disabled.
         return list({menu(MIT_FILE, "File", {item(MIT_OTHER, "New")}),
                      menu(MIT_EDIT, "Edit", {item(MIT_CUT, "Cut")}),
                      menu(MIT_OTHER, "Extra", {item(MIT_OTHER, "X")})});
       },
       [] { return list({menu(MIT_VIEW, "View", {item(MIT_OTHER, "Zoom")})}); },
       false,
       nullptr,
       "File\n  New e -\nEdit\n  Cut e -\nExtra\n  X e -\nExtra\n  X d -\n"},
      {"an application bar with no menus: the window's menus in the order it listed them",
       [] { return static_cast<VMenuItem*>(nullptr); },
       [] {
         return list({menu(MIT_FILE, "File", {item(MIT_OTHER, "New")}), menu(MIT_EDIT, "Edit", {item(MIT_CUT, "Cut")}),
                      menu(MIT_OTHER, "Tools", {item(MIT_OTHER, "Measure")}),
                      menu(MIT_OTHER, "Extra", {item(MIT_OTHER, "X")})});
       },
       false,
       "File\n  New e -\nEdit\n  Cut e -\nTools\n  Measure e -\nExtra\n  X e -\n",
       nullptr},
      {"a separator-only menu gone, an empty Window menu kept, standalone bars not merged",
       [] { return list({menu(MIT_FILE, "App File", {item(MIT_OTHER, "Never")})}); },
       [] {
         // Made with item, not menu, so it has no submenu at all. It is still shown, while Odd,
         // which has two separators and nothing else, is dropped.
         VMenuItem* empty_window = item(MIT_WINDOW, "Window", 0);
         return list({menu(MIT_FILE, "File", {item(MIT_OTHER, "New")}), menu(MIT_OTHER, "Odd", {sep(), sep()}),
                      empty_window});
       },
       true,
       "File\n  New e -\nWindow\n",
       nullptr},
  };
  for (const MergeCase& c : cases) {
    // Adds the rule's text to failure messages, as the cases share the same checks.
    SCOPED_TRACE(c.rule);
    ASSERT_TRUE(run([&] {
      Bars bars;
      bars.add(c.app(), 0, false);
      // The number 7 ties this bar to the window made below with category 7.
      bars.add(c.window(), 7, c.app_standalone);
      VWindow* w = window_of_category(7);
      ASSERT_NE(w->menu_bar(), nullptr);
      ASSERT_NE(w->platform_window()->menu_bar, nullptr);
      if (c.window_shows != nullptr) {
        EXPECT_EQ(describe(w->platform_window()->menu_bar), c.window_shows);
      }
      if (c.application_shows != nullptr) {
        EXPECT_EQ(shown_application_bar(), c.application_shows);
      }
      // The window goes while the bars still exist; they are freed when this body ends.
      v_object_destroyer(w, nullptr, nullptr);
    }));
  }
}

TEST(ToolkitMenu, DebugPrintShowsFlagsTitlesAndIndentByTheParentsTitle) {
  ASSERT_TRUE(run([] {
    Bars bars;
    // The merged menu keeps the title File rather than F, and its items are indented by four
    // spaces, the length of that title. The separator has no flags and prints 0; Mine has
    // MIF_CHECKED alone and prints 2.
    bars.add(list({menu(MIT_FILE, "File", {item(MIT_OTHER, "New", MIF_ENABLED | MIF_B_DISABLE), sep()})}), 0);
    bars.add(list({menu(MIT_FILE, "F", {item(MIT_OTHER, "Mine", MIF_CHECKED)})}), 3);
    VCustomizedMenuBar* bar = VCustomizedMenuBar::create(3, nullptr);
    // Declared after bars, so the merged bar is deleted before the bars it was made from.
    std::unique_ptr<VCustomizedMenuBar> owned(bar);
    EXPECT_EQ(bar->items->debug_text(0),
              "[4000]File\n"
              "    [5001]New\n"
              "    [0]-\n"
              "    [2]Mine\n");
    QMenuBar shown;
    bar->install(&shown);
    // Inherited and flagged B_DISABLE: shown, but never chosen.
    EXPECT_EQ(describe(&shown), "File\n  New d -\n  ---\n  Mine d c\n");
  }));
}

TEST(ToolkitMenu, TypeZeroNumbersCountDownFromMinus1000AndAreNeverReused) {
  ASSERT_TRUE(run([] {
    // Lives outside the inner block, so the numbers can still be compared after the bars are gone.
    std::vector<std::int32_t> numbers;
    {
      Bars bars;
      // Arguments are built before the menu around them, so a1 gets the first number, a2 the next
      // and A the third. Starting from -1000 that would be -1000, -1001 and -1002, with -1003 for
      // the later item.
      VMenuBar* a = bars.add(list({menu(MIT_OTHER, "A", {item(MIT_OTHER, "a1"), item(MIT_OTHER, "a2")})}), 4);
      for (VMenuItem* m = a->items; m != nullptr; m = m->next) {
        numbers.push_back(m->command);
        for (VMenuItem* i = m->submenu; i != nullptr; i = i->next) numbers.push_back(i->command);
      }
    }
    // Bars freed: the counter goes on.
    VMenuItem* later = item(MIT_OTHER, "later");
    numbers.push_back(later->command);
    delete later;
    // Made in order A's items a1, a2 (as arguments), then A, then later:
    // every number below -999, distinct, and the last one the lowest.
    std::vector<std::int32_t> sorted = numbers;
    // std::unique finds equal neighbours only, hence the sort. It works on a copy because numbers
    // must keep its order for the check of the last one.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (std::int32_t n : numbers) EXPECT_LE(n, -1000);
    EXPECT_EQ(numbers.back(), sorted.front());
    // Four numbers with a spread of 3 and no duplicates have no gap, so nothing else took a number
    // in between.
    EXPECT_EQ(sorted.back() - sorted.front(), 3);
    struct Fixed {
      std::int16_t type;
      std::int32_t command;
    } fixed[] = {{MIT_SETUP, 27}, {MIT_ABOUT, 1}, {MIT_CLOSE, 4}, {MIT_QUIT, 10}, {MIT_REDO, 28},
                 {MIT_SEL_ALL, 16}, {MIT_SEPARATOR, -1}, {MIT_HELP, 6}};
    // Standard types have fixed numbers instead of counted ones; a separator gets -1.
    for (const Fixed& f : fixed) EXPECT_EQ(menu_command_of_type(f.type), f.command) << f.type;
    EXPECT_EQ(menu_type_of_name("APP_END"), MIT_QUIT);
    EXPECT_EQ(menu_type_of_name("NO_SUCH"), MIT_OTHER);
    EXPECT_EQ(VMenuBar::edit_id_2_item_type(14), MIT_PASTE);
    // 28 is the number of MIT_REDO in the table above, yet the way back from edit id to type gives
    // 0 for it.
    EXPECT_EQ(VMenuBar::edit_id_2_item_type(28), 0);
  }));
}

TEST(ToolkitMenu, ChangesByNumberReachTheItemEnteredLastAndUpdateTheShownAction) {
  ASSERT_TRUE(run([] {
    // There are 128 buckets and the index must not be negative: -1000 is -8 * 128 + 24, so bucket
    // 24, where the % operator of C++ would give -104.
    EXPECT_EQ(VMenuItemHash::bucket_of(-1000), 24);
    EXPECT_EQ(VMenuItemHash::bucket_of(128 + 5), 5);
    Bars bars;
    // The CLOSE item and the VIEW menu share number 4; the View menu comes
    // later in the depth-first walk.
    bars.add(list({menu(MIT_FILE, "File", {item(MIT_CLOSE, "Close")}), menu(MIT_VIEW, "View", {item(MIT_OTHER, "Z")})}),
             5, true);
    VWindow* w = window_of_category(5);
    VCustomizedMenuBar* bar = w->menu_bar();
    std::vector<l_char> seen = {'S', 'e', 'e', 'n', 0};
    // The name goes to the View menu, entered last under number 4; the Close item keeps its title,
    // as the text below shows.
    ASSERT_TRUE(bar->set_menu_name(4, seen.data()));
    // find(4) gives the View menu as well, so this changes its first item, Z, from disabled or
    // unchecked to enabled and checked.
    ASSERT_TRUE(bar->set_menu_flag(bar->find(4)->submenu->command, MIF_ENABLED | MIF_CHECKED));
    std::uint16_t flags = 0;
    // An unknown number is answered with false and must change nothing.
    EXPECT_FALSE(bar->get_menu_flag(12345, &flags));
    EXPECT_FALSE(bar->set_menu_name(12345, seen.data()));
    // No install is called between the changes and this check, so they must have reached the
    // existing QActions directly.
    EXPECT_EQ(describe(w->platform_window()->menu_bar), "File\n  Close e -\nSeen\n  Z e c\n");
    v_object_destroyer(w, nullptr, nullptr);
  }));
}

// The program's window sizes are the content's: a window with its own menu
// bar is taller by the bar, and its status and header keep the size asked.
TEST(ToolkitMenu, AWindowsMenuBarSitsAboveTheContentSizeTheProgramGave) {
  ASSERT_TRUE(run([] {
    Bars bars;
    bars.add(list({menu(MIT_FILE, "File", {item(MIT_OTHER, "New")})}), 8, true);
    VWindow* w = window_of_category(8);
    CWindow* shown = w->platform_window();
    ASSERT_NE(shown->menu_bar, nullptr);
    // Taken from the shown window, because the height depends on font and style. It must be above
    // zero, or the sums below would also hold with the bar left out.
    const int bar = shown->menu_height();
    EXPECT_GT(bar, 0);
    VObjectStatus asked;
    asked.size = {600, 260};
    w->set_status(&asked, VSF_SIZE);
    EXPECT_EQ(shown->height(), 260 + bar);
    EXPECT_EQ(shown->header()->height(), 260);
    EXPECT_EQ(shown->header()->y(), bar);
    VObjectStatus got;
    // Reading the size back gives what was asked for, without the bar, so a program can set what
    // it has read and the window does not grow.
    w->get_status(&got, VSF_SIZE);
    EXPECT_EQ(got.size.w, 600);
    EXPECT_EQ(got.size.h, 260);
    v_object_destroyer(w, nullptr, nullptr);
  }));
}

// Byte titles are in the standard code set (Shift-JIS): the bytes of a
// two-kanji title show as those two characters, not as four Latin-1 ones.
TEST(ToolkitMenu, ByteTitlesAreReadInTheStandardCodeSet) {
  ASSERT_TRUE(run([] {
    Bars bars;
    // Some second bytes, such as 0x7b, 0x41 and 0x43, are also ASCII codes, so the title must be
    // read in pairs and not byte by byte.
    bars.add(list({menu(MIT_OTHER, "\x93\xfa\x96\x7b", {item(MIT_OTHER, "\x83\x41\x83\x43")})}), 6, true);
    VWindow* w = window_of_category(6);
    EXPECT_EQ(describe(w->platform_window()->menu_bar), "日本\n  アイ e -\n");
    v_object_destroyer(w, nullptr, nullptr);
  }));
}

// Global because the handler is a plain function with no access to the test's locals. The test
// clears it first, as it keeps its contents between runs.
struct Chosen {
  VObject* object = nullptr;
  VMenuItem* item = nullptr;
  int count = 0;
} chosen;

void record_choice(VObject* object, void* data, void*) {
  chosen.object = object;
  chosen.item = static_cast<VMenuItem*>(data);
  ++chosen.count;
}

// Claims every command as possible, notes each one offered, and accepts just MIT_COPY. obeyed
// therefore also lists the refused commands.
struct FakeEditable : VEditable {
  int command_status(int) const override { return 1; }
  int obey_command(int command) override {
    obeyed.push_back(command);
    return command == MIT_COPY ? 1 : 0;
  }
  void focus() override {}
  VObject* as_vobject() override { return nullptr; }
  std::vector<int> obeyed;
};

TEST(ToolkitMenu, AChosenItemGoesToTheFocusedEditableOrQueuesItsHandlerOnTheWindow) {
  ASSERT_TRUE(run([] {
    chosen = {};
    Bars bars;
    bars.add(list({menu(MIT_EDIT, "Edit",
                        {item(MIT_COPY, "Copy", MIF_ENABLED, 'c', MIM_CTRL, record_choice),
                         item(MIT_PASTE, "Paste", MIF_ENABLED, 'v', MIM_CTRL, record_choice),
                         item(MIT_OTHER, "Mine", MIF_ENABLED, 0, 0, record_choice), item(MIT_OTHER, "Bare")})}),
             6, true);
    VWindow* w = window_of_category(6);
    QMenu* edit = w->platform_window()->menu_bar->actions().at(0)->menu();
    FakeEditable editable;
    // A shared pointer to a local object: it must be cleared before editable goes out of scope, as
    // is done after the three choices.
    VEditable::focused_object = &editable;
    edit->actions().at(0)->trigger();  // Copy: taken by the editable
    edit->actions().at(1)->trigger();  // Paste: refused, so the handler
    edit->actions().at(2)->trigger();  // type 0: never offered
    VEditable::focused_object = nullptr;
    // The fourth item, Bare, has neither a handler nor a type an editable takes, so choosing it
    // reports that nothing was done.
    EXPECT_FALSE(w->menu_bar()->menu_choosed(w->menu_bar()->find(w->menu_bar()->items->submenu->next->next->next->command)));
    EXPECT_EQ(editable.obeyed, (std::vector<int>{MIT_COPY, MIT_PASTE}));
    // Queued, not run inside the choice.
    EXPECT_EQ(chosen.count, 0);
    // The two are Paste, which the editable refused, and Mine. Copy was taken by the editable and
    // must not reach its handler as well.
    ASSERT_TRUE(wait_until([] { return chosen.count == 2; }));
    EXPECT_EQ(chosen.object, w);
    // The last handler to run was that of Mine, so the queue kept the order in which the items
    // were chosen.
    EXPECT_EQ(chosen.item->type, MIT_OTHER);
    v_object_destroyer(w, nullptr, nullptr);

    // With no window, the application's choice runs on the display's worker.
    bars.add(list({menu(MIT_FILE, "File", {item(MIT_OTHER, "New", MIF_ENABLED, 0, 0, record_choice)})}), 0);
    VCustomizedMenuBar* app = VCustomizedMenuBarImp::menu_no_window;
    // With the window destroyed, the application's bar has become the current one.
    ASSERT_EQ(VCustomizedMenuBarImp::currentCustomizedMenuBar, app);
    ASSERT_TRUE(app->menu_choosed(app->items->submenu));
    ASSERT_TRUE(wait_until([] { return chosen.count == 3; }));
    EXPECT_EQ(chosen.object, VDisplay::main_display);
  }));
}

TEST(ToolkitMenu, AHugeMenuAndUnexpressibleKeysInstallWhatTheyCanAndReportTheRest) {
  ASSERT_TRUE(run([] {
    Bars bars;
    VMenuItem* big = item(MIT_OTHER, "Big", 0);
    for (int i = 0; i < 5000; ++i) {
      std::string title = "item " + std::to_string(i);
      // Item 1 has a control code and item 2 a byte outside ASCII, neither of which makes a
      // shortcut; item 3 has a usable key. The others have 0, no key, and do not count as dropped
      // although they carry MIM_CTRL.
      char key = i == 1 ? '\x01' : i == 2 ? static_cast<char>(0xe9) : i == 3 ? 'k' : 0;
      big->append(item(MIT_OTHER, title.c_str(), MIF_ENABLED, key, MIM_CTRL), 0);
    }
    bars.add(big, 8, true);
    VCustomizedMenuBar* bar = VCustomizedMenuBar::create(8, nullptr);
    std::unique_ptr<VCustomizedMenuBar> owned(bar);
    QMenuBar shown;
    VMenuInstallReport r = bar->install(&shown);
    QMenu* menu = shown.actions().at(0)->menu();
    EXPECT_EQ(menu->actions().size(), kMenuShownItemLimit);
    EXPECT_EQ(r.shown_items, kMenuShownItemLimit);
    // Shown and dropped items together must make up the 5000 that were appended.
    EXPECT_EQ(r.dropped_items, 5000 - kMenuShownItemLimit);
    EXPECT_EQ(r.dropped_shortcuts, 2);
    // Losing the shortcut does not cost the item: it keeps its place in the menu, so item 3 is
    // still at index 3.
    EXPECT_TRUE(menu->actions().at(1)->shortcut().isEmpty());
    EXPECT_EQ(menu->actions().at(3)->shortcut(), QKeySequence("Ctrl+K"));
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.messages[0], "no shortcut for key 0x01 of \"item 1\"");
    // Items past the limit are still found by number and keep their state.
    VMenuItem* last = bar->items->submenu;
    while (last->next != nullptr) last = last->next;
    EXPECT_EQ(last->shown, nullptr);
    // This item has no QAction, so changing its flags must work on the item alone.
    EXPECT_TRUE(bar->set_menu_flag(last->command, 0));
  }));
}

TEST(ToolkitMenu, TheWindowMenuListsNewWindowsOnTopAndKeepsTheOldOrder) {
  ASSERT_TRUE(run([] {
    Bars bars;
    bars.add(list({menu(MIT_WINDOW, "Window", {item(MIT_OTHER, "Minimize")})}), 9, true);
    VWindow* a = window_of_category(9, "A");
    VWindow* b = window_of_category(9, "B");
    // Brings a window forward the way the list needs it: shown, put in front, then its bar made
    // the current one, which is the bar that carries the window list.
    auto show = [](VWindow* w) {
      w->platform_window()->show();
      v_window_to_front(w);
      VCustomizedMenuBarImp::switch_to_menu(w->menu_bar());
    };
    show(a);
    show(b);
    auto& wm = CWindowMenuAttachment::sMain;
    // The star marks the front window. B was shown later and so stands above A.
    EXPECT_EQ(wm.shown_titles(), (std::vector<std::string>{"*B", "A"}));
    QMenu* menu = b->platform_window()->menu_bar->actions().at(0)->menu();
    EXPECT_EQ(menu->actions().at(0)->text(), "Minimize");
    EXPECT_TRUE(menu->actions().at(1)->isSeparator());
    // Item numbers count from 1 and include the menu's own entries: 1 is Minimize, 2 the
    // separator, 3 is B and 4 is A.
    EXPECT_EQ(wm.GetWindowByItemNum(3), b);
    EXPECT_EQ(wm.GetWindowByItemNum(4), a);
    VWindow* c = window_of_category(9, "C");
    show(c);
    EXPECT_EQ(wm.shown_titles(), (std::vector<std::string>{"*C", "B", "A"}));
    show(a);
    // Coming to the front moves the star but not the entry, so A stays at the bottom.
    EXPECT_EQ(wm.shown_titles(), (std::vector<std::string>{"C", "B", "*A"}));
    // Choosing B's entry brings B to the front.
    for (QAction* action : a->platform_window()->menu_bar->actions().at(0)->menu()->actions())
      if (action->text() == "B") action->trigger();
    EXPECT_EQ(v_front_document_window(), b);
    v_object_destroyer(b, nullptr, nullptr);
    // After B is gone the current bar is set again by hand; the list must then have dropped B and
    // marked A, with C still above it.
    VCustomizedMenuBarImp::switch_to_menu(a->menu_bar());
    EXPECT_EQ(wm.shown_titles(), (std::vector<std::string>{"C", "*A"}));
    v_object_destroyer(a, nullptr, nullptr);
    v_object_destroyer(c, nullptr, nullptr);
  }));
}

}  // namespace
}  // namespace menu_test
