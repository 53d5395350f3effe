// The layer rows under a real X server: xdotool clicks the rows' buttons
// and texts where Qt shows them, over the recording test frame (whose
// layers the test sets), and xclip reads the copied texts from the system
// clipboard in another process.
#include "app/mapframe/rows/layer_rows.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/lthread.h"
#include "tests/app/mapframe/flame_test_support.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/blocks/indicate.h"
#include "toolkit/blocks/qn_tree_view.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/clipboard/clipboard.h"
#include "toolkit/layout.h"
#include "toolkit/pane/v_pane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <string>
#include <vector>

extern char** environ;

using namespace flame_test;

namespace {

// Runs a program and collects its output while this task sleeps between
// looks, so that the Qt loop can answer the selection requests of xclip.
std::string run_program(const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string output;
  if (rc != 0) {
    close(out[0]);
    return output;
  }
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (int waited = 0; waited < 20000;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    LThread::GetCurrentThread()->Sleep(5);
    waited += 5;
  }
  close(out[0]);
  for (int waited = 0; waited < 20000; waited += 5) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return output;
    LThread::GetCurrentThread()->Sleep(5);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return output;
}

std::string ascii(const std::vector<l_char>& text) {
  std::string out;
  for (l_char c : text)
    if (c != 0) out += static_cast<char>(c < 128 ? c : '?');
  return out;
}

QWidget* widget_of(VObject* object) { return object != nullptr ? v_pane_of(object) : nullptr; }

// A real click in the middle of the object, where the screen shows it;
// the pause after it keeps two clicks from making a double click.
// With a key named (e.g. "ctrl"), the key is held down during the click.
void xclick(VObject* object, int pause_ms = 900, const std::string& held = "") {
  QWidget* w = widget_of(object);
  ASSERT_NE(w, nullptr);
  QPoint p = w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2));
  std::vector<std::string> command{"xdotool"};
  if (!held.empty()) command.insert(command.end(), {"keydown", held});
  command.insert(command.end(), {"mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", "1"});
  if (!held.empty()) command.insert(command.end(), {"keyup", held});
  run_program(command);
  toolkit_qt_test::settle(pause_ms);
}

int screen_y(VObject* object) {
  QWidget* w = widget_of(object);
  return w != nullptr ? w->mapToGlobal(QPoint(0, 0)).y() : -1;
}

std::int32_t value_of(VexDraw* b) {
  VObjectStatus st;
  b->get_status(&st, VSF_VALUE);
  return st.value;
}

std::vector<std::string> overlays() {
  std::vector<std::string> out;
  for (const std::string& c : frame().calls)
    if (c.find("qv-flame-set-overlay") != std::string::npos) out.push_back(c.substr(c.find(']') + 2));
  return out;
}

struct Rows {
  VObject* window = nullptr;
  VqzFlameStandard* widget = nullptr;
  VqnTreeView* tree = nullptr;
  layer_rows* rows() { return static_cast<layer_rows*>(widget->work()->rows); }
  tv_shadow& row(int i) { return rows()->rows[std::size_t(i)]; }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const tv_shadow& r : rows()->rows) out.push_back(ascii(row_text(r.name)));
    return out;
  }
  void show(std::int16_t w = 420, std::int16_t h = 320) {
    VObjectStatus st;
    st.visible = 1;
    st.size = {w, h};
    window->set_status(&st, VSF_VISIBLE | VSF_SIZE);
    toolkit_qt_test::settle(500);
  }
  void layers(std::vector<TestFrame::Layer> l) {
    frame().layers = std::move(l);
    widget->_vfq_event_task_insert(nullptr);
    toolkit_qt_test::settle(300);
  }
};

Rows make_rows() {
  Rows r;
  r.widget = make_widget();
  VqnTreeViewStatus ts;
  ts.direction = VTREE_HORIZONTAL_LR;
  VImage* strip = v_image_new(80, 16, 32);
  v_image_draw_start(strip, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 80; ++x) strip->pixels[y * strip->row_length + x] = 0xFF000000u | (x / 16 + 1) * 0x202020u;
  v_image_draw_end(strip);
  ts.image = strip;
  ts.elr[0] = {0, 0, 16, 16};
  ts.elr[1] = {16, 0, 32, 16};
  ts.elr[2] = {32, 0, 48, 16};
  VqnTreeViewCreate tc{&ts, VTREE_DIR | VTREE_FOCUS | VTREE_IMAGE};
  VObjectStatus shown;
  shown.visible = 1;
  shown.min_size = {390, 290};
  // The window is shown once its rows are there, as a script's window is.
  VObjectStatus ws;
  ws.attr = VWIN_RESIZABLE;
  r.window = toolkit_qt_test::create(&VWindow::internal_new, VT_WINDOW, VDisplay::main_display, nullptr, VSF_ATTR,
                                     &ws);
  r.tree = static_cast<VqnTreeView*>(toolkit_qt_test::create(&VqnTreeView::internal_new, VT_QN_TREE_VIEW,
                                                               r.window, &tc, VSF_VISIBLE | VSF_MIN_SIZE, &shown));
  VqzFlameStatus s;
  s.indicate_tree = r.tree;
  s.eye_image = s.info_image = s.base_image = strip;
  for (int i = 0; i < 5; ++i)
    s.base_rect[i] = {static_cast<std::int16_t>(16 * i), 0, static_cast<std::int16_t>(16 * i + 16), 16};
  for (int i = 0; i < 2; ++i) s.eye_rect[i] = s.info_rect[i] = s.base_rect[i];
  r.widget->set_flame_status(&s, kFlameIndicateTree | kFlameEyeImage | kFlameInfoImage | kFlameBaseImage);
  v_image_unref(strip);
  toolkit_qt_test::settle(200);
  return r;
}

