// Radar matrices: the quadtree of one query thread over the base
// coordinates. A cell covers a square and the resolution band [reso,
// 2 reso]; its children cover its quarters at the band above; the tree
// grows upwards when a request falls outside it or below its resolution.
#include "viewer/radar/radar_matrix.h"
#include "viewer/radar/crd_ring.h"
#include "viewer/radar/query_thread.h"

#include "runtime/system/panic.h"
#include "runtime/system/report.h"

#include <algorithm>
#include <cmath>

namespace {

// Smallest width and height a root is made for, in base units: a point
// object or a degenerate view still gives a finite resolution.
constexpr double kMinimumSide = 1e-9;
// Each step up doubles the root; a float square reaches infinity long
// before this many.
constexpr int kMaxStepsUp = 400;

bool finite_rect(const float rect[4]) {
  return std::isfinite(rect[0]) && std::isfinite(rect[1]) && std::isfinite(rect[2]) && std::isfinite(rect[3]);
}

// Quarters are numbered 2 * (high x half) + (high y half), so quarter 0 holds the square's low
// corner and quarter 3 its high corner.
void square_of(const radar_matrix* m, float out[4]) {
  out[0] = m->quads[0][0];
  out[1] = m->quads[0][1];
  out[2] = m->quads[3][2];
  out[3] = m->quads[3][3];
}

// Touching edges count as meeting, so a point on the border between two quarters belongs to both.
bool meets(const float a[4], const float q[4]) { return a[0] <= q[2] && a[2] >= q[0] && a[1] <= q[3] && a[3] >= q[1]; }

// Takes the cell out of the ring and inserts it as if new, so that the ring's order follows use.
void touch(radar* r, radar_matrix* cell) {
  _delete_radar_mtx_ring(cell);
  _insert_radar_mtx_ring(r, cell);
}

// Takes the link out of its node's chain without freeing it. A link missing from that chain means
// the two chains disagree, which panics.
void unlink_from_node(mtx_link* link) {
  for (mtx_link** at = &link->node->mtx_links; *at != nullptr; at = &(*at)->next_in_node)
    if (*at == link) {
      *at = link->next_in_node;
      return;
    }
  er_panic("_free_node_from_matrix");
}

void unlink_from_matrix(mtx_link* link) {
  for (mtx_link** at = &link->matrix->mtx_links; *at != nullptr; at = &(*at)->next_in_matrix)
    if (*at == link) {
      *at = link->next_in_matrix;
      return;
    }
  er_panic("_delete_node_from_crd");
}

}  // namespace

// The cell is in the ring and counted at once, but its resolution, quarters and parent are still
// for the caller to fill in.
radar_matrix* _new_radar_matrix(radar* r, radar_qt* entry) {
  auto* m = new radar_matrix;
  m->owner = entry;
  _insert_radar_mtx_ring(r, m);
  ++r->mtx_count;
  return m;
}

// The rectangle is centred in quarter 0, not in the root. For 0,0 to 100,100, reso is about 3.54,
// the quarter side a is 500, quarter 0 runs from -200 to 300 and the root from -200 to 800 on both
// axes. A long thin rectangle may stick out of this root; including_matrix then grows it.
radar_matrix* _init_radar_matrix(radar* r, radar_qt* entry, const float rect[4]) {
  if (!finite_rect(rect)) {
    log_printf(LOG_WARNING, LOG_QZ, nullptr, "_init_radar_matrix: rectangle not finite, refused\n");
    return nullptr;
  }
  // An inverted or zero side becomes kMinimumSide, which keeps the divisions below finite.
  const double w = std::max(static_cast<double>(rect[2]) - rect[0], kMinimumSide);
  const double h = std::max(static_cast<double>(rect[3]) - rect[1], kMinimumSide);
  radar_matrix* m = _new_radar_matrix(r, entry);
  m->reso = static_cast<float>(0.70710678118 * ((500.0 / w + 500.0 / h) * 0.5));
  // The top of the band is the value of a cell with nothing loaded; _empty_radar_matrix returns to
  // it.
  m->loaded = 2 * m->reso;
  const double mx = (static_cast<double>(rect[0]) + rect[2]) / 2, my = (static_cast<double>(rect[1]) + rect[3]) / 2;
  double a = 10 * w * h / (w + h);
  // Quarters must stay apart in float coordinates far from the origin.
  a = std::max(a, std::max(std::fabs(mx), std::fabs(my)) * 1e-6);
  const double ox = mx - a / 2, oy = my - a / 2;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      float* q = m->quads[i * 2 + j];
      q[0] = static_cast<float>(ox + a * i);
      q[1] = static_cast<float>(oy + a * j);
      q[2] = static_cast<float>(ox + a * (i + 1));
      q[3] = static_cast<float>(oy + a * (j + 1));
    }
  // Replaces the root pointer without freeing a former tree, so the entry must have none.
  entry->matrix = m;
  return m;
}

