// Input-to-screen latency of a drag: real pointer input by XTest, the
// screen change seen by XDamage. The tool finds two top-level windows by
// name, presses the first button in the middle of an area of each, and
// times every pointer motion from the XTest request to the first damage
// notice that touches the area. The two windows take turns by blocks of
// moves (A B, B A, ...), each block one press, its moves and the release.
//
//   flame_latency_tool MOVES BLOCK NAME X Y W H NAME X Y W H
//
// X Y W H: the watched area inside the window. It prints each side's
// median and range in milliseconds and the moves that drew nothing within
// a second, as "side NAME: median M ms (LOW to HIGH), P90 N ms, K moves,
// J missed".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct side {
  std::string name;
  int x = 0, y = 0, w = 0, h = 0;  // the area inside the window
  Window window = 0;
  int root_x = 0, root_y = 0;  // the window's corner on the screen
  Damage damage = 0;
  std::vector<double> times;
  int missed = 0;
};

Display* dpy = nullptr;
int damage_event = 0;

// The window's title as its client set it: _NET_WM_NAME (UTF-8) or else
// WM_NAME's bytes, whatever their encoding.
std::string title_of(Window w) {
  static const Atom net_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  for (Atom property : {net_name, static_cast<Atom>(XA_WM_NAME)}) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, property, 0, 256, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
      std::string text(reinterpret_cast<char*>(data), format == 8 ? count : 0);
      XFree(data);
      if (!text.empty()) return text;
    }
  }
  return {};
}

Window find_named(Window parent, const std::string& name) {
  Window root_return, parent_return, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    if (title_of(children[i]) == name) found = children[i];
    if (found == 0) found = find_named(children[i], name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Whether a damage notice touches the side's area.
bool touches(const side& s, const XDamageNotifyEvent& e) {
  if (e.drawable != s.window) return false;
  const int x0 = e.area.x, y0 = e.area.y, x1 = x0 + e.area.width, y1 = y0 + e.area.height;
  return x1 > s.x && x0 < s.x + s.w && y1 > s.y && y0 < s.y + s.h;
}

// Waits up to timeout_ms for a damage notice touching the side's area;
// the time it was read, or a negative number.
double wait_damage(const side& s, double timeout_ms) {
  const double end = now_ms() + timeout_ms;
  for (;;) {
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == damage_event + XDamageNotify && touches(s, *reinterpret_cast<XDamageNotifyEvent*>(&e)))
        return now_ms();
    }
    const double left = end - now_ms();
    if (left <= 0) return -1;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left) + 1);
  }
}

// Until the side's area has had no damage for quiet_ms (at most limit_ms):
// the rest of one paint, or a redraw after a release.
void settle(const side& s, double quiet_ms, double limit_ms) {
  const double end = now_ms() + limit_ms;
  while (now_ms() < end && wait_damage(s, quiet_ms) >= 0) {
  }
}

void motion(const side& s, int dx, int dy) {
  XTestFakeMotionEvent(dpy, -1, s.root_x + s.x + s.w / 2 + dx, s.root_y + s.y + s.h / 2 + dy, CurrentTime);
  XFlush(dpy);
}

// The offsets of a block's moves: out to 25 pixels and back, never 0 and
// never twice the same in a row, so that each move changes the picture.
int offset(int k) {
  const int m = k % 48;
  return 1 + (m <= 24 ? m : 48 - m);
}

void run_block(side& s, int moves, int direction) {
  motion(s, 0, 0);
  settle(s, 100, 2000);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XFlush(dpy);
  settle(s, 50, 1000);
  for (int k = 0; k < moves; ++k) {
    while (XPending(dpy) > 0) {  // nothing left over from the last paint
      XEvent e;
      XNextEvent(dpy, &e);
    }
    const int d = direction * offset(k);
    const double sent = now_ms();
    motion(s, d, d / 2);
    const double seen = wait_damage(s, 1000);
    if (seen < 0) {
      ++s.missed;
      continue;
    }
    s.times.push_back(seen - sent);
    settle(s, 8, 200);
  }
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XFlush(dpy);
  // The committed move redraws the frame: wait until it is drawn.
  settle(s, 1000, 20000);
}

void report(const side& s) {
  std::vector<double> t = s.times;
  std::sort(t.begin(), t.end());
  if (t.empty()) {
    std::printf("side %s: no move drew anything, %d missed\n", s.name.c_str(), s.missed);
    return;
  }
  std::printf("side %s: median %.2f ms (%.2f to %.2f), P90 %.2f ms, %zu moves, %d missed\n", s.name.c_str(),
              t[t.size() / 2], t.front(), t.back(), t[t.size() * 9 / 10], t.size(), s.missed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 13) {
    std::fprintf(stderr, "usage: flame_latency_tool MOVES BLOCK NAME X Y W H NAME X Y W H\n");
    return 2;
  }
  const int moves = std::atoi(argv[1]), block = std::atoi(argv[2]);
  if (moves <= 0 || block <= 0) {
    std::fprintf(stderr, "flame_latency_tool: MOVES and BLOCK must be positive\n");
    return 2;
  }
  dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "flame_latency_tool: no X display\n");
    return 1;
  }
  int ev = 0, er = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &ev, &er, &major, &minor) || !XDamageQueryExtension(dpy, &damage_event, &er)) {
    std::fprintf(stderr, "flame_latency_tool: the X server lacks XTest or DAMAGE\n");
    return 1;
  }
  side sides[2];
  for (int i = 0; i < 2; ++i) {
    side& s = sides[i];
    char** a = argv + 3 + 5 * i;
    s.name = a[0];
    s.x = std::atoi(a[1]), s.y = std::atoi(a[2]), s.w = std::atoi(a[3]), s.h = std::atoi(a[4]);
    for (int tries = 0; tries < 100 && s.window == 0; ++tries) {
      s.window = find_named(DefaultRootWindow(dpy), s.name);
      if (s.window == 0) poll(nullptr, 0, 100);
    }
    if (s.window == 0) {
      std::fprintf(stderr, "flame_latency_tool: no window named \"%s\"\n", s.name.c_str());
      return 1;
    }
    Window child;
    XTranslateCoordinates(dpy, s.window, DefaultRootWindow(dpy), 0, 0, &s.root_x, &s.root_y, &child);
    s.damage = XDamageCreate(dpy, s.window, XDamageReportRawRectangles);
  }
  XSync(dpy, False);
  // Blocks alternate A B, B A, ...; each side's drags alternate direction
  // so that its view stays near where it began.
  int done[2] = {0, 0}, turn = 0;
  while (done[0] < moves || done[1] < moves) {
    const int first = turn % 2 == 0 ? 0 : 1;
    for (int j = 0; j < 2; ++j) {
      const int i = j == 0 ? first : 1 - first;
      const int n = std::min(block, moves - done[i]);
      if (n <= 0) continue;
      run_block(sides[i], n, turn % 2 == 0 ? 1 : -1);
      done[i] += n;
    }
    ++turn;
  }
  for (const side& s : sides) report(s);
  XCloseDisplay(dpy);
  return 0;
}