TEST(LayerRowsX11, RowsFollowTheLayersAndRealClicksReachTheFrame) {
  ASSERT_TRUE(run([] {
    if (cb_lock == nullptr) init_clipboard();
    Rows r = make_rows();
    // A is the base layer and holds the base lock.
    r.layers({{1, "A", 0x180}, {2, "B", 0}, {3, "C", 0}});
    ASSERT_EQ(r.names(), (std::vector<std::string>{"C", "B", "A"}));
    r.show();
    // On the screen too, C above B above A.
    EXPECT_LT(screen_y(r.row(0).name), screen_y(r.row(1).name));
    EXPECT_LT(screen_y(r.row(1).name), screen_y(r.row(2).name));
    EXPECT_EQ(value_of(r.row(2).base), 4);

    // B's base button takes the lock from A: B shows 3, A returns to 2.
    frame().clear();
    xclick(r.row(1).base);
    ASSERT_TRUE(toolkit_qt_test::wait_until([] { return overlays().size() == 1; }));
    EXPECT_EQ(overlays()[0], "\"B\" 256 256)");
    EXPECT_EQ(value_of(r.row(1).base), 3);
    EXPECT_EQ(value_of(r.row(2).base), 2);

    // C's eye hides C.
    xclick(r.row(0).eye);
    ASSERT_TRUE(toolkit_qt_test::wait_until([] { return overlays().size() == 2; }));
    EXPECT_EQ(overlays()[1], "\"C\" 64 64)");
    EXPECT_EQ(value_of(r.row(0).eye), 1);

    // The frame drops B: only B's row goes, C's and A's stay as they are.
    VObject* line_c = r.tree->line(0);
    VObject* line_a = r.tree->line(2);
    r.layers({{1, "A", 0x80}, {3, "C", 0x40}});
    ASSERT_EQ(r.names(), (std::vector<std::string>{"C", "A"}));
    EXPECT_EQ(r.tree->line(0), line_c);
    EXPECT_EQ(r.tree->line(1), line_a);
    EXPECT_EQ(value_of(r.row(0).eye), 1);

    // Copy: a click selects row 1's name; another program reads it from
    // the clipboard.
    VFocusView* focus = r.tree->focus_view();
    // Without a window manager the window is activated by hand, as one
    // would on a click.
    QWidget* top = widget_of(r.row(0).line_wrapper)->window();
    run_program({"xdotool", "windowfocus", "--sync", std::to_string(top->winId())});
    top->activateWindow();
    QApplication::setActiveWindow(top);
    toolkit_qt_test::settle(300);
    // A click on a list without the focus only takes it; with it, selects.
    xclick(r.row(0).line_wrapper);
    if (r.tree->selected_wrappers().empty()) xclick(r.row(0).line_wrapper);
    ASSERT_TRUE(toolkit_qt_test::wait_until([&] { return r.tree->selected_wrappers().size() == 1; }));
    EXPECT_EQ(focus->editable_flags() & VEDIT_COPY, static_cast<std::uint32_t>(VEDIT_COPY));
    focus->obey_command(208);
    toolkit_qt_test::settle(300);
    EXPECT_EQ(run_program({"xclip", "-o", "-selection", "clipboard"}), "C\n");
    // Row 2's coordinate line, opened by its arc, then selected.
    xclick(r.tree->arc(1));
    // The window is laid out again at its next size change.
    r.show(440, 340);
    xclick(r.row(1).coordinate_wrapper);
    ASSERT_TRUE(toolkit_qt_test::wait_until(
        [&] { return r.tree->selected_wrappers() == std::vector<VObject*>{r.row(1).coordinate_wrapper}; }));
    focus->obey_command(208);
    toolkit_qt_test::settle(300);
    EXPECT_EQ(run_program({"xclip", "-o", "-selection", "clipboard"}), "Coordinate\n");
    // The two together (the tree selects one wrapper at a time, so the
    // pair is handed to the copy as a selection of two).
    VqnTreeViewStatus ts;
    r.tree->get_qntreeview_status(&ts, VTREE_FOCUS);
    VObject* both[] = {r.row(1).coordinate_wrapper, r.row(0).line_wrapper};
    EXPECT_EQ(ts.focus_callback(2, r.tree, 208, 2, both, ts.focus_data), 8);
    toolkit_qt_test::settle(300);
    EXPECT_EQ(run_program({"xclip", "-o", "-selection", "clipboard"}), "C\nCoordinate\n");
    // And by a real click: a Ctrl+click adds row 1's name to the selected
    // coordinate of row 2, and the copy (the edit command, as the menu
    // gives it) takes both, in row order.
    focus->obey_command(208);  // the coordinate alone first
    toolkit_qt_test::settle(300);
    ASSERT_EQ(run_program({"xclip", "-o", "-selection", "clipboard"}), "Coordinate\n");
    run_program({"xdotool", "windowfocus", "--sync", std::to_string(top->winId())});
    toolkit_qt_test::settle(300);
    xclick(r.row(0).line_wrapper, 900, "ctrl");
    ASSERT_TRUE(toolkit_qt_test::wait_until([&] { return r.tree->selected_wrappers().size() == 2; }));
    focus->obey_command(208);
    ASSERT_TRUE(toolkit_qt_test::wait_until(
        [&] { return run_program({"xclip", "-o", "-selection", "clipboard"}) == "C\nCoordinate\n"; }));
  }));
}

