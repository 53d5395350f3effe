// framedemo's gesture script.
#include "tools/framedemo/script.h"

#include "tools/framedemo/png_out.h"

#include "viewer/frame/frame.h"
#include "viewer/frame/gesture/click.h"
#include "viewer/frame/gesture/gestures.h"
#include "viewer/frame/indicate_list.h"
#include "viewer/frame/planes.h"
#include "viewer/frame/view_step.h"

#include "runtime/scheduler/lock.h"
#include "runtime/scheduler/task.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The top byte of the geometry word holds the kind. Clearing it through this mask keeps the low 24
// bits as they were.
constexpr std::uint32_t kKindMask = 0xff000000u;
constexpr std::uint32_t kKindPlane = 0x01000000u;

// Counts the words after the verb. "projection" is not in this table, so such a line that
// read_gesture_script has not already consumed fails here just as an unknown verb does.
bool arity(const std::string& verb, std::size_t count) {
  if (verb == "drag" || verb == "rotate") return count == 4;
  if (verb == "zoom") return count == 1;
  if (verb == "resize" || verb == "click" || verb == "click-at") return count == 2;
  if (verb == "goto") return count == 5;
  return false;
}

// Text that is not a number reads as 0. The index is not checked: it relies on arity having
// accepted the step's word count.
double number(const script_step& step, std::size_t i) { return std::strtod(step.words[i].c_str(), nullptr); }
// Clamps before the cast, because converting a double outside int's range is undefined. Infinities
// and NaN give 0, and fractions are cut towards zero, so "2.9" is 2.
int integer(const script_step& step, std::size_t i) {
  const double v = number(step, i);
  return std::isfinite(v) ? static_cast<int>(std::fmax(-1e9, std::fmin(1e9, v))) : 0;
}

// Copies the cells under the frame's lock together with the width and height they belong to, so
// that a caller can count or encode them at leisure after the lock is released.
std::vector<std::uint32_t> frame_cells(daviri_flame* f, int* w, int* h) {
  wf_lock(f);
  *w = f->width;
  *h = f->height;
  std::vector<std::uint32_t> cells(f->colours, f->colours + static_cast<std::size_t>(*w) * *h);
  wf_unlock(f);
  return cells;
}

struct view {
  float cx, cy, angle, resolution;
  int kind;
};

// Takes the five values under one lock, so that they belong to the same view.
view view_of(daviri_flame* f) {
  wf_lock(f);
  const view v{f->cx, f->cy, f->angle, f->resolution, f->view.kind};
  wf_unlock(f);
  return v;
}

// Twenty cells spread over the middle of the frame with their base
// coordinates through the view step.
void print_cells(daviri_flame* f) {
  wf_lock(f);
  const int w = f->width, h = f->height;
  std::printf("  globe radius %.9g cells\n", static_cast<double>(globe_radius(f)));
  for (int i = 0; i < 20; ++i) {
    // Five columns by four rows between 0.3 and 0.7 of each side. In a frame 1000 cells wide the
    // columns fall at 300, 400, 500, 600 and 700.
    qz_point p{static_cast<float>(w * (0.3 + 0.4 * (i % 5) / 4.0)), static_cast<float>(h * (0.3 + 0.4 * (i / 5) / 3.0))};
    // map_from_flame overwrites the point in place, so the cell is kept here for printing.
    const qz_point cell = p;
    float weight = 1;
    map_from_flame(&f->view, &p, &weight, 1);
    std::printf("  cell %.1f %.1f base %.9g %.9g weight %.3g\n", cell.x, cell.y, p.x, p.y, static_cast<double>(weight));
  }
  wf_unlock(f);
}

bool write(const std::string& path, const std::vector<std::uint32_t>& cells, int w, int h) {
  const bool ok = write_png(path, cells.data(), w, h);
  std::printf("  %s%s\n", path.c_str(), ok ? "" : " (not written)");
  return ok;
}

// Until the click is answered (event 3), or its requests are all served
// and no answer came (a click on nothing is not answered); 30 s at most.
void wait_click_answer(daviri_flame* f, const script_target& t, int before) {
  // Counts quiet seconds in a row. A busy second sets it back to 0, so the wait gives up only
  // after two successive looks find neither requests nor tasks.
  int idle = 0;
  for (int second = 0; second < 30 && t.click_answers() == before && idle < 2; ++second) {
    // Sleeps before taking the lock, so that the frame stays free for other tasks during the
    // second.
    sleep_sec(1);
    wf_lock(f);
    const bool busy = f->info_requests > 0 || f->info_tasks > 0;
    wf_unlock(f);
    idle = busy ? 0 : idle + 1;
  }
}

}  // namespace

