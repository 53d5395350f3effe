// The text widget's life and status: creation with its inner widget, the
// widget's own status record under its group flags, the written text's
// style and size, waiting and finding named inner widgets, and
// destruction, which closes the sequence outside the object lock because
// the layout task's callback takes that lock.
#include "text/widget/ver_ivod.h"

#include "host/stream.h"
#include "runtime/charcode/code_manager.h"
#include "lang/heap/gc.h"
#include "runtime/system/panic.h"
#include "text/sequence/tr_sequence.h"
#include "text/widget/vobj_tr_op.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/views/align_view.h"

const _VerIvodStatus default_VerIvodStatus{};

namespace {

void* default_style() { return get_ws(to_l_string(std_cm, "DefaultStyle")); }

}  // namespace

VerIvod::~VerIvod() = default;

VExError VerIvod::create_do(const VObjectStatus* status, std::uint32_t flags, VObject*, void* arg) {
  text_stream = nullptr;
  sequence = nullptr;
  write_position = {nullptr, 0};
  write_ws = default_style();
  write_size = 160;
  attributes = nullptr;
  inner = nullptr;
  content = nullptr;
  // The creation status: the class defaults with a 1 x 1 size, then what
  // was given; the inner widget takes its size from it.
  creation_status = v_default_sts;
  creation_status.min_size = {1, 1};
  creation_status.size = {1, 1};
  copy_vobject_status(&creation_status, status, flags & (VSF_MIN_SIZE | VSF_SIZE | VSF_PADDING | VSF_ALIGN));
  creation_status.descriptor = nullptr;
  creation_status.children = nullptr;
  text_status = default_VerIvodStatus;
  _VerIvodStatus given = default_VerIvodStatus;
  std::uint32_t groups = 0;
  if (arg != nullptr) {
    const auto* a = static_cast<const VerIvodArg*>(arg);
    if (a->status != nullptr) given = *a->status;
    groups = a->flags;
  }
  if ((groups & VERIVOD_ALGORITHM) == 0 || given.algorithm == VERIVOD_NONE) {
    groups |= VERIVOD_ALGORITHM;
    given.algorithm = VERIVOD_VDRAW;
  }
  VerIvodResult r = set_qntext_status(&given, groups);
  if (r.code != 0) return {static_cast<VError>(r.code), flags, r.detail};
  // The written text keeps its own style and size unless the form gives
  // them: the class defaults are not applied to them.
  return {0, ~flags & (VSF_WS | VSF_FSIZE), 0};
}

VExError VerIvod::get_status(VObjectStatus* out, std::uint32_t flags) {
  const std::uint32_t own = flags & (VSF_WS | VSF_FSIZE);
  VExError mine{};
  if (own != 0) {
    VOBJ_LOCK(this);
    if (!alive()) {
      unlock(this);
      return {VERR_DESTROYED, 0, 0};
    }
    if (own & VSF_WS) out->ws = write_ws;
    if (own & VSF_FSIZE) out->fsize = write_size;
    unlock(this);
  }
  const std::uint32_t rest = flags & ~own;
  if (rest == 0) return mine;
  return merge_VExError_vstatus_type(mine, VMacro::get_status(out, rest));
}

VExError VerIvod::set_status(const VObjectStatus* in, std::uint32_t flags) {
  const std::uint32_t own = flags & (VSF_WS | VSF_FSIZE);
  VExError mine{};
  if (own != 0) {
    VOBJ_LOCK(this);
    if (!alive()) {
      unlock(this);
      return {VERR_DESTROYED, 0, 0};
    }
    if (own & VSF_WS) write_ws = in->ws != nullptr ? in->ws : default_style();
    if (own & VSF_FSIZE) write_size = in->fsize;
    unlock(this);
  }
  const std::uint32_t rest = flags & ~own;
  if (rest == 0) return mine;
  return merge_VExError_vstatus_type(mine, VMacro::set_status(in, rest));
}

VerIvodResult VerIvod::get_qntext_status(_VerIvodStatus* out, std::uint32_t flags) {
  VOBJ_LOCK(this);
  if (!alive()) {
    unlock(this);
    return {VERR_DESTROYED, 0, 0};
  }
  if (flags & VERIVOD_ALGORITHM) out->algorithm = text_status.algorithm;
  if (flags & VERIVOD_EDITABLE) out->editable = text_status.editable;
  if (flags & VERIVOD_BOX) {
    out->lattr = text_status.lattr;
    out->max_line = text_status.max_line;
    out->max_doc = text_status.max_doc;
  }
  if (flags & VERIVOD_RESERVED) out->reserved = text_status.reserved;
  unlock(this);
  return {0, flags & ~0xfu, 0};
}

