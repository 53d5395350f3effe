/*
 * Stands in for the map frame in widget tests and drives the widgets that talk to it. run() starts
 * the toolkit, installs answer() as the hook for switch requests and resets the shared frame, so
 * it has to surround whatever uses the other helpers. A widget from make_widget() then sends its
 * requests to answer(), which logs the printed form and replies from the settings in g_frame.
 * Tests change those settings through frame(), let the widget settle, and compare the log or
 * single pixels with what they expect.
 */
#include "tests/app/mapframe/flame_test_support.h"

#include "app/mapframe/flame/vobj_flame.h"
#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/image/vimage.h"
#include "toolkit/macro/vmacro.h"
#include "toolkit/views/align_view.h"
#include "runtime/url/url.h"
#include "viewer/resource/status/daviri_status.h"

#include <gtest/gtest.h>

namespace flame_test {

namespace {

// One frame serves the whole test program. run() assigns a fresh one before each body, so settings
// and recorded calls do not carry over, while references from frame() keep naming the same object.
TestFrame g_frame;

// The text is copied into the result before the stream is closed, and a stream without bytes gives
// an empty string.
std::string printed(qn_sexp* value) {
  stream* s = s_open_string_write(&utf8_cm);
  print_sexp(s, value, 0);
  const char* bytes = s_get_string(s);
  std::string out(bytes != nullptr ? bytes : "", bytes != nullptr ? s_get_string_length(s) : 0);
  s_close(s);
  return out;
}

// A null pointer gives an empty string, and a character of 128 or more becomes '?', so the result
// can be compared with plain literals.
std::string ascii(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text < 128 ? *text : '?');
  return out;
}

// Numbers come from the widget's own next_seq, so the frame wraps as the widget expects: after
// 0x7fffffff it hands out 1.
std::int32_t next_number() {
  g_frame.sequence = next_seq(g_frame.sequence);
  return g_frame.sequence;
}

// Fills a status record from g_frame and converts it to a list. The layer and point flags are set
// only when there are entries, so an empty vector gives a status without that list.
qn_sexp* status_list() {
  daviri_status s;
  wf_init_status(&s);
  s.flags = kStatusWidth | kStatusHeight | kStatusResolution | kStatusBaseLayer | kStatusProjection | kStatusPpRadius;
  s.width = g_frame.width;
  s.height = g_frame.height;
  s.resolution = g_frame.resolution;
  s.base_layer = g_frame.base_layer;
  s.projection = g_frame.projection;
  s.pp_radius = g_frame.pp_radius;
  std::vector<std::vector<l_char>> urls;
  // Sized at once, because the records link to each other by address and growing the vector would
  // break the links.
  std::vector<daviri_layer_status> layers(g_frame.layers.size());
  for (std::size_t i = 0; i < g_frame.layers.size(); ++i) {
    urls.emplace_back(g_frame.layers[i].url.begin(), g_frame.layers[i].url.end());
    urls.back().push_back(0);
  }
  // A second loop, so that each text is complete with its closing zero before its address is
  // taken. The last record's link is null.
  for (std::size_t i = 0; i < layers.size(); ++i) {
    layers[i] = {i + 1 < layers.size() ? &layers[i + 1] : nullptr, g_frame.layers[i].id, urls[i].data(),
                 urls[i].data(), nullptr, g_frame.layers[i].flags};
  }
  if (!layers.empty()) {
    s.flags |= kStatusLayers;
    s.layers = layers.data();
  }
  std::vector<status_indicate> points(g_frame.points.size());
  std::vector<std::vector<l_char>> units;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const TestFrame::Point& p = g_frame.points[i];
    std::vector<l_char> url(p.url.begin(), p.url.end());
    url.push_back(0);
    units.emplace_back(p.unit.begin(), p.unit.end());
    units.back().push_back(0);
    // The position is the last point asked about times the entry's scales: point (20, 8) with
    // scales 0.5 and 0.25 gives (10, 2).
    points[i] = status_indicate{i + 1 < points.size() ? &points[i + 1] : nullptr, {}, nullptr, 1, 1,
                                {g_frame.point_x * p.scale_x, g_frame.point_y * p.scale_y}, nullptr};
    get_url2(&points[i].url, url.data());
  }
  // The unit texts are linked only now, when the list of units has stopped growing.
  for (std::size_t i = 0; i < points.size(); ++i) points[i].unit = units[i].data();
  if (!points.empty()) {
    s.flags |= kStatusIndicate;
    s.indicate = points.data();
  }
  qn_sexp* out = qvstatus2list(&s);
  s.layers = nullptr;  // the records above are the test's own
  s.indicate = nullptr;
  // The addresses filled in by get_url2 are released here, after the list has been built from
  // them.
  for (status_indicate& p : points) free_url(&p.url);
  return out;
}

