/*
 * Builds one composite input control out of smaller VObject parts: a bare text field, a field with
 * a list and add and delete buttons, or a field with a browse button. The creation step picks the
 * layout from `status_`, makes the parts and wires each button back to this object, whose push
 * methods then move text between the field, the list and the chooser. Later status calls change or
 * read the same parts. Because the buttons alter the list without touching `status_.items`, the
 * current lines are read from the parts themselves.
 */
#include "toolkit/tree/edit_line.h"

#include "toolkit/controls/button.h"
#include "toolkit/controls/edit_text.h"
#include "toolkit/tree/tree_text.h"
#include "toolkit/tree/tree_view.h"
#include "toolkit/v_queue.h"
#include "toolkit/views/align_view.h"

#include <vector>

// Shared by all edit lines; while it is empty, a press of the browse button does nothing.
VqnFileChooser VqnEditLine::chooser;

namespace {

// The result carries its own terminator: "ab" gives three elements and an empty text gives one, so
// data() always points at a readable zero. The pointer is good only as long as the vector lives.
std::vector<l_char> codes(const std::u32string& text) {
  std::vector<l_char> v(text.begin(), text.end());
  v.push_back(0);
  return v;
}

// Null reads as an empty text, so callers can pass a descriptor that was never set.
std::u32string text_of(const l_char* codes) {
  std::u32string t;
  if (codes != nullptr)
    for (; *codes != 0; ++codes) t.push_back(static_cast<char32_t>(*codes));
  return t;
}

// Handlers and the creation report of the edit line are its own: the parts
// get none of them.
constexpr std::uint32_t kNotForParts = VSF_VALUE_EH | VSF_DESC_EH | VSF_DESTROY_H | VSF_CHILDREN | VSF_ID;

struct Part {
  VObject* object;
  VExError error;
};

// Parent and alignment replace those in `base`, and VSF_PARENT is always added, but VSF_ALIGN is
// left to the caller. A null `desc` does not clear VSF_DESC, so a caller that wants no text must
// mask that flag itself.
Part make_part(VObject::Factory factory, long type, VObject* parent, const VObjectStatus& base, std::uint32_t flags,
               unsigned alignh, unsigned alignv, const std::u32string* desc, void* arg) {
  VObjectStatus st = base;
  st.parent = parent;
  st.alignh = alignh & 3;
  st.alignv = alignv & 3;
  // Declared outside the branch so that the descriptor pointer is still valid when create_tmp
  // runs.
  std::vector<l_char> text;
  if (desc != nullptr) {
    text = codes(*desc);
    st.descriptor = text.data();
    flags |= VSF_DESC;
  }
  VExError error;
  VObject* obj = VObject::create_tmp(factory, type, &st, (flags & ~kNotForParts) | VSF_PARENT, &error, arg);
  return {obj, error};
}

void add_btn_handler(VObject*, void* data, void*) { static_cast<VqnEditLine*>(data)->_push_add_btn(); }
void del_btn_handler(VObject*, void* data, void*) { static_cast<VqnEditLine*>(data)->_push_del_btn(); }

// The chosen path, back on the edit line's worker.
void bro_chosen(VObject* object, void*, void* argument) {
  const auto* path = static_cast<const char32_t*>(argument);
  static_cast<VqnEditLine*>(object)->_push_bro_btn(path != nullptr ? std::u32string(path) : std::u32string());
  // Pairs with the retain in bro_btn_handler, once the path has been delivered.
  VObject::release(object);
}

void bro_btn_handler(VObject*, void* data, void*) {
  auto* line = static_cast<VqnEditLine*>(data);
  if (!VqnEditLine::chooser) return;
  // The edit line is held until the chooser answers; no lock is held
  // while it is open.
  VObject::retain(line);
  VqnEditLine::chooser(U"FileSelection", [line](std::optional<std::u32string> path) {
    // On cancel nothing is queued, so bro_chosen never runs and the reference has to be dropped
    // here.
    if (!path) {
      VObject::release(line);
      return;
    }
    std::u32string p = *path;
    // The size is in bytes and includes the terminator, which bro_chosen needs to find the end: a
    // path of 2 characters is passed as 3 * 4 = 12 bytes.
    vq_insert_callback(line, &bro_chosen, nullptr, p.c_str(),
                       static_cast<std::int32_t>((p.size() + 1) * sizeof(char32_t)));
    if (v_queue_wake_scheduler != nullptr) v_queue_wake_scheduler();
  });
}

// A null object is ignored, so callers can name a part that the current kind does not have.
void set_descriptor(VObject* obj, const std::u32string& text) {
  if (obj == nullptr) return;
  std::vector<l_char> c = codes(text);
  VObjectStatus st;
  st.descriptor = c.data();
  obj->set_status(&st, VSF_DESC);
}

}  // namespace