// The radar's example counters fill the indicator's gauges as the screen
// shows them: each level's picture has a colour of its own (red 5 x level),
// and a screenshot of the root window (kept as grabs/rows-x11-gauges.png),
// read by another program, gives each gauge's level back.
TEST(LayerRowsX11, TheExampleCountersShowTheirGaugesOnTheScreen) {
  ASSERT_TRUE(run([] {
    VqzFlameStandard* widget = make_widget();
    constexpr int kLevels = 50, kSide = 8;
    VImage* strip = v_image_new(kLevels * kSide, kSide, 32);
    v_image_draw_start(strip, 0);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kLevels * kSide; ++x)
        strip->pixels[y * strip->row_length + x] = 0xFF000080u | static_cast<std::uint32_t>(x / kSide * 5) << 16;
    v_image_draw_end(strip);
    VqzIndicateStatus is;
    for (int i = 0; i < kIndicateGauges; ++i) {
      is.gauge[i].image = strip;
      is.gauge[i].levels = kLevels;
      is.gauge[i].element = {0, 0, kSide, kSide};
      is.gauge[i].pitch = kSide;
    }
    VqzIndicateMeter start;
    VqzIndicateCreate ic{&is, (1u << kIndicateGauges) - 1, &start, 0};
    auto* indicator = static_cast<VqzIndicate*>(
        toolkit_qt_test::create(&VqzIndicate::internal_new, VT_QZ_INDICATE, toolkit_qt_test::new_window(), &ic));
    v_image_unref(strip);
    ASSERT_NE(indicator, nullptr);
    VqzFlameStatus s;
    s.indicate = indicator;
    widget->set_flame_status(&s, kFlameIndicate);
    radar_indicate counters{};
    const std::int32_t example[15] = {0, 2, 1, 1, 1, 1, 1, 3, 0, 4, 4, 4, 4, 4, 5};
    for (int i = 0; i < 15; ++i) counters.count[i] = example[i];
    widget->work()->sw.indicate_callback(&counters, widget->work()->sw.indicate_data);
    VqzIndicateMeter now;
    ASSERT_TRUE(toolkit_qt_test::wait_until([&] {
      indicator->get_indicate_meter(&now, 0x7FFFF);
      return now.level[11] != 0;
    }));
    VLayout::mark(indicator);
    vobject_layout();
    QWidget* top = widget_of(indicator->level_widget(0))->window();
    top->raise();
    toolkit_qt_test::settle(800);
    mkdir("grabs", 0755);
    const std::string shot = "grabs/rows-x11-gauges.png";
    run_program({"import", "-window", "root", shot});
    const std::int32_t want[12] = {2, 5, 5, 5, 5, 5, 20, 20, 20, 20, 20, 40};
    for (int i = 0; i < 12; ++i) {
      QWidget* w = widget_of(indicator->level_widget(i));
      ASSERT_NE(w, nullptr);
      const QPoint p = w->mapToGlobal(QPoint(kSide / 2, kSide / 2));
      const std::string pixel = run_program({"convert", shot, "-crop", "1x1+" + std::to_string(p.x()) + "+" +
                                             std::to_string(p.y()), "+repage", "-depth", "8", "rgb:-"});
      ASSERT_EQ(pixel.size(), 3u) << "gauge " << i;
      EXPECT_EQ(static_cast<unsigned char>(pixel[0]) / 5, want[i]) << "gauge " << i << " on the screen";
      EXPECT_EQ(static_cast<unsigned char>(pixel[2]), 0x80) << "gauge " << i << " shows its picture";
    }
    widget->destroy();
  }));
}

}  // namespace
