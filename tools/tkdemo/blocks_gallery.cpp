// The gallery of composite widget blocks. What their handlers learn is
// printed on standard output, one line each, from the object's worker:
//   value hover|rotor N      (an image button's value after a click)
//   color MODIFIERS          (a click on the colour view's empty area)
//   inner                    (a click on the button inside it)
//   focus blocks 0|1         (the focus view gained or lost the focus)
//   obey TYPE                (an edit command the focus view carried out)
//   marshal INDEX VALUE      (the marshaler's value handler)
//   split POSITION           (the split view's value handler)
// Once laid out, each block's place in the window is printed as
//   place NAME X Y W H
// The edit shortcuts (Ctrl+Z, X, C, V, A) of the window enter the chain of
// commanders at its current target, as the window's menu would.
#include "tools/tkdemo/blocks_gallery.h"

#include "runtime/lstring.h"
#include "runtime/scheduler/lthread.h"
#include "toolkit/blocks/back_color_view.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/blocks/indicate.h"
#include "toolkit/blocks/marshaler.h"
#include "toolkit/blocks/qn_tree_view.h"
#include "toolkit/blocks/split_view.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/controls/button.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/views/align_view.h"
#include "toolkit/views/static_text.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds a window with one column of composite widgets and wires their handlers to print short
// lines on standard output. The builder functions run one after another and create their objects
// through make(), which ends the program on failure, so they use the pointers unchecked. Objects
// whose position is reported are entered in this list with a name. After the window is shown and a
// wait for layout, print_places() walks the list in order of entry. The edit shortcuts take a
// separate path, from a QAction to whatever commander is the target when the key is pressed.
std::vector<std::pair<std::string, VObject*>> placed;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Copies `extra` when given, then sets the parent and adds VSF_PARENT, so a caller names in
// `flags` just the other fields it filled in. A null object or a non-zero error code ends the
// program with status 1, hence callers do not test the result.
VObject* make(VObject::Factory factory, long type, VObject* parent, std::uint32_t flags = 0,
              VObjectStatus* extra = nullptr, void* arg = nullptr) {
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

// Widens the title byte by byte, which suits ASCII text, and closes it with a zero. The buffer
// belongs to this call and is gone once it returns.
void titled(VObject* obj, const std::string& title) {
  std::vector<l_char> text(title.begin(), title.end());
  text.push_back(0);
  VObjectStatus st;
  st.descriptor = text.data();
  obj->set_status(&st, VSF_DESC);
}

void on_value(VObject* obj, VHandlerFunc function, void* data) {
  VObjectStatus st;
  st.value_event_handler = {function, data};
  obj->set_status(&st, VSF_VALUE_EH);
}

VObject* row_in(VObject* column) { return make(&VHAlignView::internal_new, VT_HALIGN_VIEW, column); }

// The pattern the X check compares against: red across, green down.
VImage* pattern(int w, int h, std::uint32_t blue) {
  // The sides may be at most 64: 63 * 4 = 252 still fits a byte, while y = 64 would give 256 and
  // carry into red. Pixel (10, 20) with blue 0x60 becomes 0xFF285060. Rows are stepped by
  // row_length, not by w. The caller gets a reference that it has to drop with v_image_unref().
  VImage* image = v_image_new(w, h, 32);
  v_image_draw_start(image, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image->pixels[y * image->row_length + x] = 0xFF000000u | static_cast<std::uint32_t>(x * 4) << 16 |
                                                 static_cast<std::uint32_t>(y * 4) << 8 | blue;
  v_image_draw_end(image);
  return image;
}

void print_value(VObject* obj, void* data, void*) {
  say("value " + std::string(static_cast<const char*>(data)) + " " + std::to_string(obj->value));
}

// `images` must not be empty, since the first picture sets the size for the set. `name` is kept as
// the handler's data pointer, so it must outlive the button; the callers pass string literals.
VexDraw* image_button(VObject* row, const char* name, std::uint32_t modes, const std::vector<VImage*>& images) {
  VObjectStatus st;
  st.attr = modes;
  st.enabled = 1;
  auto* button = static_cast<VexDraw*>(make(&VexDraw::internal_new, VT_EX_DRAW, row, VSF_ATTR | VSF_ENABLED, &st));
  button->set_images(static_cast<int>(images.size()), images.data(), {images[0]->width, images[0]->height});
  // Gives back the references that pattern() returned, which is why it comes after set_images().
  for (VImage* i : images) v_image_unref(i);
  on_value(button, &print_value, const_cast<char*>(name));
  placed.emplace_back(name, button);
  return button;
}

void image_buttons(VObject* column) {
  VObject* row = row_in(column);
  image_button(row, "hover", VEX_OVER_HILIGHT | VEX_PRESS_HILIGHT | VEX_CLICK_STAY, {pattern(64, 64, 0x60)});
  // The three pictures differ in blue alone, so the blue of a pixel tells which one is shown.
  image_button(row, "rotor", VEX_OVER_IMG_ZERO | VEX_CLICK_ROTATE,
               {pattern(64, 64, 0x00), pattern(64, 64, 0x80), pattern(64, 64, 0xF0)});
}

// A missing argument prints as -1; otherwise the modifiers are read as a signed 16-bit number.
void color_click(VObject*, void*, void* arg) {
  say("color " + std::to_string(arg != nullptr ? *static_cast<std::int16_t*>(arg) : -1));
}
void inner_click(VObject*, void*, void*) { say("inner"); }

void color_view(VObject* row) {
  VObjectStatus st;
  st.attr = 0;
  // The parser writes into a word of its own, which starts at 0, and the word then travels to the
  // view in the general attr field.
  std::uint32_t word = 0;
  v_parse_back_color("#00FF80", &word);
  st.attr = word;
  VObject* view = make(&VBackColorView::internal_new, VT_BACK_COLOR_VIEW, row, VSF_ATTR, &st);
  view->set_status(&st, VSF_ATTR);
  on_value(view, &color_click, nullptr);
  VObject* inner = make(&VPushButton::internal_new, VT_PUSH_BUTTON, view);
  titled(inner, "Inside");
  VObjectStatus pad;
  pad.padding = {30, 20};
  inner->set_status(&pad, VSF_PADDING);
  on_value(inner, &inner_click, nullptr);
  placed.emplace_back("color", view);
  placed.emplace_back("inner", inner);
}

// The new state is a single byte, and a null argument prints as -1.
void focus_changed(VObject*, void*, void* arg) {
  say("focus blocks " + std::to_string(arg != nullptr ? *static_cast<unsigned char*>(arg) : -1));
}
// Sets the mask of edit commands that the view accepts. Undo, paste and select all are left out of
// it, although edit_shortcuts() can send them.
void focus_status(VObject* obj, void*, void*) {
  static_cast<VFocusView*>(obj)->set_editable_flags(VEDIT_CUT | VEDIT_COPY | VEDIT_CLEAR);
}
// Unlike focus_changed(), this relies on a non-null argument, the 32-bit command number.
void focus_obey(VObject*, void*, void* arg) { say("obey " + std::to_string(*static_cast<std::int32_t*>(arg))); }

void focus_view(VObject* row) {
  auto* view = static_cast<VFocusView*>(make(&VFocusView::internal_new, VT_FOCUS_VIEW, row));
  VObjectStatus st;
  st.padding = {16, 16};
  VObject* label = make(&VStaticText::internal_new, VT_STATIC_TEXT, view);
  titled(label, "Focus me");
  label->set_status(&st, VSF_PADDING);
  view->set_command_status_handler(&focus_status, nullptr);
  view->set_obey_command_handler(&focus_obey, nullptr);
  view->set_focused_event_handler(&focus_changed, nullptr);
  placed.emplace_back("focus", view);
}

// The argument points at two adjacent 32-bit numbers, first the index and then the value.
void marshal_changed(VObject*, void*, void* arg) {
  auto* pair = static_cast<std::int32_t*>(arg);
  say("marshal " + std::to_string(pair[0]) + " " + std::to_string(pair[1]));
}

void marshaled_pair(VObject* row) {
  VObject* a = make(&VCheckBox::internal_new, VT_CHECK_BOX, row);
  titled(a, "First");
  VObject* b = make(&VCheckBox::internal_new, VT_CHECK_BOX, row);
  titled(b, "Second");
  placed.emplace_back("first", a);
  placed.emplace_back("second", b);
  std::vector<std::vector<std::uint32_t>> rules;
  // The counts 2 and 1 given here return in the marshaler's constructor and in the offsets used
  // for set_action(), so they have to change together. A text that fails to parse ends the
  // program.
  if (!vm_parse_rules("C1:->:0/1, :C1->0:/2", 2, 1, &rules)) std::exit(1);
  auto* m = new VMarshaler(2, 1);  // lives until both boxes are destroyed
  m->set_target(0, a);
  m->set_target(1, b);
  // A parsed rule is one flat row of words: the first part takes words 0 and 1, the next takes
  // word 2, and the last starts at word 3. Rule r becomes action r.
  for (std::size_t r = 0; r < rules.size(); ++r)
    m->set_action(static_cast<int>(r), rules[r].data(), rules[r].data() + 2, rules[r].data() + 3);
  m->set_event_handler(0, a, &marshal_changed, nullptr);
}

// The position is read from the pane when the handler runs; the handler's argument is not used.
void split_moved(VObject* obj, void*, void*) {
  say("split " + std::to_string(static_cast<VSplitView*>(obj)->pane()->GetPosition()));
}

void split_view(VObject* column) {
  VObjectStatus st;
  st.attr = VSPLIT_SHRINK0 | VSPLIT_EXPAND1;
  VSize def{150, -1};
  VObject* split = make(&VHSplitView::internal_new, VT_HSPLIT_VIEW, column, VSF_ATTR, &st, &def);
  split->set_status(&st, VSF_ATTR);
  // Creates the two sides in order, so the picture with blue 0x40 belongs to the first child and
  // the one with 0xC0 to the second. With sides of 60 the colour steps stay within a byte (59 * 4
  // = 236).
  for (std::uint32_t blue : {0x40u, 0xC0u}) {
    VImage* image = pattern(60, 60, blue);
    auto* area = static_cast<VDraw*>(make(&VDraw::internal_new, VT_DRAW, split));
    VObjectStatus a;
    a.min_size = {60, 60};
    area->set_status(&a, VSF_MIN_SIZE);
    area->set_image(image, {60, 60});
    v_image_unref(image);
  }
  on_value(split, &split_moved, nullptr);
  placed.emplace_back("split", split);
}

// A strip of four 12 x 24 level cells, each filled one quarter higher.
VImage* level_strip() {
  VImage* image = v_image_new(48, 24, 32);
  v_image_draw_start(image, 0);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 48; ++x) {
      int level = x / 12;
      // A cell lights its lowest 6 * (level + 1) rows in columns 2 to 9, which leaves two dark
      // columns on either side. For x = 30 the level is 2 and the column within the cell is 6, so
      // the pixel is lit from y = 24 - 18 = 6 down. In the last cell the bar takes the full
      // height.
      bool lit = y >= 24 - 6 * (level + 1) && x % 12 >= 2 && x % 12 < 10;
      image->pixels[y * image->row_length + x] = lit ? 0xFF20A040u : 0xFF303030u;
    }
  v_image_draw_end(image);
  return image;
}

void indicator(VObject* column) {
  VqzIndicateStatus status;
  VqzIndicateMeter meter;
  const char* names[] = {"net", "disk", "cpu"};
  for (int i = 0; i < 3; ++i) {
    // The element size, the pitch of 12 and the count of 4 describe the cells that level_strip()
    // draws and must follow a change there.
    status.gauge[i].image = level_strip();
    status.gauge[i].levels = 4;
    status.gauge[i].element = {0, 0, 12, 24};
    status.gauge[i].pitch = 12;
    status.gauge[i].name = names[i];
    status.gauge[i].has_name = true;
    meter.level[i] = i + 1;
  }
  // The record holds the addresses of the locals `status` and `meter`, so both must exist until
  // make() is done.
  VqzIndicateCreate record{&status, 0x7, &meter, vqz_meter_set_bit(0) | vqz_meter_set_bit(1) | vqz_meter_set_bit(2)};
  VObject* ind = make(&VqzIndicate::internal_new, VT_QZ_INDICATE, column, 0, nullptr, &record);
  // Comes after creation, because the record still points at this status while the indicator is
  // built.
  status.release();
  placed.emplace_back("indicator", ind);
}

// Arc pictures 12 x 12: collapsed (a right-pointing triangle), pressed
// (grey) and expanded (a down-pointing triangle), side by side.
VImage* arc_strip() {
  VImage* image = v_image_new(36, 12, 32);
  v_image_draw_start(image, 0);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 36; ++x) {
      int cx = x % 12, k = x / 12;
      // Both triangles are measured from the centre line at 6. In the collapsed cell, row 6 is on
      // for cx 3 to 8, rows 1 and 11 for cx 3 alone, and row 0 not at all, since 5 - 6 is
      // negative. The expanded cell uses the same test with x and y exchanged.
      bool on = k == 0 ? (cx >= 3 && cx - 3 <= 5 - std::abs(y - 6)) : k == 2 ? (y >= 3 && y - 3 <= 5 - std::abs(cx - 6)) : true;
      image->pixels[y * image->row_length + x] = on ? (k == 1 ? 0xFF909090u : 0xFF204080u) : 0xFFEFEFEFu;
    }
  v_image_draw_end(image);
  return image;
}