// Fields whose flag is absent keep their old value in `to`.
void copy_EditLineStatus(VqnEditLineStatus* to, const VqnEditLineStatus& from, std::uint32_t flags) {
  if (flags & kQnelFlagKinds) to->kinds = from.kinds;
  if (flags & kQnelFlagDirection) to->direction = from.direction;
  if (flags & kQnelFlagConvert) to->convert = from.convert;
  if (flags & kQnelFlagItems) to->items = from.items;
  if (flags & kQnelFlagAddDesc) to->add_desc = from.add_desc;
  if (flags & kQnelFlagDelDesc) to->del_desc = from.del_desc;
  if (flags & kQnelFlagBroDesc) to->bro_desc = from.bro_desc;
  if (flags & kQnelFlagMaxLen) to->max_len = from.max_len;
  if (flags & kQnelFlagColumns) to->columns = from.columns;
  if (flags & kQnelFlagListWidth) to->list_width = from.list_width;
}

VExError VqnEditLine::create_do(const VObjectStatus* status, std::uint32_t flags, VObject*, void* arg) {
  if (arg != nullptr) {
    const auto* given = static_cast<const VqnEditLineArg*>(arg);
    if (given->status != nullptr) copy_EditLineStatus(&status_, *given->status, given->flags);
  }
  VExError r = build_parts(status, flags);
  if (r.code != 0) {
    // A refused edit line leaves the tree at once and goes with the zombies.
    if (parent != nullptr) parent->remove_child(this);
    v_zonbie_insert();
  }
  return r;
}

