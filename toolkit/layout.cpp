// The arithmetic of one-child frames, rows, columns, tables and split
// views, and the applying of a finished layout.
#include "toolkit/layout.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr std::uint32_t kChildMask = VSF_VISIBLE | VSF_ALIGN | VSF_PADDING | VSF_MIN_SIZE;

// What placing needs to know of one child. Its need counts the padding on both sides: a minimum
// width of 30 with padding 5 needs 40.
struct Child {
  VObject* object;
  bool visible;
  unsigned alignh, alignv;
  int ext_w, ext_h;  // min_size, 0 when not given
  int pad_w, pad_h;
  int need_w() const { return ext_w + 2 * pad_w; }
  int need_h() const { return ext_h + 2 * pad_h; }
};

std::int16_t s16(int v) { return static_cast<std::int16_t>(v); }

Child read_child(VObject* object) {
  VObjectStatus st;
  VExError e = object->get_status(&st, kChildMask);
  // A child whose status cannot be read counts as invisible. A negative minimum, such as the -1
  // for a side not given, becomes 0 so that it cannot shrink the sums.
  Child c{object, e.code == 0 && st.visible, st.alignh, st.alignv, std::max<int>(st.min_size.w, 0),
          std::max<int>(st.min_size.h, 0), st.padding.w, st.padding.h};
  return c;
}

// The common start: the container's status, its children replaced by their
// standing-in objects, avail = size, each child's placing values.
std::vector<Child> begin(VLayout& l, VObject* container, std::uint32_t mask) {
  // The layout may still hold a status from an earlier run, or from layout_in_frame's own first
  // reading, so that is released before the new one is read into it.
  free_vobject_status(&l);
  container->get_status(&l, mask | VSF_CHILDREN | VSF_SIZE);
  l.children = convert_to_nmc_list(l.children);
  l.avail = {std::max<std::int16_t>(l.size.w, 0), std::max<std::int16_t>(l.size.h, 0)};
  // Dropping the old rectangles here means that a caller returning early leaves a count of 0 and
  // no places from an earlier run.
  delete[] l.rects;
  l.rects = nullptr;
  l.count = 0;
  l.laid_out.clear();
  std::vector<Child> kids;
  for (VObjectList* n = l.children; n != nullptr; n = n->next) kids.push_back(read_child(n->object));
  return kids;
}

// Stores the result: rects[i] is the place of laid_out[i], so both lists must have the same order
// and length. The old array must already be gone, which begin sees to.
void set_rects(VLayout& l, const std::vector<VRect16>& rects, const std::vector<VObject*>& objects) {
  l.count = static_cast<std::int32_t>(rects.size());
  l.rects = new VRect16[rects.size()];
  std::copy(rects.begin(), rects.end(), l.rects);
  l.laid_out = objects;
}

// Not calc_min: a container smaller than its need grows to it; the insets
// come off the room. calc_min: the insets join the need.
void grow_and_shrink(VLayout& l, bool calc_min) {
  if (calc_min) {
    // Only the need changes in this mode: a need of 100 with insets of 4 and 6 becomes 110, and
    // avail is left alone.
    l.need.w = s16(l.need.w + l.inset_lt.w + l.inset_rb.w);
    l.need.h = s16(l.need.h + l.inset_lt.h + l.inset_rb.h);
    return;
  }
  if (l.size.w < l.inset_lt.w + l.need.w + l.inset_rb.w) l.avail.w = l.need.w;
  if (l.size.h < l.inset_lt.h + l.need.h + l.inset_rb.h) l.avail.h = l.need.h;
  l.avail.w = s16(l.avail.w - l.inset_lt.w - l.inset_rb.w);
  l.avail.h = s16(l.avail.h - l.inset_lt.h - l.inset_rb.h);
}

}  // namespace

VLayout::~VLayout() {
  delete[] rects;
  free_vobject_status(this);
}

