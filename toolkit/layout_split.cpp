// Two panes around a 6-pixel divider, and the applying of a layout.
#include "toolkit/layout.h"

#include <algorithm>

namespace {

constexpr int kDivider = 6;
std::int16_t s16(int v) { return static_cast<std::int16_t>(v); }

// What one pane contributes to the layout, read once so that measuring and placing use the same
// numbers. The ext fields hold the minimum size without padding, and a null object goes with shown
// being false.
struct Pane {
  VObject* object = nullptr;
  bool shown = false, collapsed = false;
  int ext_w = 0, ext_h = 0, pad_w = 0, pad_h = 0;
  unsigned alignh = 0, alignv = 0;
};

// Bit 1 of `flags` hides the pane and bit 2 collapses it. A missing object or a failed status read
// gives a pane with a null object, which the caller treats as hidden. Negative minimum sizes count
// as 0.
Pane read_pane(VObject* object, char flags) {
  Pane p;
  p.object = object != nullptr ? object->get_nmc(0) : nullptr;
  if (p.object == nullptr) return p;
  VObjectStatus st;
  if (p.object->get_status(&st, VSF_VISIBLE | VSF_ALIGN | VSF_PADDING | VSF_MIN_SIZE).code != 0) {
    p.object = nullptr;
    return p;
  }
  p.shown = !(flags & 1);
  p.collapsed = (flags & 2) != 0;
  p.ext_w = std::max<int>(st.min_size.w, 0);
  p.ext_h = std::max<int>(st.min_size.h, 0);
  p.pad_w = st.padding.w;
  p.pad_h = st.padding.h;
  p.alignh = st.alignh;
  p.alignv = st.alignv;
  return p;
}

}  // namespace