void set_mx_rect(radar_matrix* m, float x0, float y0, float cx, float cy, float x1, float y1) {
  const float q[4][4] = {{x0, y0, cx, cy}, {x0, cy, cx, y1}, {cx, y0, x1, cy}, {cx, cy, x1, y1}};
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 4; ++c) m->quads[k][c] = q[k][c];
}

// Makes the cell for one quarter of a parent at twice its resolution: a parent band of 3 to 6
// gives a child band of 6 to 12. Linking it to the parent is left to the caller.
radar_matrix* _new_radar_matrix2(radar* r, radar_qt* entry, float parent_reso, const float quad[4]) {
  radar_matrix* m = _new_radar_matrix(r, entry);
  m->reso = 2 * parent_reso;
  m->loaded = 2 * m->reso;
  set_mx_rect(m, quad[0], quad[1], (quad[0] + quad[2]) / 2, (quad[1] + quad[3]) / 2, quad[2], quad[3]);
  return m;
}

// Puts a root of twice the side and half the resolution above the present one. dx or dy of 1
// extends the square towards lower coordinates, 0 towards higher. From a square of 0 to 100, dx 1
// and dy 0 give x from -100 to 100 and y from 0 to 200, with the old root as child 2. The slot
// must match the quarter the old square fills.
void stepup_radar_matrix(radar* r, radar_qt* entry, int dx, int dy) {
  radar_matrix* old = entry->matrix;
  float s[4];
  square_of(old, s);
  const float ax = s[0], ay = s[1], bx = s[2], by = s[3];
  radar_matrix* m = _new_radar_matrix(r, entry);
  m->reso = old->reso * 0.5f;
  m->loaded = 2 * m->reso;
  if (dx == 0 && dy == 0)
    set_mx_rect(m, ax, ay, bx, by, 2 * bx - ax, 2 * by - ay);
  else if (dx == 1 && dy == 0)
    set_mx_rect(m, 2 * ax - bx, ay, ax, by, bx, 2 * by - ay);
  else if (dx == 0 && dy == 1)
    set_mx_rect(m, ax, 2 * ay - by, bx, ay, 2 * bx - ax, by);
  else
    set_mx_rect(m, 2 * ax - bx, 2 * ay - by, ax, ay, bx, by);
  m->children[dx * 2 + dy] = old;
  old->parent = m;
  entry->matrix = m;
}

// Doubles the root until it contains the rectangle, which needs an existing root. Overhang on the
// low side is dealt with first: a square of 0 to 100 and a rectangle starting at -50 give -100 to
// 100 on that axis. On failure the roots added so far remain in the tree.
int including_matrix(radar* r, radar_qt* entry, const float rect[4]) {
  for (int step = 0; step < kMaxStepsUp; ++step) {
    float s[4];
    square_of(entry->matrix, s);
    const int dx = s[0] > rect[0] ? 1 : 0, dy = s[1] > rect[1] ? 1 : 0;
    if (dx != 0 || dy != 0)
      stepup_radar_matrix(r, entry, dx, dy);
    else if (s[2] < rect[2] || s[3] < rect[3])
      stepup_radar_matrix(r, entry, 0, 0);
    else
      return 0;
  }
  log_printf(LOG_WARNING, LOG_QZ, nullptr, "including_matrix: the tree cannot grow over the rectangle\n");
  return -1;
}

// List items are recycled through a free list: look-ups make and drop
// many. Tasks switch only at defined points, none of them inside these.
namespace {
rml* spare_items = nullptr;
}