// Places one child along one axis and gives its two edges. With extent 100, spacing 0, padding 5
// and min 30: left gives 5 to 35, right 65 to 95, expand centres it at 35 to 65, and the remaining
// case fills 5 to 95. Expand needs neither spacing nor padding, as they are equal on both sides
// and cancel out.
void layout_calc_one(int extent, int spacing, int padding, unsigned align, int min, int& lo, int& hi) {
  int f = extent - spacing - padding;
  int g = spacing + padding;
  switch (align & 3) {
    case V_ALIGN_RIGHT:
      hi = f;
      lo = f - min;
      break;
    case V_ALIGN_EXPAND:
      lo = static_cast<std::int16_t>((extent - min) / 2);
      hi = lo + min;
      break;
    case V_ALIGN_LEFT:
      lo = g;
      hi = g + min;
      break;
    default:
      lo = g;
      hi = f;
      break;
  }
}

// Lays out the single child found at index. The status is read twice: once here to find that
// child, then again in begin, which prepares the layout for the result.
void layout_in_frame(VLayout& l, VObject* container, bool calc_min, int index) {
  free_vobject_status(&l);
  container->get_status(&l, VSF_CHILDREN | VSF_SIZE | VSF_SPACING);
  VObjectList* n = l.children;
  for (int i = 0; n != nullptr && i < index; ++i) n = n->next;
  // No child at that index: the container needs nothing, no rectangle is left and the whole size
  // is available.
  if (n == nullptr) {
    delete[] l.rects;
    l.rects = nullptr;
    l.count = 0;
    l.need = {};
    l.inset_lt = l.inset_rb = {};
    l.avail = l.size;
    return;
  }
  VObject* only = n->object->get_nmc(0);
  std::vector<Child> kids = begin(l, container, VSF_SPACING);
  if (only == nullptr) {
    l.need = {};
    grow_and_shrink(l, calc_min);
    return;
  }
  // A scroll view places its child in its scrolled area, not in its frame.
  if (auto* scroll = dynamic_cast<VScrollArea*>(container); scroll != nullptr && container->get_type() == VT_SCROLL_VIEW) {
    // The size is replaced before grow_and_shrink, which compares it with the need and takes the
    // insets off the room.
    l.size = scroll->get_internal_size_cur();
    l.avail = {std::max<std::int16_t>(l.size.w, 0), std::max<std::int16_t>(l.size.h, 0)};
  }
  Child c = read_child(only);
  // Spacing lies on both sides of the child: with spacing 4, minimum 30 and padding 5 the need is
  // 8 + 40 = 48. An invisible child adds nothing to the need, yet still gets a rectangle below.
  l.need = {s16(2 * l.spacing.w + (c.visible ? c.need_w() : 0)), s16(2 * l.spacing.h + (c.visible ? c.need_h() : 0))};
  grow_and_shrink(l, calc_min);
  if (calc_min) return;
  int x0, x1, y0, y1;
  layout_calc_one(l.avail.w, l.spacing.w, c.pad_w, c.alignh, c.ext_w, x0, x1);
  layout_calc_one(l.avail.h, l.spacing.h, c.pad_h, c.alignv, c.ext_h, y0, y1);
  set_rects(l, {{s16(x0), s16(y0), s16(x1), s16(y1)}}, {only});
}

