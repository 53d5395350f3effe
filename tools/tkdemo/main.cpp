// tkdemo: a window holding a column of a label and a row of two drawing
// areas. The first shows a generated gradient with an alpha ramp (copied,
// or with --alpha drawn with straight alpha); the second is plain grey.
// Every mouse record either area's handler gets is printed on standard
// output, from the area's event worker, as
//   mouse AREA kind=K x=X y=Y button=B modifiers=M
// With --controls it shows the gallery of standard controls instead, with
// --tree the tree view and the edit lines.
// --blocks the gallery of composite widget blocks.
// Options: --alpha; --coalesce (moves one at a time); --slow-ms N (each
// move handler takes N ms before it says it is done); --quit-after-ms N.
#include "app/application.h"
#include "platform/qt_loop.h"
#include "runtime/queues/queue.h"
#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/start/vobject_start.h"
#include "toolkit/v_queue.h"
#include "toolkit/views/align_view.h"
#include "toolkit/views/static_text.h"
#include "toolkit/window/cwindow.h"
#include "toolkit/window/vwindow.h"
#include "tools/tkdemo/blocks_gallery.h"
#include "tools/tkdemo/controls_gallery.h"
#include "tools/tkdemo/tree_demo.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool use_alpha = false;
bool controls = false;
bool tree = false;
bool blocks = false;
bool coalesce = false;
int slow_ms = 0;
int quit_after_ms = 0;

VObject* make_child(VObject::Factory factory, long type, VObject* parent, std::uint32_t flags = VSF_PARENT,
                    VObjectStatus* extra = nullptr) {
  VObjectStatus st;
  if (extra != nullptr) st = *extra;
  st.parent = parent;
  VExError error;
  VObject* obj = VObject::create_tmp(factory, type, &st, flags, &error, nullptr);
  if (obj == nullptr) {
    std::fprintf(stderr, "tkdemo: cannot create type %ld (%d)\n", type, error.code);
    std::exit(1);
  }
  return obj;
}

void print_mouse(VObject* object, void* data, void* argument) {
  auto* event = static_cast<VMouseEvent*>(argument);
  std::printf("mouse %s kind=%d x=%d y=%d button=%d modifiers=%d\n", static_cast<const char*>(data), event->kind,
              event->x, event->y, event->button, event->modifiers);
  std::fflush(stdout);
  if (event->kind == V_MOUSE_MOVE) {
    if (slow_ms > 0) LThread::GetCurrentThread()->Sleep(slow_ms);
    static_cast<VDraw*>(object)->mouse_move_event_done();
  }
}

// Red across, green down, blue fixed; alpha rising from left to right.
VImage* gradient(int w, int h) {
  VImage* image = v_image_new(w, h, 32);
  v_image_draw_start(image, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      image->pixels[y * image->row_length + x] =
          (static_cast<std::uint32_t>(x * 255 / (w - 1)) << 24) | (static_cast<std::uint32_t>(x * 255 / (w - 1)) << 16) |
          (static_cast<std::uint32_t>(y * 255 / (h - 1)) << 8) | 0x80u;
  v_image_draw_end(image);
  return image;
}

VImage* grey(int w, int h) {
  VImage* image = v_image_new(w, h, 32);
  v_image_draw_start(image, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image->pixels[y * image->row_length + x] = 0xFF909090u;
  v_image_draw_end(image);
  return image;
}

VDraw* make_area(VObject* row, VImage* image, std::uint32_t attr, const char* name) {
  VObjectStatus st;
  st.attr = attr;
  auto* area = static_cast<VDraw*>(make_child(&VDraw::internal_new, VT_DRAW, row, VSF_PARENT | VSF_ATTR, &st));
  st.min_size = {image->width, image->height};
  area->set_status(&st, VSF_MIN_SIZE);
  area->set_image(image, {image->width, image->height});
  area->set_mouse_event_handler(&print_mouse, const_cast<char*>(name));
  v_image_unref(image);
  return area;
}

void build_window(void*) {
  auto* window =
      static_cast<VWindow*>(make_child(&VWindow::internal_new, VT_WINDOW, VDisplay::main_display));
  std::vector<l_char> title = {'t', 'k', 'd', 'e', 'm', 'o', 0};
  VObjectStatus st;
  st.descriptor = title.data();
  window->set_status(&st, VSF_DESC);
  VObject* column = make_child(&VVAlignView::internal_new, VT_VALIGN_VIEW, window);
  VObject* label = make_child(&VStaticText::internal_new, VT_STATIC_TEXT, column);
  std::vector<l_char> text = {'G', 'r', 'a', 'd', 'i', 'e', 'n', 't', 0};
  st.descriptor = text.data();
  label->set_status(&st, VSF_DESC);
  VObject* row = make_child(&VHAlignView::internal_new, VT_HALIGN_VIEW, column);
  std::uint32_t attr = (use_alpha ? VDRAW_USE_ALPHA : 0u) | (coalesce ? VDRAW_COALESCE_MOVES : 0u);
  make_area(row, gradient(256, 128), attr, "area");
  make_area(row, grey(96, 128), 0, "other");
  window->platform_window()->move(0, 0);
  st.visible = 1;
  window->set_status(&st, VSF_VISIBLE);
  std::printf("window shown\n");
  std::fflush(stdout);
}

void viewer_start(void*) {
  v_display_create = [] { VDisplay::create(); };
  vobject_init_qz(nullptr, nullptr);
  create_task(blocks ? &build_blocks_gallery : tree ? &build_tree_demo : controls ? &build_controls_gallery : &build_window,
              nullptr, 3, "tkdemo_window");
  vobject_main();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--alpha") use_alpha = true;
    else if (a == "--controls") controls = true;
    else if (a == "--tree") tree = true;
    else if (a == "--blocks") blocks = true;
    else if (a == "--coalesce") coalesce = true;
    else if (a == "--slow-ms" && i + 1 < argc) slow_ms = std::atoi(argv[++i]);
    else if (a == "--quit-after-ms" && i + 1 < argc) quit_after_ms = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: tkdemo [--controls | --tree | --blocks] [--alpha] [--coalesce] [--slow-ms N] [--quit-after-ms N]\n");
      return 2;
    }
  }
  platform::QtLoop::prepare_environment();
  QApplication qt(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  platform::QtLoop loop;
  VApplication application(loop);
  application.StartUp();
  if (queue_lock == nullptr) init_queue();
  create_task(&viewer_start, nullptr, 5, "viewer_start");
  if (quit_after_ms > 0) QTimer::singleShot(quit_after_ms, [&] { loop.quit(); });
  loop.run();
  return 0;
}
