/*
 * Builds, finds and removes the rows that pair a layer with its objects in a tree view.
 * insert_tv_shadow makes the objects, stores a record of them and hands line and child to the tree
 * at the same index; delete_tv_shadow takes out both by that index. Record i and tree line i must
 * therefore stay in step. shadow_search leads from a layer's key to its record, shadow_of_button
 * from a button, and both give pointers into the vector of records.
 */
#include "app/mapframe/rows/layer_rows.h"

#include "runtime/memory/d_alloc.h"
#include "toolkit/blocks/qn_tree_view.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/views/align_view.h"
#include "toolkit/views/static_text.h"
#include "viewer/resource/status/daviri_status.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kBoxFlags = VSF_PARENT | VSF_DESC | VSF_VISIBLE | VSF_SPACING | VSF_ALIGN | VSF_PADDING;
constexpr std::uint32_t kWrapperFlagsLr = kBoxFlags;
// Without the spacing and padding bits, the values wrapper() fills in for them are not asked for;
// only the name's wrapper in a left-to-right tree asks for them.
constexpr std::uint32_t kWrapperFlags = VSF_PARENT | VSF_DESC | VSF_VISIBLE | VSF_ALIGN;
constexpr std::uint32_t kEyeMode = VEX_CLICK_ROTATE_ZERO;
constexpr std::uint32_t kBaseMode = VEX_CLICK_ROTATE;
constexpr std::uint32_t kInfoMode = VEX_PRESS_IMG_ZERO;

std::vector<l_char> codes(const char* text) {
  std::vector<l_char> v;
  for (; *text != 0; ++text) v.push_back(static_cast<unsigned char>(*text));
  v.push_back(0);
  return v;
}

VObject* make(VObject::Factory factory, long type, VObjectStatus& st, std::uint32_t flags) {
  VExError error;
  return VObject::create_tmp(factory, type, &st, flags, &error, nullptr);
}

VObject* box(VObject* parent, const char* descriptor, bool visible, unsigned alignh) {
  std::vector<l_char> d = codes(descriptor);
  VObjectStatus st;
  st.parent = parent;
  st.descriptor = d.data();
  st.spacing = {3, 3};
  st.padding = {3, 3};
  st.visible = visible ? 1 : 0;
  st.alignv = 0;
  st.alignh = alignh;
  return make(&VHAlignView::internal_new, VT_HALIGN_VIEW, st, kBoxFlags);
}

// A button with its pictures and value, the handler attached last so that
// the first value is no click.
VexDraw* button(VObject* parent, std::uint32_t mode, VImage* const* images, int count, std::int32_t value,
                VHandler handler) {
  VObjectStatus st;
  st.parent = parent;
  st.attr = mode;
  st.visible = 1;
  std::uint32_t flags = VSF_PARENT | VSF_ATTR | VSF_VISIBLE | VSF_SPACING | VSF_PADDING;
  // Pictures are used all or none: a single null leaves the button without images and without a
  // set size, otherwise the first picture gives both its size and its minimum size.
  bool have = images != nullptr && std::all_of(images, images + count, [](VImage* i) { return i != nullptr; });
  if (have) {
    st.min_size = st.size = {static_cast<std::int16_t>(images[0]->width), static_cast<std::int16_t>(images[0]->height)};
    flags |= VSF_MIN_SIZE | VSF_SIZE;
  }
  auto* b = static_cast<VexDraw*>(make(&VexDraw::internal_new, VT_EX_DRAW, st, flags));
  if (b == nullptr) return nullptr;
  if (have) b->set_images(count, images, st.size);
  set_button_quietly(b, value, handler);
  return b;
}

VObject* text(VObject* parent, const l_char* descriptor) {
  std::vector<l_char> empty{0};
  VObjectStatus st;
  st.parent = parent;
  st.descriptor = const_cast<l_char*>(descriptor != nullptr ? descriptor : empty.data());
  st.visible = 1;
  return make(&VStaticText::internal_new, VT_STATIC_TEXT, st, VSF_PARENT | VSF_DESC | VSF_VISIBLE | VSF_SPACING |
                                                                   VSF_PADDING);
}

VObject* wrapper(VqnTreeView* tree, VObject* parent, std::uint32_t flags) {
  VObjectStatus st;
  st.parent = parent;
  st.visible = 1;
  st.spacing = {3, 3};
  st.padding = {3, 3};
  st.alignv = 0;
  st.alignh = V_ALIGN_LEFT;
  return tree->get_backcolorview(&st, static_cast<int>(flags));
}

}  // namespace

// tv_shadow has no destructor, so dropping a record does not free its url: this and
// delete_tv_shadow do it by hand.
layer_rows::~layer_rows() {
  for (tv_shadow& r : rows)
    if (r.url != nullptr) d_f_ree(r.url);
}