// The rectangle excludes x1 and y1, and cells run row by row: (10, 20) to (12, 21) is two cells.
// Red and green are the low bytes of x and y, so colours repeat after 256 cells and x = 300 looks
// like x = 44.
qn_sexp* plane_list(int x0, int y0, int x1, int y1) {
  std::vector<std::uint32_t> cells;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      cells.push_back(rgb_cell(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0x40));
  // short_cells takes cells off the end while the stated rectangle stays as asked. Asking for more
  // than there are leaves no cells rather than a negative count.
  std::size_t keep = cells.size() > std::size_t(g_frame.short_cells) ? cells.size() - g_frame.short_cells : 0;
  return List(get_integer(next_number(), nullptr),
              List(get_integer(x0, nullptr), get_integer(y0, nullptr), get_integer(x1, nullptr),
                   get_integer(y1, nullptr), kListEnd),
              n_get_string("raw"), get_raw(cells.data(), static_cast<std::int32_t>(keep * 4)), kListEnd);
}

// Index 0 is the head, so arguments start at 1. Anything but an integer counts as 0.
std::int64_t int_at(qn_sexp* form, int i) {
  qn_sexp* v = item(form, i);
  return get_type(v) == SEXP_INTEGER ? as_integer(v)->value : 0;
}

// Answers one request, whose form is the first element of the list. The form is logged before the
// head is looked at, so requests that get a null answer, such as qv-flame-close, can be counted
// too.
qn_sexp* answer(flame_switch*, const l_char* method, qn_sexp* forms) {
  qn_sexp* form = car(forms);
  std::string head = ascii(method);
  g_frame.calls.push_back(printed(form));
  if (head == "qv-flame-open") return get_integer(1, nullptr);
  if (head == "qv-flame-status") return status_list();
  if (head == "qv-flame-redraw") {
    // Runs before the plane is built, so a callback that waits here keeps the redraw unanswered
    // for that long.
    if (g_frame.on_redraw) g_frame.on_redraw();
    if (!g_frame.planes) return List(get_integer(0, nullptr), kListEnd);
    return plane_list(static_cast<int>(int_at(form, 1)), static_cast<int>(int_at(form, 2)),
                      static_cast<int>(int_at(form, 3)), static_cast<int>(int_at(form, 4)));
  }
  if (head == "qv-flame-click") {
    qn_sexp* status = g_frame.click_status.empty() ? status_list() : nullptr;
    if (!g_frame.click_status.empty()) {
      stream* s = s_open_string_read(g_frame.click_status.data(), &utf8_cm,
                                     static_cast<std::int32_t>(g_frame.click_status.size()), 1);
      // The reader returns a list of the forms in the text; the first one is the status.
      status = car(n_init_parse(s, "flame_test.qn", nullptr));
    }
    return List(get_integer(0, nullptr), status, nullptr, kListEnd);
  }
  if (head == "qv-flame-set-status") {
    // A size change keeps the frame's size in step, as a frame does.
    qn_sexp* quoted = item(form, 1);
    // The argument arrives quoted: item 1 of the form is the quotation and item 1 of that is the
    // status list. The size is taken over only when the list converts without error.
    daviri_status s;
    wf_init_status(&s);
    if (list2qvstatus(item(quoted, 1), &s) == 0) {
      if (s.flags & kStatusWidth) g_frame.width = s.width;
      if (s.flags & kStatusHeight) g_frame.height = s.height;
    }
    wf_free_status(&s);
    return get_integer(next_number(), nullptr);
  }
  // These operations answer just a sequence number. The picture that belongs to it comes with a
  // later redraw.
  if (head == "qv-flame-move" || head == "qv-flame-zoom" || head == "qv-flame-rotate" ||
      head == "qv-flame-purge-select")
    return get_integer(next_number(), nullptr);
  if (head == "qv-flame-radar-warp") return get_integer(0, nullptr);
  if (head == "qv-flame-point-status") {
    // The point is stored first because status_list() scales its entries from it.
    g_frame.point_x = static_cast<int>(int_at(form, 1));
    g_frame.point_y = static_cast<int>(int_at(form, 2));
    return status_list();
  }
  return nullptr;
}

}  // namespace