VerIvodResult VerIvod::set_qntext_status(const _VerIvodStatus* in, std::uint32_t flags) {
  vm_lock();
  VOBJ_LOCK(this);
  VerIvodResult result{0, flags & ~0xfu, 0};
  if (!alive()) {
    result = {VERR_DESTROYED, 0, 0};
  } else if ((flags & VERIVOD_ALGORITHM) && in->algorithm != text_status.algorithm && inner != nullptr) {
    // The algorithm is fixed once the inner widget exists.
    result = {VERR_INVALID_PARAM, flags, 1};
  } else {
    if (flags & VERIVOD_EDITABLE) text_status.editable = in->editable & 1;
    if (flags & VERIVOD_BOX) {
      text_status.lattr = in->lattr;
      text_status.max_line = in->max_line;
      text_status.max_doc = in->max_doc;
    }
    if (flags & VERIVOD_RESERVED) text_status.reserved = in->reserved;
    // The inner widget is made last, so that the box attributes given at
    // creation shape its box; later changes are kept and reported only.
    if ((flags & VERIVOD_ALGORITHM) && in->algorithm != text_status.algorithm) {
      if (in->algorithm == VERIVOD_NONE || in->algorithm == 3) er_panic("VerIvod");
      text_status.algorithm = in->algorithm;
      VExError made = make_inner();
      if (made.code != 0) result = {made.code, made.flags, made.detail};
    }
  }
  unlock(this);
  vm_unlock();
  return result;
}

VExError VerIvod::make_inner() {
  return text_status.algorithm == VERIVOD_VDRAW ? create_do_VDraw() : create_do_VText();
}

void VerIvod::append_box() {
  tr_box_param box{text_status.lattr, text_status.max_line, text_status.max_doc};
  tr_new_box(sequence, nullptr, &box);
}

VExError VerIvod::create_do_VText() {
  VObjectStatus st;
  st.parent = this;
  st.padding = creation_status.padding;
  st.alignh = V_ALIGN_FILL;
  st.alignv = V_ALIGN_FILL;
  st.min_size = creation_status.min_size;
  st.size = creation_status.size;
  st.visible = 1;
  VExError error;
  VObject* view = VObject::create_tmp(&VHAlignView::internal_new, VT_HALIGN_VIEW, &st,
                                      VSF_PARENT | VSF_PADDING | VSF_ALIGN | VSF_MIN_SIZE | VSF_SIZE | VSF_VISIBLE,
                                      &error, nullptr);
  if (error.code != 0) {
    if (view != nullptr) view->destroy();
    return error;
  }
  inner = view;
  vtr_argument argument{nullptr, view};
  sequence = tr_new_sequence(&vobj_tr_op, 3, &argument);
  append_box();
  inner->redraw(nullptr);
  open_stream();
  return {};
}

VObject* VerIvod::get_object_by_name(unsigned long* name) {
  VOBJ_LOCK(this);
  tr_sequence* s = alive() && text_status.algorithm == VERIVOD_VTEXT ? sequence : nullptr;
  unlock(this);
  if (s == nullptr) return nullptr;
  qn_sexp* id = vtr_get_object_by_name(s, reinterpret_cast<const l_char*>(name));
  return ::get_type(id) == SEXP_INTEGER ? vobj_live(as_integer(id)->value) : nullptr;
}

void VerIvod::waitsync(waitsync_client* client, int mode) {
  VOBJ_LOCK(this);
  tr_sequence* s = alive() ? sequence : nullptr;
  unlock(this);
  if (s == nullptr) return;
  tr_waitsync(s, client, reinterpret_cast<void*>(static_cast<std::intptr_t>(mode)));
}

VExError VerIvod::destroy_do(VObject*) {
  _tr_free_attr(attributes);
  attributes = nullptr;
  inner = nullptr;
  content = nullptr;
  free_vobject_status_copy(&creation_status);
  return {};
}

void VerIvod::destroy_do_out_of_lock(VObject*) {
  // Closing waits for the layout task, whose callback takes the object
  // lock: it runs outside that lock.
  tr_sequence* s = sequence;
  sequence = nullptr;
  if (s != nullptr) tr_close_sequence(s);
  if (text_stream != nullptr) s_close(text_stream);
  text_stream = nullptr;
}

void VerIvod::gc() {
  if (content != nullptr) gc_qz_sexp(content);
}
