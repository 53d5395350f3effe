// Map-frame widgets in tests: the toolkit on the offscreen platform with
// the binding and the widget's module, and a test frame behind the
// switch's remote door that records every call and answers with a
// picture of its own (each cell coloured by its position), so that tests
// see exactly which frame operations a gesture or an event caused.
#pragma once

#include "app/mapframe/flame/flame_internal.h"
#include "tests/toolkit/qt/controls_support.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace flame_test {

struct TestFrame {
  // The forms received, printed ("(qv-flame-move 10 5 20 10)"), in order.
  std::vector<std::string> calls;
  int width = 600, height = 400;
  float resolution = 2.0f;
  std::int32_t base_layer = 1;
  std::int32_t projection = 1;
  float pp_radius = 150.0f;  // of a globe frame (projection 2)
  std::int32_t sequence = 0;  // the last number handed out
  bool planes = true;         // redraws answer a plane
  // A redraw answers a plane of this many cells fewer than asked (a plane
  // of the wrong size).
  int short_cells = 0;
  // Called while a redraw is answered (tests stall or count there).
  std::function<void()> on_redraw;
  // A click answers this status list text, or a plain status.
  std::string click_status;
  // The frame's layers, in its order, as its status lists them (none:
  // the status has no layer list).
  struct Layer {
    std::int32_t id;
    std::string url;
    std::int32_t flags;
  };
  std::vector<Layer> layers;
  // The status's point list after a point question at (x, y): one active
  // entry per point, at (x * scale_x, y * scale_y) in the unit.
  struct Point {
    std::string url;
    double scale_x, scale_y;
    std::string unit;
  };
  std::vector<Point> points;
  int point_x = 0, point_y = 0;  // the last point asked about

  int count(const std::string& head) const;
  // The calls whose head is one of the gesture operations.
  std::vector<std::string> operations() const;
  void clear() { calls.clear(); }
};

// The colour of the test frame's cell at (x, y) as a pixel word.
std::uint32_t frame_word(int x, int y);

// Runs the body as a Qt task with the toolkit, its binding and the
// widget's module started.
bool run(const std::function<void()>& body);
// The frame the widgets of the running test talk to.
TestFrame& frame();
// A new widget in a new window (remote mode on the test frame when
// `attached`), with its creation flags (0x10000 focus).
VqzFlameStandard* make_widget(bool attached = true, std::uint32_t create_flags = 0, VObject** window = nullptr);
// Waits until the widget's pixel-map task has nothing left to draw.
void settle_redraws(VqzFlameStandard* widget);
// The word of the drawing area's picture at (x, y).
std::uint32_t picture_word(VqzFlameStandard* widget, int x, int y);
// A mouse event as the drawing area hands it on, run on the calling task.
void mouse(VqzFlameStandard* widget, int kind, int x, int y);

}  // namespace flame_test