// Lays out a row, or a column when vertical is set, in one of three ways: equal cells, packing
// against the two ends, or sharing out the spare room. Invisible children are left out first, so
// they take neither room nor spacing. With calc_min only the need is worked out.
void layout_in_align_view(VLayout& l, VObject* container, bool vertical, bool calc_min) {
  std::vector<Child> all = begin(l, container, VSF_SPACING | VSF_HOMOGEN);
  std::vector<Child> kids;
  for (const Child& c : all)
    if (c.visible) kids.push_back(c);
  const int n = static_cast<int>(kids.size());
  const int sp = vertical ? l.spacing.h : l.spacing.w;
  // These pick the axis, so the arithmetic below is written once: the plain names go along the row
  // or column, those ending in _x go across it.
  auto ext = [&](const Child& c) { return vertical ? c.ext_h : c.ext_w; };
  auto pad = [&](const Child& c) { return vertical ? c.pad_h : c.pad_w; };
  auto align = [&](const Child& c) { return vertical ? c.alignv : c.alignh; };
  auto ext_x = [&](const Child& c) { return vertical ? c.ext_w : c.ext_h; };
  auto pad_x = [&](const Child& c) { return vertical ? c.pad_w : c.pad_h; };
  int along = n > 0 ? sp * (n - 1) : 0, max_ext = 0, max_pad = 0;
  bool stretchy = false;
  for (const Child& c : kids) {
    along += ext(c) + 2 * pad(c);
    max_ext = std::max(max_ext, ext_x(c));
    max_pad = std::max(max_pad, pad_x(c));
    if (align(c) == V_ALIGN_EXPAND || align(c) == V_ALIGN_FILL) stretchy = true;
  }
  // The largest minimum and the largest padding may come from different children. With 30 padded
  // by 2 and 20 padded by 10 this gives 50, though neither child alone needs more than 40.
  int across = max_ext + 2 * max_pad;
  l.need = vertical ? VSize{s16(across), s16(along)} : VSize{s16(along), s16(across)};
  grow_and_shrink(l, calc_min);
  // An empty container must leave here, since the cell size below is divided by n.
  if (calc_min || n == 0) return;
  const int room = vertical ? l.avail.h : l.avail.w;
  const int room_x = vertical ? l.avail.w : l.avail.h;
  std::vector<int> start(n), length(n);
  if (l.homogeneous) {
    // The cell stays a fraction so that rounding does not add up: a room of 100 for three children
    // without spacing gives starts of 0, 33 and 66. Spacing is added between cells in running, so
    // layout_calc_one gets 0 for it.
    double cell = static_cast<double>(room - sp * (n - 1)) / n;
    double running = 0;
    for (int i = 0; i < n; ++i) {
      int lo, hi;
      layout_calc_one(static_cast<int>(cell), 0, pad(kids[i]), align(kids[i]), ext(kids[i]), lo, hi);
      start[i] = static_cast<int>(running) + lo;
      length[i] = hi - lo;
      running += cell + sp;
    }
  } else if (!stretchy) {
    int running = 0;
    for (int i = 0; i < n; ++i) {
      // With nothing stretchy, this is the first right-aligned child. It and all after it,
      // left-aligned ones too, are placed from the end backwards. For a room of 100, spacing 5 and
      // three children of 20 aligned left, right, left, the places are 0 to 20, 55 to 75 and 80 to
      // 100.
      if (align(kids[i]) != V_ALIGN_LEFT) {
        // From here on everything packs against the far end.
        int end = room;
        for (int j = n - 1; j >= i; --j) {
          end -= pad(kids[j]) + ext(kids[j]);
          start[j] = end;
          length[j] = ext(kids[j]);
          end -= pad(kids[j]) + sp;
        }
        break;
      }
      start[i] = running + pad(kids[i]);
      length[i] = ext(kids[i]);
      running += 2 * pad(kids[i]) + ext(kids[i]) + sp;
    }
  } else {
    int shares = 0;
    for (const Child& c : kids) shares += (align(c) == V_ALIGN_EXPAND || align(c) == V_ALIGN_FILL);
    int spare = room - (vertical ? l.need.h : l.need.w);
    // At least one child is stretchy here, so shares is not 0. A spare of 30 for two such children
    // makes half 7.5: an expanding child moves in by half its share, a filling one grows by the
    // whole 15.
    double half = static_cast<double>(spare) / shares / 2;
    double running = 0;
    for (int i = 0; i < n; ++i) {
      unsigned a = align(kids[i]);
      start[i] = static_cast<int>(running) + pad(kids[i]);
      length[i] = ext(kids[i]);
      if (a == V_ALIGN_EXPAND) start[i] = static_cast<int>(running + half) + pad(kids[i]);
      if (a == V_ALIGN_FILL) length[i] = ext(kids[i]) + static_cast<int>(2 * half);
      running += 2 * pad(kids[i]) + ext(kids[i]) + sp;
      // Both kinds use up a full share, so the next child starts after the slack whether it lies
      // inside the child or around it.
      if (a == V_ALIGN_EXPAND || a == V_ALIGN_FILL) running += 2 * half;
    }
  }
  std::vector<VRect16> rects;
  std::vector<VObject*> objects;
  for (int i = 0; i < n; ++i) {
    int a0 = start[i], a1 = start[i] + length[i];
    // Across the row or column a child takes the whole room less its own padding; its alignment in
    // that direction is not consulted.
    int c0 = pad_x(kids[i]), c1 = room_x - pad_x(kids[i]);
    rects.push_back(vertical ? VRect16{s16(c0), s16(a0), s16(c1), s16(a1)}
                             : VRect16{s16(a0), s16(c0), s16(a1), s16(c1)});
    objects.push_back(kids[i].object);
  }
  set_rects(l, rects, objects);
}