namespace {
// A printed form's head name (its attributes dropped).
std::string head_of(const std::string& form) {
  // A head with attributes prints as "([head ...] args)" and a bare one as "(head args)", so the
  // name starts at index 2 or 1.
  std::size_t at = form.rfind("([", 0) == 0 ? 2 : 1;
  std::size_t end = form.find_first_of(" )]", at);
  return form.substr(at, end - at);
}
// The form with its head's attributes dropped: "(qv-flame-move 1 2 3 4)".
std::string plain(const std::string& form) {
  if (form.rfind("([", 0) != 0) return form;
  // Everything up to the first ']' is replaced by the bare head, and the arguments follow with
  // their leading space.
  std::size_t close = form.find(']');
  return "(" + head_of(form) + form.substr(close + 1);
}
}  // namespace

// Heads are compared whole, so qv-flame-set-status does not count as qv-flame-status.
int TestFrame::count(const std::string& head) const {
  int n = 0;
  for (const std::string& c : calls)
    if (head_of(c) == head) ++n;
  return n;
}

std::vector<std::string> TestFrame::operations() const {
  std::vector<std::string> out;
  for (const std::string& c : calls)
    for (const char* head : {"qv-flame-move", "qv-flame-zoom", "qv-flame-rotate", "qv-flame-click"})
      if (head_of(c) == head) out.push_back(plain(c));
  return out;
}

// Must use the same colour rule as plane_list(), including the constant 0x40, or picture
// comparisons fail everywhere.
std::uint32_t frame_word(int x, int y) {
  return plane_cell_word(rgb_cell(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0x40));
}

// The hook and the fresh frame are in place before the body can make a widget, so its first
// request already reaches answer(). Tests assert the result.
bool run(const std::function<void()>& body) {
  return toolkit_qt_test::run([&] {
    init_VMacro();
    init_vobj_function();
    init_flame_creators();
    set_switch_request_hook(&answer);
    g_frame = TestFrame{};
    GcScope scope("flame test");
    body();
  });
}

TestFrame& frame() { return g_frame; }

VqzFlameStandard* make_widget(bool attached, std::uint32_t create_flags, VObject** window_out) {
  VWindow* window = toolkit_qt_test::new_window();
  if (window_out != nullptr) *window_out = window;
  VqzFlameStatus settings;
  VqzFlameCreate record{&settings, create_flags};
  auto* widget = static_cast<VqzFlameStandard*>(
      toolkit_qt_test::create(&VqzFlameStandard::internal_new, VT_QZ_FLAME, window, &record));
  // An unattached widget is returned idle, with no switch mode set and no redraw waited for.
  if (widget == nullptr || !attached) return widget;
  VqzFlameSwitchStatus sw;
  sw.mode = kSwitchRemote;
  sw.agent_url = ll_copy_str(to_l_string(std_cm, "qnp://127.0.0.1:9/"));
  widget->set_switch_status(&sw, kSwitchMode | kSwitchAgentUrl);
  free_VqzFlameSwitchStatus(&sw);
  // Waits for the first picture, so that tests start from a drawn widget and can clear the call
  // log.
  settle_redraws(widget);
  return widget;
}

// Idle means no redraw request, no sequence number being applied (the sequence is negative
// meanwhile) and no exclusive step. A second look after a further pause catches a request that
// follows at once. After 300 rounds it gives up without reporting, so a stuck widget shows only in
// the caller's checks.
void settle_redraws(VqzFlameStandard* widget) {
  flame_work* w = widget->work();
  for (int i = 0; i < 300; ++i) {
    toolkit_qt_test::settle(10);
    if (w->redraw_request == 0 && w->sequence >= 0 && w->exclusive == 0) {
      toolkit_qt_test::settle(20);
      if (w->redraw_request == 0 && w->sequence >= 0) return;
    }
  }
}

// Takes a reference to the image and gives it back, and reads between draw start and end. Rows are
// row_length apart, which need not be the width. The point must lie inside the picture, as nothing
// checks it.
std::uint32_t picture_word(VqzFlameStandard* widget, int x, int y) {
  VImage* image = widget->work()->area->get_image();
  v_image_draw_start(image, 0);
  std::uint32_t word = image->pixels[std::size_t(y) * image->row_length + x];
  v_image_draw_end(image);
  v_image_unref(image);
  return word;
}

// Calls the area's handler directly with button 1. Coordinates are narrowed to 16 bits, so they
// must fit that range.
void mouse(VqzFlameStandard* widget, int kind, int x, int y) {
  VMouseEvent e;
  e.kind = static_cast<std::uint8_t>(kind);
  e.x = static_cast<std::int16_t>(x);
  e.y = static_cast<std::int16_t>(y);
  e.button = 1;
  drag_image_handler(widget->work()->area, widget->work(), &e);
}

}  // namespace flame_test
