/*
 * Runs frames without real resources or a real clock, by putting test operations into the
 * coordinate row of the resource table. A draw request goes to test_draw, which calls the hook a
 * test has set and then colours the points with the painter registered for that resource. The
 * check operation answers from the same painter map, so registering a painter is also what makes a
 * resource report raster content. Painters, hooks and counters live for the whole binary, so
 * start() has to come first and a test clears the hooks it sets.
 */
#include "tests/viewer/frame/frame_test_support.h"

#include "tests/support/runtime_harness.h"
#include "tests/viewer/resource/registry/registry_fixture.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/resource/registry/registry.h"
#include "runtime/scheduler/lthread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace frame_test {

// Read by the clock function that start() installs. Virtual time in the harness does not advance
// it, so a test that needs a deadline to pass changes it by hand.
std::uint32_t now = 1000;

namespace {

// The map is built on first use and keyed by the entry's address. The Coordinate destructor erases
// its key, so a later resource at the same address does not inherit a painter.
std::map<resource_entry*, paint_fn>& painters() {
  static std::map<resource_entry*, paint_fn> map;
  return map;
}
std::function<void(draw_request*)>& hook() {
  static std::function<void(draw_request*)> h;
  return h;
}
int g_draw_calls = 0;
int g_area_calls = 0;
std::function<void(draw_request*)>& area_hook() {
  static std::function<void(draw_request*)> h;
  return h;
}
std::map<daviri_flame*, int>& redraws() {
  static std::map<daviri_flame*, int> map;
  return map;
}

// The hook runs before the painter is looked up, so a painter it sets or clears takes effect in
// the same request. A request without colours still counts as a draw call.
int test_draw(frame_context*, resource_entry* entry, draw_request* request, const resource_ops*) {
  // A request without points is the whole-view pass for on-map pictures.
  if (request->points == nullptr) {
    ++g_area_calls;
    if (area_hook()) area_hook()(request);
    return 0;
  }
  ++g_draw_calls;
  if (hook()) hook()(request);
  auto found = painters().find(entry);
  if (found == painters().end() || request->colours == nullptr) return 0;
  bool put = false;
  for (int i = 0; i < request->count; ++i) {
    // Written as a negated comparison so that a NaN weight is skipped together with the negative
    // ones.
    if (!(request->weights[i] >= 0.0f)) continue;
    request->colours[i] = found->second(request->points[i]);
    put = true;
  }
  // The flag is raised only if at least one point got a colour; a request whose points were all
  // skipped leaves content as it was.
  if (put) request->content |= kDrawPutSomething;
  return 0;
}

std::function<void(browse_record*)>& browse_hook() {
  static std::function<void(browse_record*)> h;
  return h;
}
int g_browse_calls = 0;

int test_browse(resource_entry*, void* argument, const resource_ops*) {
  ++g_browse_calls;
  if (browse_hook()) browse_hook()(static_cast<browse_record*>(argument));
  return 0;
}

std::map<resource_entry*, std::uint32_t>& vector_contents() {
  static std::map<resource_entry*, std::uint32_t> contents;
  return contents;
}

// Adds to the counters instead of setting them, so whatever they already hold is kept.
int test_check(resource_entry* entry, check_counters* counters, const resource_ops*) {
  if (painters().count(entry) != 0) counters->count[kResourceLuster] += 1;
  auto found = vector_contents().find(entry);
  if (found != vector_contents().end()) counters->content[kResourceVector] |= found->second;
  return 0;
}

// The frame's callback, installed by open_frame. Events of a kind other than 1 are ignored.
void count_redraw(daviri_flame* frame, int kind, void*, std::intptr_t) {
  if (kind == 1) ++redraws()[frame];
}

}  // namespace