// Lays out a table in steps: cut each child's place to the table, find column widths and row
// heights from the needs, give spare room to the columns and rows that may grow, then place each
// child within the cells it spans. With calc_min it stops once the need is known.
void layout_in_table_view(VLayout& l, VObject* table, bool calc_min) {
  std::vector<Child> all = begin(l, table, VSF_SPACING | VSF_HOMOGEN);
  auto* cells = dynamic_cast<VTableCells*>(table);
  int rows = 0, columns = 0;
  if (cells != nullptr) cells->get_table_size(rows, columns);
  if (rows < 1 || columns < 1) {
    l.need = {};
    return;
  }
  struct Placed {
    Child c;
    int row, column, row_span, column_span;
  };
  std::vector<Placed> kids;
  for (const Child& c : all) {
    if (!c.visible) continue;
    Placed p{c, 0, 0, 1, 1};
    if (!cells->get_child_place(c.object, p.row, p.column, p.row_span, p.column_span)) continue;
    // A place outside the table is cut to it; one wholly outside is dropped.
    if (p.row < 0 || p.column < 0 || p.row >= rows || p.column >= columns) continue;
    // A child in row 2 of 3 with a span of 4 is cut to 1. The lower bound of 1 also matters,
    // because needs are divided by the span below.
    p.row_span = std::clamp(p.row_span, 1, rows - p.row);
    p.column_span = std::clamp(p.column_span, 1, columns - p.column);
    kids.push_back(p);
  }
  std::vector<double> width(columns, 0), height(rows, 0);
  std::vector<bool> grow_col(columns, false), grow_row(rows, false);
  // One expanding or filling child is enough to let each column or row it spans grow.
  for (const Placed& p : kids) {
    for (int c = p.column; c < p.column + p.column_span; ++c)
      if (p.c.alignh == V_ALIGN_EXPAND || p.c.alignh == V_ALIGN_FILL) grow_col[c] = true;
    for (int r = p.row; r < p.row + p.row_span; ++r)
      if (p.c.alignv == V_ALIGN_EXPAND || p.c.alignv == V_ALIGN_FILL) grow_row[r] = true;
  }
  double homog_w = 0, homog_h = 0;
  if (l.homogeneous) {
    for (const Placed& p : kids) {
      // A spanning child spreads its need evenly: 90 over two columns asks for 45 from each, and
      // the largest such figure becomes the width of every column.
      homog_w = std::max(homog_w, static_cast<double>(p.c.need_w()) / p.column_span);
      homog_h = std::max(homog_h, static_cast<double>(p.c.need_h()) / p.row_span);
    }
    std::fill(width.begin(), width.end(), homog_w);
    std::fill(height.begin(), height.end(), homog_h);
    l.need = {s16(static_cast<int>(homog_w * columns) + l.spacing.w * (columns - 1)),
              s16(static_cast<int>(homog_h * rows) + l.spacing.h * (rows - 1))};
  } else {
    std::vector<Placed> order = kids;
    // Narrow spans go first, so a wider child adds only what its columns still lack. With columns
    // at 40 and 20, a child needing 80 over both is short by 20, and they become 50 and 30.
    std::stable_sort(order.begin(), order.end(),
                     [](const Placed& a, const Placed& b) { return a.column_span < b.column_span; });
    for (const Placed& p : order) {
      double sum = 0;
      for (int c = p.column; c < p.column + p.column_span; ++c) sum += width[c];
      if (sum < p.c.need_w())
        for (int c = p.column; c < p.column + p.column_span; ++c) width[c] += (p.c.need_w() - sum) / p.column_span;
    }
    // Heights get the same treatment, so the list is sorted again, now by row span.
    std::stable_sort(order.begin(), order.end(),
                     [](const Placed& a, const Placed& b) { return a.row_span < b.row_span; });
    for (const Placed& p : order) {
      double sum = 0;
      for (int r = p.row; r < p.row + p.row_span; ++r) sum += height[r];
      if (sum < p.c.need_h())
        for (int r = p.row; r < p.row + p.row_span; ++r) height[r] += (p.c.need_h() - sum) / p.row_span;
    }
    int nw = l.spacing.w * (columns - 1), nh = l.spacing.h * (rows - 1);
    for (double w : width) nw += static_cast<int>(w);
    for (double h : height) nh += static_cast<int>(h);
    l.need = {s16(nw), s16(nh)};
  }
  grow_and_shrink(l, calc_min);
  if (calc_min) return;
  auto share = [](std::vector<double>& sizes, const std::vector<bool>& grows, int spare) {
    int n = static_cast<int>(std::count(grows.begin(), grows.end(), true));
    // When nothing may grow, the spare room stays unused after the last column or row, and the
    // division by n is avoided.
    if (n == 0) return;
    for (std::size_t i = 0; i < sizes.size(); ++i)
      if (grows[i]) sizes[i] += static_cast<double>(spare) / n;
  };
  share(width, grow_col, l.avail.w - l.need.w);
  share(height, grow_row, l.avail.h - l.need.h);
  std::vector<int> col_start(columns), row_start(rows);
  double running = 0;
  for (int c = 0; c < columns; ++c) {
    // The start is cut to whole pixels while running keeps its fraction, so later columns do not
    // drift.
    col_start[c] = static_cast<int>(running);
    running += l.spacing.w + width[c];
  }
  running = 0;
  for (int r = 0; r < rows; ++r) {
    row_start[r] = static_cast<int>(running);
    running += l.spacing.h + height[r];
  }
  std::vector<VRect16> rects;
  std::vector<VObject*> objects;
  for (const Placed& p : kids) {
    int last_c = p.column + p.column_span - 1, last_r = p.row + p.row_span - 1;
    // The extent runs from the start of the first spanned column to the end of the last, taking in
    // the spacing between. With starts 0 and 50 and widths of 45, a child over both gets 95.
    int ew = col_start[last_c] + static_cast<int>(width[last_c]) - col_start[p.column];
    int eh = row_start[last_r] + static_cast<int>(height[last_r]) - row_start[p.row];
    int x0, x1, y0, y1;
    layout_calc_one(ew, 0, p.c.pad_w, p.c.alignh, p.c.ext_w, x0, x1);
    layout_calc_one(eh, 0, p.c.pad_h, p.c.alignv, p.c.ext_h, y0, y1);
    // layout_calc_one gives edges relative to the spanned cells, so their start is added to each.
    rects.push_back({s16(col_start[p.column] + x0), s16(row_start[p.row] + y0), s16(col_start[p.column] + x1),
                     s16(row_start[p.row] + y1)});
    objects.push_back(p.c.object);
  }
  set_rects(l, rects, objects);
}