// Measures both panes, then, unless calc_min, settles the divider and fills `rects`. A `pos` of
// 0xffff means that no position has been chosen yet. Measuring returns before `pos`, its limits or
// the remembered size are touched.
void layout_in_split_view(VLayout& l, VObject* split, bool vertical, std::uint16_t& pos, std::uint16_t& min_pos,
                          std::uint16_t& max_pos, const char* pane_flags, bool calc_min) {
  // The record may come from an earlier run, so its old status and rects are released before being
  // filled again.
  free_vobject_status(&l);
  split->get_status(&l, VSF_CHILDREN | VSF_SIZE | VSF_ATTR);
  l.avail = {std::max<std::int16_t>(l.size.w, 0), std::max<std::int16_t>(l.size.h, 0)};
  delete[] l.rects;
  l.rects = nullptr;
  l.count = 0;
  l.laid_out.clear();
  auto* source = dynamic_cast<VSplitPanes*>(split);
  Pane panes[2];
  if (source != nullptr)
    for (int i = 0; i < 2; ++i) panes[i] = read_pane(source->split_pane(i), pane_flags[i]);
  for (Pane& p : panes)
    if (p.object == nullptr) p.shown = false;
  // This also catches a container that is no VSplitPanes, as its panes stay empty; below here
  // `source` is never null.
  if (!panes[0].shown && !panes[1].shown) {
    l.need = {};
    return;
  }
  const bool both = panes[0].shown && panes[1].shown;
  auto need_along = [&](const Pane& p) { return vertical ? p.ext_h + 2 * p.pad_h : p.ext_w + 2 * p.pad_w; };
  auto need_across = [&](const Pane& p) { return vertical ? p.ext_w + 2 * p.pad_w : p.ext_h + 2 * p.pad_h; };
  int along[2];
  int total = both ? kDivider : 0;
  int across = 0;
  for (int i = 0; i < 2; ++i) {
    const Pane& p = panes[i];
    int stored = source->split_stored_size(i);
    // Stored sizes count only until the divider has a position; after that a pane's own minimum
    // and padding decide.
    bool use_stored = pos == 0xffff && stored >= 0;
    along[i] = use_stored ? stored : (p.shown ? need_along(p) : 0);
    // A collapsed pane takes no length along the split but still counts across it, and the divider
    // stays in the total.
    if (p.shown && !p.collapsed) total += along[i];
    if (p.shown) across = std::max(across, need_across(p));
  }
  l.need = vertical ? VSize{s16(across), s16(total)} : VSize{s16(total), s16(across)};
  if (calc_min) {
    l.need.w = s16(l.need.w + l.inset_lt.w + l.inset_rb.w);
    l.need.h = s16(l.need.h + l.inset_lt.h + l.inset_rb.h);
    return;
  }
  if (l.size.w < l.inset_lt.w + l.need.w + l.inset_rb.w) l.avail.w = l.need.w;
  if (l.size.h < l.inset_lt.h + l.need.h + l.inset_rb.h) l.avail.h = l.need.h;
  l.avail.w = s16(l.avail.w - l.inset_lt.w - l.inset_rb.w);
  l.avail.h = s16(l.avail.h - l.inset_lt.h - l.inset_rb.h);
  const int extent = vertical ? l.avail.h : l.avail.w;
  const int extent_x = vertical ? l.avail.w : l.avail.h;
  if (both) {
    // With extent 200 and panes needing 50 and 80, the divider may stand from 50 to 200 - 80 - 6 =
    // 114. An unset `pos` of 0xffff is above that and is pulled down to 114, leaving the second
    // pane exactly its 80.
    min_pos = static_cast<std::uint16_t>(along[0]);
    max_pos = static_cast<std::uint16_t>(std::max(extent - along[1] - kDivider, 0));
    if (panes[0].collapsed) {
      pos = 0;
    } else if (panes[1].collapsed) {
      pos = static_cast<std::uint16_t>(std::max(extent - kDivider, 0));
    } else {
      VSize previous = source->split_previous_size();
      // The divider follows a resize only when an earlier size is known; the test for positive
      // sizes also keeps the division below from having a zero divisor.
      if (previous.w > 0 && previous.h > 0 && pos != 0xffff) {
        int old_extent = vertical ? previous.h : previous.w;
        // Say the extent grows from 200 to 260 with the divider at 120. 0x10 moves it by the
        // difference to 180, so the second pane keeps its length; 0 scales it to 120 * 260 / 200 =
        // 156; other values leave it at 120, so the first pane keeps its length.
        switch (l.attr & 0x30) {
          case 0x10: pos = static_cast<std::uint16_t>(pos + (extent - old_extent)); break;
          case 0: pos = static_cast<std::uint16_t>(static_cast<unsigned>(pos) * extent / old_extent); break;
          default: break;
        }
      }
      if (pos < min_pos) pos = min_pos;
      else if (pos > max_pos) pos = max_pos;
    }
  } else if (!panes[1].shown) {
    max_pos = 0xffff;
  }
  std::vector<VRect16> rects;
  std::vector<VObject*> objects;
  // Aligns a pane within its share of the split, then shifts it by `from`. The rects leave out the
  // inset, which do_layout adds. Objects are pushed in step with rects, since do_layout pairs them
  // by index.
  auto place = [&](const Pane& p, int from, int length) {
    int a0, a1, c0, c1;
    layout_calc_one(length, 0, vertical ? p.pad_h : p.pad_w, vertical ? p.alignv : p.alignh,
                    vertical ? p.ext_h : p.ext_w, a0, a1);
    layout_calc_one(extent_x, 0, vertical ? p.pad_w : p.pad_h, vertical ? p.alignh : p.alignv,
                    vertical ? p.ext_w : p.ext_h, c0, c1);
    a0 += from;
    a1 += from;
    rects.push_back(vertical ? VRect16{s16(c0), s16(a0), s16(c1), s16(a1)}
                             : VRect16{s16(a0), s16(c0), s16(a1), s16(c1)});
    objects.push_back(p.object);
  };
  if (panes[0].shown) place(panes[0], 0, panes[1].shown ? pos : extent);
  // The second pane starts right after the divider [pos, pos + 6) and
  // reaches the far edge.
  if (panes[1].shown) {
    if (panes[0].shown) place(panes[1], pos + kDivider, extent - pos - kDivider);
    else place(panes[1], 0, extent);
  }
  l.count = static_cast<std::int32_t>(rects.size());
  l.rects = new VRect16[rects.size()];
  std::copy(rects.begin(), rects.end(), l.rects);
  l.laid_out = objects;
  // The next run measures its change of extent against this size.
  source->set_split_previous_size(l.avail);
}

// Gives each child its rect together with VSF_LAYOUT, so that a child container lays out its own
// children at the new size, then updates the container itself.
void do_layout(VLayout& l, VObject* container) {
  for (int i = 0; i < l.count; ++i) {
    const VRect16& r = l.rects[i];
    VObjectStatus st;
    st.size = {s16(r.right - r.left), s16(r.bottom - r.top)};
    st.position = {s16(l.inset_lt.w + r.left), s16(l.inset_lt.h + r.top)};
    l.laid_out[i]->set_status(&st, VSF_SIZE | VSF_POSITION | VSF_LAYOUT);
  }
  // A scroll view keeps its own size; only its internal area changes. In a direction that follows
  // the content the area grows to the need but does not shrink here: 300 with a need of 420
  // becomes 420, with a need of 200 it stays 300.
  if (auto* scroll = dynamic_cast<VScrollArea*>(container); scroll != nullptr && container->get_type() == VT_SCROLL_VIEW) {
    VSize internal = scroll->get_internal_size_cur();
    VSize wanted = scroll->wanted_internal_size();
    if (wanted.w == 0) internal.w = std::max(internal.w, l.need.w);
    if (wanted.h == 0) internal.h = std::max(internal.h, l.need.h);
    scroll->set_internal_size_do(internal);
    return;
  }
  VObjectStatus st;
  st.size = {s16(l.inset_lt.w + l.avail.w + l.inset_rb.w), s16(l.inset_lt.h + l.avail.h + l.inset_rb.h)};
  st.min_size = l.need;
  container->set_status(&st, VSF_SIZE | VSF_MIN_SIZE);
}