bool script_clicks_at(const gesture_script& script) {
  for (const script_step& s : script.steps)
    if (s.verb == "click-at") return true;
  return false;
}

bool read_gesture_script(const std::string& path, gesture_script* script) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "framedemo: cannot read the script %s\n", path.c_str());
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Cuts the line at the first '#' wherever it stands, so a goto path cannot contain one.
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    script_step step;
    step.line = number;
    // Blank and comment lines give no step, yet the loop still counts them, so the number in a
    // message is the line's number in the file.
    if (!(words >> step.verb)) continue;
    for (std::string word; words >> word;) step.words.push_back(word);
    // A projection line is taken only ahead of the first step, and a later one there replaces an
    // earlier one. After a step, or with another word, it falls through to arity and is refused.
    if (step.verb == "projection" && step.words.size() == 1 && (step.words[0] == "plane" || step.words[0] == "globe") &&
        script->steps.empty()) {
      script->projection = step.words[0];
      continue;
    }
    if (!arity(step.verb, step.words.size())) {
      std::fprintf(stderr, "framedemo: %s:%d is not a step\n", path.c_str(), number);
      return false;
    }
    // Steps are appended as they are read, so when a later line fails the script still holds those
    // before it. Callers must go by the returned value.
    script->steps.push_back(step);
  }
  return true;
}

void prepare_script_base(const gesture_script& script, resource_entry* base) {
  // For example 0x02000005 becomes 0x01000005. With "globe" or no projection line the base keeps
  // the kind it has.
  if (script.projection == "plane") base->coordinate.geometry = (base->coordinate.geometry & ~kKindMask) | kKindPlane;
}