// A recycled item still carries its old values, so both fields are set on either path.
rml* _new_radar_matrix_list(radar_matrix* m) {
  rml* item = spare_items;
  if (item != nullptr)
    spare_items = item->next;
  else
    item = new rml;
  item->next = nullptr;
  item->matrix = m;
  return item;
}

// Puts the items back on the free list; the cells they point to are untouched. A null list is
// accepted.
void _free_radar_matrix_list(rml* list) {
  while (list != nullptr) {
    rml* next = list->next;
    list->next = spare_items;
    spare_items = list;
    list = next;
  }
}

// Joins the two lists in place, so q must not be freed separately afterwards. The walk covers the
// whole of p.
rml* append_rml(rml* p, rml* q) {
  if (p == nullptr) return q;
  rml* last = p;
  while (last->next != nullptr) last = last->next;
  last->next = q;
  return p;
}

int rml_length(const rml* list) {
  int n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

namespace {

// The descent with the list's head and tail: the result of each quarter
// goes in front of those gathered before it.
void descend(radar* r, radar_qt* entry, const float rect[4], radar_matrix* cell, int create, float x, rml** head,
             rml** tail) {
  // This cell's band reaches up to x. With a root reso of 1 and x of 5, the descent passes bands 1
  // to 2 and 2 to 4 and stops at the grandchildren, whose band is 4 to 8.
  if (x <= 2 * cell->reso) {
    *head = *tail = _new_radar_matrix_list(cell);
    return;
  }
  *head = *tail = nullptr;
  for (int k = 0; k < 4; ++k) {
    if (!meets(rect, cell->quads[k])) continue;
    radar_matrix* child = cell->children[k];
    if (child == nullptr) {
      // Without create, a branch that was never made simply adds no cells.
      if (create == 0) continue;
      child = _new_radar_matrix2(r, entry, cell->reso, cell->quads[k]);
      child->parent = cell;
      cell->children[k] = child;
    }
    rml *h, *t;
    descend(r, entry, rect, child, create, x, &h, &t);
    if (h == nullptr) continue;
    t->next = *head;
    // The first quarter with a result supplies the tail for good, since later results go in front.
    // Keeping it lets lists be joined without walking them.
    if (*tail == nullptr) *tail = t;
    *head = h;
  }
}

}  // namespace

rml* __get_radar_matrix(radar* r, radar_qt* entry, const float rect[4], radar_matrix* cell, int create, float x) {
  if (cell == nullptr) er_panic("__get_radar_matrix(2)");
  rml *head, *tail;
  descend(r, entry, rect, cell, create, x, &head, &tail);
  return head;
}

// Returns the cells whose band holds x and that the rectangle meets, as a list the caller gives
// back with _free_radar_matrix_list. create governs the cells below the root: the root itself is
// made and grown even when it is 0.
rml* _get_radar_matrix(radar* r, radar_qt* entry, const float rect[4], int create, float x) {
  // A negative x would keep the halving loop below running without end.
  if (std::isnan(x) || x <= 0) er_panic("_get_radar_matrix(1)");
  if (!std::isfinite(x) || !finite_rect(rect)) {
    log_printf(LOG_WARNING, LOG_QZ, nullptr, "_get_radar_matrix: rectangle or resolution not finite, refused\n");
    return nullptr;
  }
  if (entry->matrix == nullptr && _init_radar_matrix(r, entry, rect) == nullptr) return nullptr;
  if (including_matrix(r, entry, rect) != 0) return nullptr;
  // x lies below the root's band, so the root is raised until it fits and is itself the answer.
  // With reso 4 and x 1.5 it goes to 2, then 1.
  if (entry->matrix->reso > x) {
    while (entry->matrix->reso > x) stepup_radar_matrix(r, entry, 0, 0);
    return _new_radar_matrix_list(entry->matrix);
  }
  if (2 * entry->matrix->reso <= x) return __get_radar_matrix(r, entry, rect, entry->matrix, create, x);
  return _new_radar_matrix_list(entry->matrix);
}

// Gathers the cells of the threads flagged kQueryActive. A thread whose look-up is refused adds
// nothing and does not stop the others.
rml* _get_radar_matrix_all(radar* r, float x, const float rect[4], int create) {
  rml* result = nullptr;
  for (radar_qt* e = r->qt_list; e != nullptr; e = e->next)
    if ((e->thread->flags & kQueryActive) != 0) result = append_rml(result, _get_radar_matrix(r, e, rect, create, x));
  return result;
}

// Each link sits in two chains, the node's and the cell's, and there is at most one per pair, so
// filing again is harmless. The cell is moved in the ring even when the link already exists.
void _insert_radar_matrix(radar* r, radar_matrix* cell, radar_crd* node) {
  touch(r, cell);
  for (mtx_link* l = node->mtx_links; l != nullptr; l = l->next_in_node)
    if (l->matrix == cell) return;
  auto* link = new mtx_link{node->mtx_links, cell->mtx_links, node, cell};
  node->mtx_links = link;
  cell->mtx_links = link;
}

// ---- The fitting rule ----

void get_fitting_line(int* cut, float* lo, float* hi, float a, float b, float r, float wlo, float whi, float limit) {
  // A source whose length at resolution r is within 10 * limit is kept whole. With limit 100 and r
  // 2 the longest piece is 500, so a source of 0 to 2000 with a window of 800 to 1200 is cut to
  // 750 to 1250. cut is set but not cleared here, because both axes share it.
  if (r * (b - a) <= 10 * limit) {
    *lo = a;
    *hi = b;
    return;
  }
  *cut = 1;
  const float length = 10 * limit / r;
  // Where source and window overlap, the piece is centred on the window and pushed back inside the
  // source if it sticks out at an end. It is shorter than the source, so it fits.
  if (b > wlo && a < whi) {
    const float m = (wlo + whi) / 2, l2 = m - length / 2, h2 = m + length / 2;
    if (a <= l2 && h2 <= b) {
      *lo = l2;
      *hi = h2;
    } else if (a > l2) {
      *lo = a;
      *hi = a + length;
    } else {
      *lo = b - length;
      *hi = b;
    }
    return;
  }
  // The source lies outside the window, so the piece is taken from the source's own middle.
  const float m = (a + b) / 2;
  *lo = m - length / 2;
  *hi = m + length / 2;
}

void get_fitting_rect(float out[4], int* cut, const float source[4], float r, radar* rd, radar_qt* entry) {
  *cut = 0;
  // The frame's view is the radar's view rectangle in base coordinates.
  const float* view = rd->win_rect;
  const float vcx = (view[0] + view[2]) / 2, vcy = (view[1] + view[3]) / 2;
  float window[4];
  float wreso;
  // The window keeps the size of the root square but is centred on the view, so what is kept of a
  // long object follows the view.
  if (entry->matrix != nullptr) {
    float s[4];
    square_of(entry->matrix, s);
    const float hw = (s[2] - s[0]) / 2, hh = (s[3] - s[1]) / 2;
    window[0] = vcx - hw;
    window[1] = vcy - hh;
    window[2] = vcx + hw;
    window[3] = vcy + hh;
    wreso = entry->matrix->reso;
  } else {
    // Without a tree the window is five times the view on each axis: a view 200 wide gives 1000.
    const float hw = (view[2] - view[0]) * 2.5f, hh = (view[3] - view[1]) * 2.5f;
    window[0] = vcx - hw;
    window[1] = vcy - hh;
    window[2] = vcx + hw;
    window[3] = vcy + hh;
    wreso = rd->win_reso;
  }
  // Resolution times the mean side of the window, one limit for both axes.
  const float limit = wreso * ((window[2] - window[0]) + (window[3] - window[1])) * 0.5f;
  get_fitting_line(cut, &out[0], &out[2], source[0], source[2], r, window[0], window[2], limit);
  get_fitting_line(cut, &out[1], &out[3], source[1], source[3], r, window[1], window[3], limit);
  // A finite piece has to touch its source. One that is not finite is left for _file_radar_node to
  // refuse.
  if (finite_rect(out) && !meets(out, source)) er_panic("FITTING!!\n");
}

int _file_radar_node(radar* r, radar_qt* entry, radar_crd* node, const float bbox[4], float reso) {
  if (!finite_rect(bbox) || !std::isfinite(reso) || !(reso > 0)) {
    log_printf(LOG_WARNING, LOG_QZ, nullptr, "insert_radar_matrix: area or resolution not finite, refused\n");
    return -1;
  }
  float fitted[4];
  int cut = 0;
  get_fitting_rect(fitted, &cut, bbox, reso, r, entry);
  if (!finite_rect(fitted)) {
    log_printf(LOG_WARNING, LOG_QZ, nullptr, "insert_radar_matrix: the view gives no finite fitting, refused\n");
    return -1;
  }
  if (cut != 0) {
    log_printf(LOG_DEBUG, LOG_QZ, nullptr, "FITTING\n");
    // The flag lets _fitting_check find this node again when the view moves.
    node->flags |= kCrdClipped;
    float* f = entry->fit_rect;
    // A low edge above the high edge marks an empty fit_rect, which the first piece replaces;
    // later pieces widen it to a box around them all.
    if (f[0] > f[2]) {
      for (int k = 0; k < 4; ++k) f[k] = fitted[k];
    } else {
      f[0] = std::min(f[0], fitted[0]);
      f[1] = std::min(f[1], fitted[1]);
      f[2] = std::max(f[2], fitted[2]);
      f[3] = std::max(f[3], fitted[3]);
    }
  }
  rml* cells = _get_radar_matrix(r, entry, fitted, 1, reso);
  if (cells == nullptr) {
    log_printf(LOG_WARNING, LOG_QZ, nullptr, "insert_radar_matrix(1): no cell for the node, not filed\n");
    return -1;
  }
  for (rml* c = cells; c != nullptr; c = c->next) _insert_radar_matrix(r, c->matrix, node);
  _free_radar_matrix_list(cells);
  return 0;
}

// A node whose reso is zero, negative or not a number returns 0 with its box unchanged. Otherwise
// the box of its points is stored in the node, since _fitting_check files from it again. A nonzero
// lock makes this call take radar_lock; with 0 the caller already holds it.
int insert_radar_matrix(radar* r, std::int32_t qt_id, radar_crd* node, int lock) {
  if (!(node->reso > 0)) return 0;
  const qz_point* points = crd_points_of(r, node);
  node->bbox[0] = node->bbox[1] = 0;
  node->bbox[2] = node->bbox[3] = -1;
  for (int k = 0; k < kCrdPoints; ++k) {
    if (k == 0) {
      node->bbox[0] = node->bbox[2] = points[k].x;
      node->bbox[1] = node->bbox[3] = points[k].y;
      continue;
    }
    node->bbox[0] = std::min(node->bbox[0], points[k].x);
    node->bbox[1] = std::min(node->bbox[1], points[k].y);
    node->bbox[2] = std::max(node->bbox[2], points[k].x);
    node->bbox[3] = std::max(node->bbox[3], points[k].y);
  }
  if (lock != 0) i_lock_task(radar_lock);
  radar_qt* entry = _search_q_thread(r, qt_id);
  const int result = entry == nullptr ? -1 : _file_radar_node(r, entry, node, node->bbox, node->reso);
  if (lock != 0) i_unlock_task(radar_lock, "insert_radar_matrix");
  return result;
}

// Clipped nodes were filed for part of their area, so once the view leaves fit_rect they are filed
// again from their full box. fit_rect is emptied first and built up anew by that filing. The new
// pieces are centred on the radar's win_rect, not on the view argument, so win_rect must be up to
// date beforehand.
void _fitting_check(radar* r, radar_qt* entry, const float view[4]) {
  float* f = entry->fit_rect;
  if (f[0] > f[2]) return;
  if (view[0] >= f[0] && view[2] <= f[2] && view[1] >= f[1] && view[3] <= f[3]) return;
  f[0] = f[1] = 0;
  f[2] = f[3] = -1;
  radar_crd* sentinel = &r->crd_ring[0];
  // The walk starts after the sentinel crd_ring[0] and ends on reaching it. Nodes without links
  // were not filed and are passed over.
  for (radar_crd* n = sentinel->next; n != sentinel; n = n->next)
    if ((n->flags & kCrdClipped) != 0 && n->mtx_links != nullptr) _file_radar_node(r, entry, n, n->bbox, n->reso);
}

void _fitting_check_all(radar* r, const float view[4]) {
  for (radar_qt* e = r->qt_list; e != nullptr; e = e->next) _fitting_check(r, e, view);
}

// Gives 0 when no thread has a tree, a value callers must not take for a resolution.
float _get_qt_min_reso(radar* r) {
  float least = 0;
  bool any = false;
  for (radar_qt* e = r->qt_list; e != nullptr; e = e->next)
    if (e->matrix != nullptr && (!any || e->matrix->reso < least)) {
      least = e->matrix->reso;
      any = true;
    }
  return least;
}

// ---- Unlinking and freeing ----

void _free_node_from_matrix(radar_matrix* cell) {
  // Each link leaves the cell's chain first, then its node's, and is then deleted. The nodes
  // themselves live on.
  while (cell->mtx_links != nullptr) {
    mtx_link* link = cell->mtx_links;
    cell->mtx_links = link->next_in_matrix;
    unlink_from_node(link);
    delete link;
  }
}

// Frees a whole subtree, children first. The parent's slot and, for a root, the owner's pointer
// are cleared, so it can be called on a cell at any level without leaving a pointer to it in the
// tree.
void _free_radar_matrix(radar* r, radar_matrix* cell) {
  for (radar_matrix*& child : cell->children)
    if (child != nullptr) {
      radar_matrix* c = child;
      _free_radar_matrix(r, c);
    }
  _free_node_from_matrix(cell);
  _delete_radar_mtx_ring(cell);
  --r->mtx_count;
  if (cell->parent != nullptr)
    for (radar_matrix*& sibling : cell->parent->children)
      if (sibling == cell) sibling = nullptr;
  if (cell->owner != nullptr && cell->owner->matrix == cell) cell->owner->matrix = nullptr;
  delete cell;
}

void _free_radar_matrix_all(radar* r) {
  for (radar_qt* e = r->qt_list; e != nullptr; e = e->next) {
    if (e->matrix != nullptr) _free_radar_matrix(r, e->matrix);
    e->matrix = nullptr;
    // 0 and -1 make fit_rect empty, so _fitting_check has nothing to do until a node is clipped
    // again.
    e->fit_rect[0] = e->fit_rect[1] = 0;
    e->fit_rect[2] = e->fit_rect[3] = -1;
  }
}

void free_radar_matrix_all(radar* r) {
  i_lock_task(radar_lock);
  _free_radar_matrix_all(r);
  i_unlock_task(radar_lock, "free_radar_matrix_all");
}

// Marks the subtree as not loaded but keeps its cells. A nonzero unlink also drops the filed
// nodes.
void _empty_radar_matrix(radar_matrix* cell, int unlink) {
  if (unlink != 0) _free_node_from_matrix(cell);
  cell->loaded = 2 * cell->reso;
  for (radar_matrix* child : cell->children)
    if (child != nullptr) _empty_radar_matrix(child, unlink);
}

void _empty_radar_matrix_in_query(radar* r, int unlink) {
  for (radar_qt* e = r->qt_list; e != nullptr; e = e->next)
    if (e->matrix != nullptr) _empty_radar_matrix(e->matrix, unlink);
}

// Raises loaded to at least value throughout the subtree and leaves higher values alone: with
// value 4, a cell at 3 becomes 4 and one at 6 stays.
void _delete_turning_loaded_reso(radar_matrix* cell, float value) {
  if (cell->loaded < value) cell->loaded = value;
  for (radar_matrix* child : cell->children)
    if (child != nullptr) _delete_turning_loaded_reso(child, value);
}

// Takes the node out of the cells it was filed in without freeing it. Each of those cells goes
// back to the loaded value of a fresh one, because its contents are no longer complete, and the
// cells below are raised to match.
void _delete_node_from_crd(radar_crd* node) {
  while (node->mtx_links != nullptr) {
    mtx_link* link = node->mtx_links;
    node->mtx_links = link->next_in_node;
    radar_matrix* cell = link->matrix;
    cell->loaded = 2 * cell->reso;
    _delete_turning_loaded_reso(cell, cell->loaded);
    unlink_from_matrix(link);
    delete link;
  }
}