void start() {
  // Set before the work begins, so a failed start is not tried again by the next test.
  static bool started = false;
  if (started) return;
  started = true;
  registry_test::start();
  set_frame_clock([] { return now; });
  frame_extension_loader = nullptr;
  frame_qv_event = nullptr;
  ASSERT_TRUE(in_task([] {
    init_win_flame();
    // The operations go in after init_win_flame and inside a task, before any test opens a frame.
    resource_table[kResourceCoordinate].draw = &test_draw;
    resource_table[kResourceCoordinate].check = &test_check;
    resource_table[kResourceCoordinate].browse = &test_browse;
    init_load_structure();
  }));
}

bool in_task(const std::function<void()>& body) { return keldar_test::RuntimeHarness::get().run_task(body, 3); }

// Asks for three passes in a row with no ready task, because a pass may itself make one ready;
// that sets the count back to 0. The limit of 10000 passes ends the wait when tasks never come to
// rest.
void settle() {
  auto& harness = keldar_test::RuntimeHarness::get();
  int quiet = 0;
  for (int i = 0; i < 10000 && quiet < 3; ++i) {
    harness.loop().pass();
    quiet = LThread::ReadyCount() == 0 ? quiet + 1 : 0;
  }
}

void run_for_seconds(double seconds) { keldar_test::RuntimeHarness::get().run_for(keldar_test::seconds(seconds)); }

Coordinate::Coordinate(const char* url, std::uint32_t geometry, const char* unit) : entry_(new resource_entry) {
  std::vector<l_char> codes;
  for (const char* p = url; *p != 0; ++p) codes.push_back(static_cast<unsigned char>(*p));
  codes.push_back(0);
  init_resource_entry(entry_.get(), kResourceCoordinate, codes.data());
  entry_->coordinate.geometry = geometry;
  for (const char* p = unit; *p != 0; ++p) unit_.push_back(static_cast<unsigned char>(*p));
  unit_.push_back(0);
  // The entry points into unit_, so the vector must not change or go away while the entry is in
  // use.
  entry_->unit.unit = unit_.data();
}

Coordinate::~Coordinate() {
  painters().erase(entry_.get());
  // The unit string belongs to unit_, so the entry gives up its pointer before it is released. The
  // entry's own memory goes afterwards with the unique_ptr.
  entry_->unit.unit = nullptr;
  free_resource_entry(entry_.get());
}

void set_painter(resource_entry* resource, paint_fn painter) { painters()[resource] = std::move(painter); }
void set_draw_hook(std::function<void(draw_request*)> h) { hook() = std::move(h); }
int draw_calls() { return g_draw_calls; }
void set_area_hook(std::function<void(draw_request*)> h) { area_hook() = std::move(h); }
int area_draw_calls() { return g_area_calls; }
void clear_painter(resource_entry* resource) { painters().erase(resource); }
void set_vector_content(resource_entry* resource, std::uint32_t flags) {
  if (flags == 0)
    vector_contents().erase(resource);
  else
    vector_contents()[resource] = flags;
}
void set_browse_hook(std::function<void(browse_record*)> h) { browse_hook() = std::move(h); }
int browse_calls() { return g_browse_calls; }

// Sends size, callback and option in one request. It must run inside a task, and the result of the
// request is not looked at, so a test passes a size within the limits.
daviri_flame* open_frame(int width, int height) {
  daviri_flame* frame = wf_open();
  frame_status record;
  wf_init_status(&record);
  record.s.flags = kStatusWidth | kStatusHeight | kStatusCallback | kStatusOption;
  record.s.width = width;
  record.s.height = height;
  record.callback = &count_redraw;
  record.option = 1;
  wf_set_status(frame, &record);
  return frame;
}

// A frame that has had no redraw event yet gives 0, since the lookup creates its counter.
int redraw_events(daviri_flame* frame) { return redraws()[frame]; }

std::int32_t add_layer(daviri_flame* frame, resource_entry* resource, float sort_key, const mh* chain, float cx,
                       float cy, float angle, float resolution) {
  std::int32_t id = 0;
  new_win_flame(&id, frame, sort_key, resource, chain, cx, cy, angle, resolution);
  return id;
}

}  // namespace frame_test