// Most steps share one path: make the gesture, copy the preview, wait for the layers, copy the
// redrawn frame. The two click verbs leave the loop body early with their own output. A picture
// that cannot be written sets the status to 1, but the remaining steps still run.
int run_gesture_script(const gesture_script& script, const script_target& t) {
  int status = 0;
  daviri_flame* f = t.frame;
  for (std::size_t i = 0; i < script.steps.size(); ++i) {
    const script_step& s = script.steps[i];
    char prefix[64];
    // Steps are numbered from 1 with at least two digits, so a third step that zooms writes
    // "/step-03-zoom-preview.png" and "/step-03-zoom-redraw.png" under the output directory.
    std::snprintf(prefix, sizeof prefix, "/step-%02zu-%s", i + 1, s.verb.c_str());
    std::int32_t seq = 0;
    if (s.verb == "drag") {
      seq = wf_move(f, integer(s, 0), integer(s, 1), integer(s, 2), integer(s, 3));
    } else if (s.verb == "zoom") {
      seq = wf_zoom(f, nullptr, static_cast<float>(number(s, 0)));
    } else if (s.verb == "rotate") {
      seq = wf_rotate(f, static_cast<float>(number(s, 0)), static_cast<float>(number(s, 1)),
                      static_cast<float>(number(s, 2)), static_cast<float>(number(s, 3)));
    } else if (s.verb == "resize") {
      frame_status record;
      wf_init_status(&record);
      record.s.flags = kStatusWidth | kStatusHeight;
      record.s.width = integer(s, 0);
      record.s.height = integer(s, 1);
      seq = wf_set_status(f, &record);
      // The demo's image follows only when the frame returned a positive sequence, and it does so
      // before the preview is copied and the wait begins.
      if (seq > 0) t.resized(record.s.width, record.s.height);
    } else if (s.verb == "goto") {
      const std::string url = t.server + s.words[0];
      // Widens byte by byte and adds the closing zero that the l_char text needs. This gesture
      // leaves seq at 0, which is what the step's line then prints.
      std::vector<l_char> text(url.begin(), url.end());
      text.push_back(0);
      wf_goto_point(f, text.data(), static_cast<float>(number(s, 1)), static_cast<float>(number(s, 2)),
                    static_cast<float>(number(s, 3)), static_cast<float>(number(s, 4)));
    } else if (s.verb == "click-at") {
      qz_point cell{static_cast<float>(number(s, 0)), static_cast<float>(number(s, 1))};
      float weight = 1;
      wf_lock(f);
      // Works in place: longitude and latitude go in, the frame's cell comes out, and a negative
      // weight says that the point is not in view.
      map_from_resource(&f->view, &cell, &weight, 1);
      wf_unlock(f);
      // Floor, not a plain cast: -0.5 has to become cell -1, where a cast would give 0 and move
      // the click onto the frame's edge.
      const int x = static_cast<int>(std::floor(cell.x)), y = static_cast<int>(std::floor(cell.y));
      std::printf("step %zu click-at %s %s: cell %d %d%s\n", i + 1, s.words[0].c_str(), s.words[1].c_str(), x, y,
                  weight < 0 ? " (not in view)" : "");
      std::fflush(stdout);
      if (weight < 0) continue;
      // Read before the click, so that an answer arriving while wf_click is still running counts
      // as new.
      const int before = t.click_answers ? t.click_answers() : 0;
      daviri_plane plane;
      wf_click(f, nullptr, &plane, x, y);
      wf_free_plane(&plane);
      if (t.click_answers) wait_click_answer(f, t, before);
      continue;
    } else if (s.verb == "click") {
      daviri_plane plane;
      seq = wf_click(f, nullptr, &plane, integer(s, 0), integer(s, 1));
      int w, h;
      std::vector<std::uint32_t> cells = frame_cells(f, &w, &h);
      int marked = 0;
      // The plane's x1 and y1 are exclusive, so the difference is its row length. With x0 10, x1
      // 15 and y0 20, frame cell (12, 21) is plane index 1 * 5 + 2 = 7.
      const int pw = plane.x1 - plane.x0;
      // The kind is tested in the loop's condition, so a plane of another kind marks no cells and
      // its pixels are not read.
      for (int y = plane.y0; plane.kind == 1 && y < plane.y1; ++y)
        for (int x = plane.x0; x < plane.x1; ++x) {
          const std::uint32_t c = plane.pixels[static_cast<std::size_t>(y - plane.y0) * pw + (x - plane.x0)];
          // Cells with this bit set are not part of the selection and keep the frame's own colour
          // in the picture.
          if ((c & kCellNone) != 0) continue;
          cells[static_cast<std::size_t>(y) * w + x] = c;
          ++marked;
        }
      int hits = 0;
      // The indicate list is walked under in_lock, which is let go before anything is printed or
      // written.
      i_lock_task(in_lock);
      for (indicate_entry* e = f->indicate_list; e != nullptr; e = e->next) hits += e->found != 0;
      i_unlock_task(in_lock, "framedemo");
      std::printf("step %zu click %d %d: sequence %d, plane kind %d (%d %d %d %d), %d cells marked, %d resources hit\n",
                  i + 1, integer(s, 0), integer(s, 1), seq, plane.kind, plane.x0, plane.y0, plane.x1, plane.y1, marked, hits);
      if (!write(t.out + prefix + "-selection.png", cells, w, h)) status = 1;
      wf_free_plane(&plane);
      continue;
    }
    // The cells have to be copied before wait_drawn, since afterwards the frame shows the redrawn
    // view.
    int w, h;
    const std::vector<std::uint32_t> preview = frame_cells(f, &w, &h);
    const view v = view_of(f);
    std::printf("step %zu %s (line %d): sequence %d, centre %.9g %.9g, angle %.9g, resolution %.9g\n", i + 1,
                s.verb.c_str(), s.line, seq, static_cast<double>(v.cx), static_cast<double>(v.cy),
                static_cast<double>(v.angle), static_cast<double>(v.resolution));
    if (v.kind == 2) {
      int white = 0;
      for (std::uint32_t c : preview) white += c == kCellWhite;
      std::printf("  preview cells white (off the old view or the globe): %d\n", white);
    }
    if (!write(t.out + prefix + "-preview.png", preview, w, h)) status = 1;
    t.wait_drawn();
    // Sets w and h again, so the second picture has the size the frame has now.
    const std::vector<std::uint32_t> redrawn = frame_cells(f, &w, &h);
    if (!write(t.out + prefix + "-redraw.png", redrawn, w, h)) status = 1;
    if (v.kind == 2) {
      int white = 0;
      for (std::uint32_t c : redrawn) white += c == kCellWhite;
      std::printf("  redrawn cells white: %d\n", white);
      print_cells(f);
    }
  }
  return status;
}