// The kind and direction are checked before any part is made, so a refusal at that stage leaves
// nothing to undo. With a list, the outer vertical view holds a row with field and add button,
// then the list, then a row with the delete button.
VExError VqnEditLine::build_parts(const VObjectStatus* status, std::uint32_t flags) {
  std::uint16_t kinds = status_.kinds;
  std::uint16_t dir = status_.direction;
  if (kinds == kQnelTree) return {VERR_INVALID_MODE, flags, 0};
  if (kinds != kQnelEdit && kinds != (kQnelEdit | kQnelTree) && kinds != (kQnelEdit | kQnelFile))
    return {VERR_NOT_SUPPORTED, flags, 0};
  // Only the two horizontal directions have a layout; the default (2)
  // therefore needs the direction given for these two kinds.
  if (kinds != kQnelEdit && dir != kQnelHorizontalL2R && dir != kQnelHorizontalR2L)
    return {VERR_NOT_SUPPORTED, flags, 0};
  bool r2l = dir == kQnelHorizontalR2L;

  VObjectStatus base = *status;
  VEditTextArg field_arg{status_.max_len, status_.columns};
  // A minimum size given by the caller is meant for the whole control, so the inner rows, the
  // buttons and a field beside a button do not get it.
  const std::uint32_t part_flags = (flags | VSF_PARENT | VSF_ALIGN) & ~VSF_MIN_SIZE;
  const std::u32string* own_desc = nullptr;
  std::u32string given_desc;
  if ((flags & VSF_DESC) && status->descriptor != nullptr) {
    given_desc = text_of(status->descriptor);
    own_desc = &given_desc;
  }
  // VSF_DESC is cleared here and put back by make_part only when there is a text. A caller that
  // sets the flag with a null descriptor therefore does not pass that null on to the field.
  auto field_flags = part_flags & ~VSF_DESC;

  if (kinds == kQnelEdit) {
    // The caller's descriptor wins over the first item: descriptor "a" with items "b", "c" shows
    // "a". The text is only kept here; create_do_out_of_lock puts it into the field.
    first_text_ = own_desc != nullptr ? *own_desc : status_.items.empty() ? std::u32string() : status_.items.front();
    Part p = make_part(&VEditText::internal_new, VT_EDIT_TEXT, this, base, (flags | VSF_PARENT) & ~VSF_DESC,
                       base.alignh, base.alignv, nullptr, &field_arg);
    edit_ = static_cast<VEditText*>(p.object);
    return p.error;
  }
  Part v1 = make_part(&VVAlignView::internal_new, VT_VALIGN_VIEW, this, base, flags & ~VSF_DESC, base.alignh,
                      base.alignv, nullptr, nullptr);
  if (v1.error.code != 0) return v1.error;
  Part h1 = make_part(&VHAlignView::internal_new, VT_HALIGN_VIEW, v1.object, base, part_flags & ~VSF_DESC, 0, 2,
                      nullptr, nullptr);
  const std::u32string& button_text = kinds & kQnelTree ? status_.add_desc : status_.bro_desc;
  VPushButton* button = nullptr;
  if (!r2l) {
    Part f = make_part(&VEditText::internal_new, VT_EDIT_TEXT, h1.object, base, field_flags, 3, 3, own_desc, &field_arg);
    edit_ = static_cast<VEditText*>(f.object);
    Part v2 = make_part(&VVAlignView::internal_new, VT_VALIGN_VIEW, h1.object, base, VSF_PARENT | VSF_ALIGN, 3, 1,
                        nullptr, nullptr);
    button = static_cast<VPushButton*>(make_part(&VPushButton::internal_new, VT_PUSH_BUTTON, v2.object, base,
                                                 part_flags, 3, 1, &button_text, nullptr)
                                           .object);
  } else {
    Part v2 = make_part(&VVAlignView::internal_new, VT_VALIGN_VIEW, h1.object, base, VSF_PARENT | VSF_ALIGN, 0, 3,
                        nullptr, nullptr);
    unsigned button_v = kinds & kQnelTree ? 3 : 0;
    button = static_cast<VPushButton*>(make_part(&VPushButton::internal_new, VT_PUSH_BUTTON, v2.object, base,
                                                 part_flags, 0, button_v, &button_text, nullptr)
                                           .object);
    Part f = make_part(&VEditText::internal_new, VT_EDIT_TEXT, v2.object, base, field_flags, 0, 3, own_desc, &field_arg);
    edit_ = static_cast<VEditText*>(f.object);
  }
  if (kinds & kQnelTree) {
    add_ = button;
    std::uint8_t type = kColText;
    std::vector<l_char> title = codes(status_.data_desc);
    const l_char* titles[1] = {title.data()};
    std::int16_t widths[1] = {status_.list_width};
    VTreeViewArg list_arg{1, &type, titles, widths};
    VObjectStatus list_st = base;
    std::uint32_t list_flags = flags | VSF_PARENT | VSF_ALIGN;
    // The list takes the caller's minimum size when there is one, else its column width by 40.
    if (!(flags & VSF_MIN_SIZE)) {
      list_st.min_size = {status_.list_width, 40};
      list_flags |= VSF_MIN_SIZE;
    }
    if (!(flags & VSF_ATTR)) {
      list_st.attr = 0x22;
      list_flags |= VSF_ATTR;
    }
    list_flags &= ~VSF_DESC;
    list_ = static_cast<VTreeView*>(make_part(&VTreeView::internal_new, VT_TREE_VIEW, v1.object, list_st, list_flags,
                                              r2l ? 0 : 3, r2l ? 3 : 1, nullptr, &list_arg)
                                        .object);
    fill_list(status_.items);
    Part h2 = make_part(&VHAlignView::internal_new, VT_HALIGN_VIEW, v1.object, base, part_flags & ~VSF_DESC, 3, 3,
                        nullptr, nullptr);
    del_ = static_cast<VPushButton*>(make_part(&VPushButton::internal_new, VT_PUSH_BUTTON, h2.object, base, part_flags,
                                               1, r2l ? 0 : 1, &status_.del_desc, nullptr)
                                         .object);
  } else {
    bro_ = button;
  }
  struct Wire {
    VPushButton* button;
    VHandlerFunc handler;
  };
  // make_part strips value handlers, so the buttons get theirs only now, with this edit line as
  // their data. Buttons the kind lacks are null and skipped.
  for (Wire w : {Wire{add_, &add_btn_handler}, Wire{del_, &del_btn_handler}, Wire{bro_, &bro_btn_handler}}) {
    if (w.button == nullptr) continue;
    VObjectStatus st;
    st.value_event_handler = {w.handler, this};
    w.button->set_status(&st, VSF_VALUE_EH);
  }
  return {};
}

// Only the bare field has a text waiting; in the other kinds the field received its text at
// creation. The reset makes sure it is applied once.
VExError VqnEditLine::create_do_out_of_lock(const VObjectStatus*, std::uint32_t, VObject*, void*) {
  if (first_text_) set_descriptor(edit_, *first_text_);
  first_text_.reset();
  return {};
}

// Rows get ids from 0 upwards and `next_row_id_` ends one past the last: three lines take 0, 1 and
// 2, and the next added row takes 3. Rows already in the list must be removed first, or ids would
// repeat.
void VqnEditLine::fill_list(const std::vector<std::u32string>& lines) {
  if (list_ == nullptr) return;
  VTreeNode row(1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<l_char> c = codes(lines[i]);
    row.id = static_cast<std::int32_t>(i);
    row.values[0] = reinterpret_cast<std::intptr_t>(c.data());
    list_->add_row(&row, nullptr, nullptr);
  }
  // The text it pointed at went away with the last loop pass, so the node must not keep the
  // pointer.
  row.values[0] = 0;
  next_row_id_ = static_cast<std::int32_t>(lines.size());
}