void tree(VObject* column) {
  VqnTreeViewStatus status;
  status.direction = VTREE_HORIZONTAL_LR;
  status.image = arc_strip();
  // The rectangles follow the cells of arc_strip() as left, top, right, bottom, in the order
  // collapsed, pressed, expanded.
  status.elr[0] = {0, 0, 12, 12};
  status.elr[1] = {12, 0, 24, 12};
  status.elr[2] = {24, 0, 36, 12};
  VqnTreeViewCreate record{&status, VTREE_DIR | VTREE_IMAGE};
  auto* view = static_cast<VqnTreeView*>(make(&VqnTreeView::internal_new, VT_QN_TREE_VIEW, column, 0, nullptr, &record));
  v_image_unref(status.image);
  const char* texts[] = {"alpha", "beta", "gamma"};
  for (int i = 0; i < 3; ++i) {
    // A line is created under the view's macro_base_parent(), not under the view itself, and is
    // then handed over by attach_line().
    VObject* line = make(&VStaticText::internal_new, VT_STATIC_TEXT, view->macro_base_parent());
    titled(line, texts[i]);
    view->attach_line(line, -1);
    // Runs right after "beta" is attached and before "gamma" exists, so the sub-tree is attached
    // while "beta" is the newest line. The same index picks its arc.
    if (i == 1) {
      VObject* sub = make(&VStaticText::internal_new, VT_STATIC_TEXT, view->macro_base_parent());
      titled(sub, "beta's sub-tree");
      VObjectStatus on;
      on.visible = 1;
      sub->set_status(&on, VSF_VISIBLE);
      view->attach_child(sub, -1);
      placed.emplace_back("sub", sub);
      placed.emplace_back("arc", view->arc(1));
    }
  }
  placed.emplace_back("tree", view);
}

