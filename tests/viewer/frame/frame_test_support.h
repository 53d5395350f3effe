// Frames in tests: the runtime with the resource model and the frames
// started once, an injected frame clock, coordinate resources made in
// memory, a draw operation that paints from the coordinates it is given,
// and running the loop until no task is ready.
#pragma once

#include "viewer/frame/frame.h"
#include "viewer/frame/layer.h"
#include "viewer/frame/planes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace frame_test {

// The resource model and frames, brought up once per test binary.
void start();
// Runs body as a task of priority 3 until it returns; false on time-out.
bool in_task(const std::function<void()>& body);
// Passes the loop until no task is ready (and at least one pass).
void settle();
// Passes the loop for seconds of virtual time.
void run_for_seconds(double seconds);

// The frame clock, moved by tests.
extern std::uint32_t now;

// A coordinate resource of kind word `geometry` (0x01000000 plane,
// 0x02000000 angular, with axis bits) and unit, released with the object.
class Coordinate {
 public:
  Coordinate(const char* url, std::uint32_t geometry, const char* unit = "m");
  ~Coordinate();
  Coordinate(const Coordinate&) = delete;
  Coordinate& operator=(const Coordinate&) = delete;
  resource_entry* get() { return entry_.get(); }

 private:
  std::unique_ptr<resource_entry> entry_;
  std::vector<l_char> unit_;
};

// What the test draw operation does for a resource: a colour per point
// (null: no colour), called for each request.
using paint_fn = std::function<std::uint32_t(qz_point point)>;
// Installs the test draw and check operations on the coordinate row: the
// check reports raster content; the draw calls the painter of the
// resource (none: draws nothing) and, when a hook is set, calls it first
// (it may switch tasks, move or zoom the frame).
void set_painter(resource_entry* resource, paint_fn painter);
// The resource no longer has raster content.
void clear_painter(resource_entry* resource);
// The vector content flags the resource's check reports (1 polygons,
// 2 information, 4 marks); 0 for none.
void set_vector_content(resource_entry* resource, std::uint32_t flags);
void set_draw_hook(std::function<void(draw_request*)> hook);
// Requests with points (block draws) only.
int draw_calls();
// The whole-view passes for on-map pictures (requests without points)
// and a hook called in each; it may insert pictures.
int area_draw_calls();
void set_area_hook(std::function<void(draw_request*)> hook);
// The test browse operation of coordinate resources: counts its calls and
// calls the hook (it may sleep).
void set_browse_hook(std::function<void(browse_record*)> hook);
int browse_calls();

// An open frame of the size with a callback counting redraw events.
daviri_flame* open_frame(int width, int height);
int redraw_events(daviri_flame* frame);
// Adds a layer; its id.
std::int32_t add_layer(daviri_flame* frame, resource_entry* resource, float sort_key, const mh* chain = nullptr,
                       float cx = 0, float cy = 0, float angle = 0, float resolution = 1);

}  // namespace frame_test