// Only the pointers are dropped here; the null checks in the other methods rely on this.
VExError VqnEditLine::destroy_do(VObject*) {
  status_.items.clear();
  edit_ = nullptr;
  list_ = nullptr;
  add_ = del_ = bro_ = nullptr;
  return {};
}

// Appends the field's present text as a new row, an empty text included. Ids of deleted rows are
// not reused: after rows 0 to 2 lose row 1, the next row is 3.
void VqnEditLine::_push_add_btn() {
  vm_lock();
  VOBJ_LOCK(this);
  if (alive() && edit_ != nullptr && list_ != nullptr) {
    VObjectStatus out;
    if (edit_->get_status(&out, VSF_DESC).code == 0) {
      std::vector<l_char> text = codes(text_of(out.descriptor));
      VTreeNode row(1);
      row.id = next_row_id_++;
      row.values[0] = reinterpret_cast<std::intptr_t>(text.data());
      list_->add_row(&row, nullptr, nullptr);
      row.values[0] = 0;
    }
  }
  unlock(this);
  vm_unlock();
}

void VqnEditLine::_push_del_btn() {
  vm_lock();
  VOBJ_LOCK(this);
  if (alive() && list_ != nullptr) {
    if (VTreeSelection* selection = list_->get_selection()) {
      for (std::int32_t i = 0; i < selection->count; ++i) list_->remove_row(selection->ids[i]);
      // The selection returned by get_selection is the caller's to delete.
      delete selection;
    }
  }
  unlock(this);
  vm_unlock();
}

// The object lock covers only reading the field pointer and is released before the descriptor is
// set. On a destroyed edit line the field is null and the path is dropped.
void VqnEditLine::_push_bro_btn(const std::u32string& path) {
  VOBJ_LOCK(this);
  VEditText* field = alive() ? edit_ : nullptr;
  unlock(this);
  set_descriptor(field, path);
}

VExError VqnEditLine::set_qnel_status(const VqnEditLineStatus& given, std::uint32_t flags) {
  vm_lock();
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    vm_unlock();
    return {VERR_DESTROYED, flags, 0};
  }
  // The kinds and the direction are fixed once the parts exist.
  copy_EditLineStatus(&status_, given, flags & ~(kQnelFlagKinds | kQnelFlagDirection));
  unlock(this);
  if (flags & kQnelFlagItems) {
    if (list_ != nullptr) {
      // Goes through all ids handed out so far, including those of rows deleted earlier, so that
      // fill_list can start again from 0.
      for (std::int32_t id = 0; id < next_row_id_; ++id) list_->remove_row(id);
      fill_list(status_.items);
    } else if (edit_ != nullptr) {
      set_descriptor(edit_, status_.items.empty() ? std::u32string() : status_.items.front());
    }
  }
  if (flags & kQnelFlagAddDesc) set_descriptor(add_, status_.add_desc);
  if (flags & kQnelFlagDelDesc) set_descriptor(del_, status_.del_desc);
  if (flags & kQnelFlagBroDesc) set_descriptor(bro_, status_.bro_desc);
  vm_unlock();
  return {};
}

VExError VqnEditLine::get_qnel_status(VqnEditLineStatus* out, std::uint32_t flags) {
  vm_lock();
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    vm_unlock();
    return {VERR_DESTROYED, flags, 0};
  }
  // Items are held back because the stored ones miss what was typed, added or deleted since.
  copy_EditLineStatus(out, status_, flags & ~kQnelFlagItems);
  unlock(this);
  VExError r{};
  if (flags & kQnelFlagItems) {
    out->items.clear();
    if (list_ != nullptr) {
      // Lines in id order, those deleted left out.
      for (std::int32_t id = 0; id < next_row_id_; ++id)
        if (VTreeRowCopy copy = list_->get_row(id)) out->items.push_back(text_of(copy.row->text(0)));
    } else if (edit_ != nullptr) {
      VObjectStatus st;
      VExError e = edit_->get_status(&st, VSF_DESC);
      // On failure the items stay empty, though the other requested fields have already been
      // filled in.
      if (e.code != 0) r = {e.code, flags, 0};
      else out->items.push_back(text_of(st.descriptor));
    }
  }
  vm_unlock();
  return r;
}