bool insert_tv_shadow(layer_rows* rows, const row_setup& s, int index, const daviri_layer_status& layer) {
  if (index < 0 || index > static_cast<int>(rows->rows.size()) || s.tree == nullptr) return false;
  tv_shadow r;
  // Only the base bits are taken over from the layer, not a hidden state, so the eye made below
  // starts at 0.
  r.flags = static_cast<std::uint32_t>(layer.flags) & (kRowBaseLayer | kRowBaseLock);
  r.key = {layer.resource, layer.id};
  VObject* parent = s.tree->macro_base_parent();
  const bool lr = s.direction == 4;
  VObject* line = box(parent, "BASE", true, V_ALIGN_FILL);
  VObject* child = box(parent, "CHI", false, lr ? 0 : 1);
  // Nothing has reached the records or the tree's lines yet, so destroying whichever box was made
  // is enough. Later failures only leave null pointers in the record, and the row is still added.
  if (line == nullptr || child == nullptr) {
    for (VObject* o : {line, child})
      if (o != nullptr) o->destroy();
    return false;
  }
  auto make_name = [&] {
    r.line_wrapper = wrapper(s.tree, line, lr ? kWrapperFlagsLr : kWrapperFlags);
    if (r.line_wrapper != nullptr) r.name = text(r.line_wrapper, layer.entry_url);
  };
  auto make_eye = [&] { r.eye = button(line, kEyeMode, s.eye_images, 2, r.flags & kRowHidden ? 1 : 0, s.eye_handler); };
  auto make_base = [&] {
    r.base = button(line, kBaseMode, s.base_images, 5, base_button_value(r.flags), s.base_handler);
  };
  auto make_info = [&] { r.info = button(line, kInfoMode, s.info_images, 2, 0, {}); };
  // Direction 4 makes eye, base, information, name; any other direction makes them in the reverse
  // order, so a further object needs its place in both branches.
  if (lr) {
    make_eye();
    make_base();
    make_info();
    make_name();
  } else {
    make_name();
    make_info();
    make_base();
    make_eye();
  }
  r.coordinate_wrapper = wrapper(s.tree, child, kWrapperFlags);
  if (r.coordinate_wrapper != nullptr) {
    std::vector<l_char> placeholder = codes(kCoordinatePlaceholder);
    r.coordinate = text(r.coordinate_wrapper, placeholder.data());
  }
  r.url = layer.entry_url != nullptr ? ll_copy_str(layer.entry_url) : nullptr;
  // Inserting may move the records, so a tv_shadow pointer from an earlier search must not be used
  // after this.
  rows->rows.insert(rows->rows.begin() + index, r);
  s.tree->insert_line(line, index);
  s.tree->attach_child(child, index);
  return true;
}

void delete_tv_shadow(layer_rows* rows, VqnTreeView* tree, int index) {
  if (rows == nullptr || index < 0 || index >= static_cast<int>(rows->rows.size())) return;
  if (tree != nullptr) tree->delete_line(index);
  if (rows->rows[static_cast<std::size_t>(index)].url != nullptr) d_f_ree(rows->rows[static_cast<std::size_t>(index)].url);
  rows->rows.erase(rows->rows.begin() + index);
}

tv_shadow* shadow_search(layer_rows* rows, int count, const row_key& key) {
  if (rows == nullptr) return nullptr;
  // A count beyond the rows is cut down, for instance 10 to 3 with three rows; zero or a negative
  // count finds nothing.
  count = std::min(count, static_cast<int>(rows->rows.size()));
  for (int i = 0; i < count; ++i)
    if (rows->rows[static_cast<std::size_t>(i)].key == key) return &rows->rows[static_cast<std::size_t>(i)];
  return nullptr;
}

// A null button is turned away first because a record whose eye or base could not be made holds
// null there and would match it. Information buttons are not compared, so they give null.
tv_shadow* shadow_of_button(layer_rows* rows, const VObject* b) {
  if (rows == nullptr || b == nullptr) return nullptr;
  for (tv_shadow& r : rows->rows)
    if (r.eye == b || r.base == b) return &r;
  return nullptr;
}

void set_button_quietly(VexDraw* b, std::int32_t value, VHandler handler) {
  if (b == nullptr) return;
  VObjectStatus st;
  // The three status calls must stay separate and in this order: the old handler goes, the value
  // changes unheard, then the given handler is attached. An empty handler leaves the button
  // without one.
  st.value_event_handler = {};
  b->set_status(&st, VSF_VALUE_EH);
  st.value = value;
  b->set_status(&st, VSF_VALUE);
  st.value_event_handler = handler;
  b->set_status(&st, VSF_VALUE_EH);
}

void set_row_text(VObject* t, const l_char* value) {
  if (t == nullptr) return;
  VObjectStatus st;
  st.descriptor = const_cast<l_char*>(value);
  t->set_status(&st, VSF_DESC);
}

std::vector<l_char> row_text(VObject* t) {
  std::vector<l_char> out;
  if (t == nullptr) return out;
  VObjectStatus st;
  if (t->get_status(&st, VSF_DESC).code == 0 && st.descriptor != nullptr) {
    // A temporary copy, freed with the task's buffers.
    for (const l_char* c = st.descriptor; *c != 0; ++c) out.push_back(*c);
  }
  return out;
}