// Corners are mapped to the window's own widget, so the numbers are relative to the window and not
// to the screen. An object without a pane gets no line.
void print_places(VWindow* window) {
  QWidget* top = window->platform_window();
  for (const auto& [name, obj] : placed) {
    QWidget* pane = v_pane_of(obj);
    if (pane == nullptr) continue;
    QPoint at = pane->mapTo(top, QPoint(0, 0));
    say("place " + name + " " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
        std::to_string(pane->width()) + " " + std::to_string(pane->height()));
  }
  // The cast goes by the name, so "split" may be entered for a VSplitView and nothing else.
  for (const auto& [name, obj] : placed)
    if (name == "split")
      say("split bar " + std::to_string(static_cast<VSplitView*>(obj)->pane()->GetPosition()));
}

// Makes one action per key. Qt's parent link gives the actions to `top`, so they are deleted with
// it.
void edit_shortcuts(QWidget* top) {
  struct Key {
    QKeySequence keys;
    int command;
  } keys[] = {{QKeySequence::Undo, 11}, {QKeySequence::Cut, 12}, {QKeySequence::Copy, 13},
              {QKeySequence::Paste, 14}, {QKeySequence::SelectAll, 16}};
  for (const Key& k : keys) {
    auto* action = new QAction(top);
    action->setShortcut(k.keys);
    action->setShortcutContext(Qt::WindowShortcut);
    // Copied so that the lambda holds the number by value; `keys` is gone by the time a shortcut
    // fires.
    int command = k.command;
    QObject::connect(action, &QAction::triggered, action, [command] {
      bool enabled = false;
      // The target is looked up at the key press, not when the action is made. Without a target
      // the key does nothing and prints nothing.
      VCommander* target = VCommander::target;
      if (target == nullptr) return;
      // The commander must both know the command and report it as enabled. Otherwise the number is
      // printed, so a refused Ctrl+Z gives "refused 11".
      if (target->FindCommandStatus(command, enabled) && enabled) target->ObeyCommand(command);
      else say("refused " + std::to_string(command));
    });
    top->addAction(action);
  }
}

}  // namespace

// The column is filled from top to bottom in the order of these calls, and the window is made
// visible after its content and shortcuts are in place.
void build_blocks_gallery(void*) {
  auto* window = static_cast<VWindow*>(make(&VWindow::internal_new, VT_WINDOW, VDisplay::main_display));
  titled(window, "tkdemo blocks");
  VObject* column = make(&VVAlignView::internal_new, VT_VALIGN_VIEW, window);
  image_buttons(column);
  VObject* row = row_in(column);
  color_view(row);
  focus_view(row);
  marshaled_pair(row_in(column));
  split_view(column);
  indicator(column);
  tree(column);
  edit_shortcuts(window->platform_window());
  window->platform_window()->move(0, 0);
  VObjectStatus st;
  st.visible = 1;
  window->set_status(&st, VSF_VISIBLE);
  // Gives the first layout time to run; before it, the panes need not have their final geometry.
  LThread::GetCurrentThread()->Sleep(500);
  print_places(window);
  // Printed last, so a reader of the output that waits for this line already has the places.
  say("window shown");
}
