// The map-frame widget's life: module start, creation with its drawing
// area (and focus view), destruction, and the size, which is the frame's.
#include "app/mapframe/flame/flame_internal.h"

#include "host/interp/interp.h"
#include "host/machine.h"
#include "lang/values/env.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/tick.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/clipboard/vdata.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/image/vimage.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Ties one flame_work record to each widget. create_do fills the record, passes it as argument to
// the pixel-map task, the frame switch and the drawing area, and builds that area;
// create_do_out_of_lock then draws and applies the first settings. destroy_do marks the record
// dead and wakes its sleepers before the destructor gives it up. The size is not kept here:
// get_status asks the frame for it and set_status passes it to redraw_handler. The locks stay null
// until init_VqzFlameStandard has run, and destroy_do takes two of them.
SEM* flame_redraw_lock = nullptr;
SEM* flame_interface_lock = nullptr;
SEM* flame_opacity_lock = nullptr;

std::uint32_t (*flame_clock)() = &get_qntime;

namespace {
bool g_trace = false;
}  // namespace

void flame_trace(const char* format, ...) {
  if (!g_trace) return;
  // A longer message is cut to 199 characters by vsnprintf, never written past the buffer.
  char line[200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "flame: %s\n", line);
  std::fflush(stderr);
}

namespace {

void give_tick_task_interpreter(std::intptr_t) { flame_ensure_interpreter(); }

void focus_obey(VObject*, void* widget, void* argument) {
  // A missing argument counts as command 0, which the widget prints and otherwise ignores.
  int command = argument != nullptr ? *static_cast<int*>(argument) : 0;
  static_cast<VqzFlameStandard*>(widget)->_flame_focus_obey_command(command);
}
void focus_command_status(VObject*, void* widget, void*) {
  static_cast<VqzFlameStandard*>(widget)->_flame_focus_command_status();
}

// Frees the texts of the stored switch settings.
void all_clear_fw(flame_work* work) {
  free_VqzFlameSwitchStatus(&work->switch_settings);
  work->settings = {};
}

}  // namespace

void flame_ensure_interpreter() {
  if (get_my_qni() == nullptr) open_self_interpreter(Env0);
}

void free_VqzFlameSwitchStatus(VqzFlameSwitchStatus* status) {
  // Each pointer is cleared after its text is freed, so a second call finds nothing to free. The
  // mode is left as it was.
  for (l_char** text : {&status->format, &status->quality, &status->peripheral, &status->parameter,
                        &status->agent_url}) {
    if (*text != nullptr) d_f_ree(*text);
    *text = nullptr;
  }
}

void init_VqzFlameStandard() {
  static bool started = false;
  if (started) return;
  started = true;
  // The variable's presence alone turns tracing on, even with an empty value.
  g_trace = std::getenv("KELDAR_FLAME_TRACE") != nullptr;
  init_qv_flame_switch();
  new_tick(&give_tick_task_interpreter, 0, 0);
  // The locks are made before the event queue is started.
  i_new_lock(&flame_interface_lock, kLockNumberFlameInterface);
  i_new_lock(&flame_redraw_lock, kLockNumberFlameRedraw);
  i_new_lock(&flame_opacity_lock, kLockNumberFlameOpacity);
  init_vqz_flame_queue();
}

int flame_status_check(flame_work* work) {
  VqzFlameSwitchStatus st;
  // The widget is null once the destructor has run while the pixel-map task still holds the
  // record; that case is answered like a destroyed widget, with -1.
  VExError r = work->widget != nullptr ? work->widget->get_switch_status(&st, kSwitchMode) : VExError{VERR_DESTROYED};
  if (r.code != 0) return -1;
  return st.mode;
}

VqzFlameStandard::VqzFlameStandard() : work_(new flame_work) { work_->widget = this; }

VqzFlameStandard::~VqzFlameStandard() {
  // The pixel-map task may still be on its way out: the last user frees
  // the record.
  bool last = true;
  if (flame_redraw_lock != nullptr) {
    i_lock_task(flame_redraw_lock);
    // The widget pointer and pixelmap_running change hands under one lock, so the two sides cannot
    // both decide to free the record. If create_do never ran, the flag is still false and the
    // record goes here.
    work_->widget = nullptr;
    last = !work_->pixelmap_running;
    i_unlock_task(flame_redraw_lock, "~VqzFlameStandard");
  }
  if (last) delete work_;
}

bool VqzFlameStandard::enter() {
  vm_lock();
  VOBJ_LOCK(this);
  // work_->alive is 1 only from create_do to destroy_do, so a widget not yet created is refused as
  // well.
  bool ok = alive() && work_->alive != 0;
  unlock(this);
  if (!ok) vm_unlock();
  return ok;
}

VExError VqzFlameStandard::create_do(const VObjectStatus* status, std::uint32_t flags, VObject*, void* arg) {
  flame_work* w = work_;
  *w = flame_work{};
  // The reset above also wiped the pointer set by the constructor, so it has to be stored again.
  w->widget = this;
  w->settings.select_mode = kSelectGrab;
  w->alive = 1;
  w->zoom_value = 1.0f;
  // Set before the task exists, so that the destructor can never miss a task that has already been
  // given the record.
  w->pixelmap_running = true;
  create_task(&pixelmap_task, w, 4, "pixelmap_task");

  frame_status callback;
  wf_init_status(&callback);
  callback.s.flags = kStatusCallback;
  callback.callback = &interface_event_func;
  callback.callback_argument = reinterpret_cast<std::intptr_t>(w);
  call_wf_set_status(&w->sw, &callback);

  VObjectStatus st = *status;
  if (!(flags & VSF_SIZE)) st.size = {kFlameDefaultWidth, kFlameDefaultHeight};
  VImage* image = v_image_new(st.size.w, st.size.h, 32);
  if (image == nullptr) return {VERR_INVALID_PARAM, flags, VSF_SIZE};
  v_image_draw_start(image, 0);
  // The new picture starts as all zero pixels. Rows are row_length apart, which may exceed the
  // width: with row_length 640, pixel x 5 of row 2 is at 2 * 640 + 5 = 1285.
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) image->pixels[std::size_t(y) * image->row_length + x] = 0;
  v_image_draw_end(image);

  auto* record = static_cast<const VqzFlameCreate*>(arg);
  // Size, position, children, handlers and attributes belong to the composite; only the remaining
  // flags are passed on to the inner objects, which get their own parent and attributes.
  const std::uint32_t own = flags & ~(VSF_SIZE | VSF_MIN_SIZE | VSF_POSITION | VSF_CHILDREN | VSF_VALUE_EH |
                                      VSF_DESC_EH | VSF_DESTROY_H | VSF_ATTR);
  VExError error;
  VObjectStatus area_st = st;
  std::uint32_t area_flags = own | VSF_PARENT | VSF_ATTR;
  area_st.attr = VDRAW_COALESCE_MOVES;
  // With focus, the nesting is widget, focus view, area, and the area gets a 4 pixel padding;
  // without it the area is a direct child of the widget.
  if (record != nullptr && (record->flags & kFlameFocus)) {
    VObjectStatus fst = st;
    fst.parent = this;
    auto* focus = static_cast<VFocusView*>(
        VObject::create_tmp(&VFocusView::internal_new, VT_FOCUS_VIEW, &fst, own | VSF_PARENT, &error, nullptr));
    if (focus == nullptr) {
      v_image_unref(image);
      return error;
    }
    focus->set_obey_command_handler(&focus_obey, this);
    focus->set_command_status_handler(&focus_command_status, this);
    w->focus_view = focus;
    area_st.parent = focus;
    area_st.spacing = {0, 0};
    area_st.padding = {kFlameFocusPadding, kFlameFocusPadding};
    area_flags |= VSF_SPACING | VSF_PADDING;
  } else {
    area_st.parent = this;
  }
  auto* area = static_cast<VDraw*>(
      VObject::create_tmp(&VDraw::internal_new, VT_DRAW, &area_st, area_flags, &error, nullptr));
  if (area == nullptr) {
    v_image_unref(image);
    return error;
  }
  VError code = area->set_image(image, {image->width, image->height});
  // Drops the creating reference whether or not set_image succeeded; the early returns above do
  // the same.
  v_image_unref(image);
  if (code != 0) {
    area->destroy();
    return {code, 0, 0};
  }
  // Stored only once the area has its picture, so code that finds area non-null can count on
  // set_image having succeeded.
  w->area = area;
  area->set_resize_event_handler(&resize_handler, w);
  area->set_mouse_event_handler(&drag_image_handler, w);
  return {};
}

VExError VqzFlameStandard::create_do_out_of_lock(const VObjectStatus*, std::uint32_t, VObject*, void* arg) {
  // The first drawing and the settings wait for this second step because set_flame_status is not
  // called while creation holds its lock. The focus flag is masked out, as create_do has already
  // acted on it.
  if (work_->area != nullptr) redraw_area(work_, nullptr);
  auto* record = static_cast<const VqzFlameCreate*>(arg);
  if (record == nullptr || record->settings == nullptr) return {};
  return set_flame_status(record->settings, record->flags & ~kFlameFocus);
}

VExError VqzFlameStandard::destroy_do(VObject*) {
  flame_work* w = work_;
  // The rows' buttons, the tree and queued indicator calls find no widget
  // from now on.
  drop_flame_handle(w);
  drop_layer_rows(w);
  all_clear_fw(w);
  call_wf_set_flame_switch(&w->sw, kSwitchIdle, nullptr, nullptr, nullptr, nullptr, nullptr);
  cancel_resting(w);
  // A preview step that runs now ends before the area is forgotten.
  checkin_seq(w, kSeqExclusive);
  w->area = nullptr;
  w->focus_view = nullptr;
  // alive is cleared and both wait addresses are woken under the same lock, so a task that checks
  // alive under it sees the change.
  i_lock_task(flame_redraw_lock);
  w->alive = 0;
  wakeup_task(&w->select_lock);
  wakeup_task(&w->redraw_request);
  i_unlock_task(flame_redraw_lock, "destroy_do");
  checkout_seq(w, kSeqExclusive);
  i_lock_task(flame_interface_lock);
  drop_preview(w);
  i_unlock_task(flame_interface_lock, "destroy_do");
  return {};
}

VExError VqzFlameStandard::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (flags & VSF_SIZE) {
    if (!enter()) return {VERR_DESTROYED, 0, 0};
    frame_status fs;
    wf_init_status(&fs);
    // The size comes from the frame, so it is current even if the frame was resized by other
    // means.
    if (call_wf_status(&work_->sw, &fs, 1) == 0)
      out->size = {static_cast<std::int16_t>(fs.s.width), static_cast<std::int16_t>(fs.s.height)};
    wf_free_status(&fs);
    vm_unlock();
  }
  std::uint32_t rest = flags & ~VSF_SIZE;
  if (rest == 0) return {};
  return VMacro::get_status(out, rest);
}

VExError VqzFlameStandard::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (flags & VSF_SIZE) {
    if (!enter()) return {VERR_DESTROYED, 0, 0};
    redraw_handler(work_, in->size);
    vm_unlock();
  }
  // VSF_ATTR is dropped without an error: a call with only VSF_SIZE and VSF_ATTR leaves rest at 0
  // and never reaches VMacro.
  std::uint32_t rest = flags & ~(VSF_SIZE | VSF_ATTR);
  if (rest == 0) return {};
  return VMacro::set_status(in, rest);
}

void VqzFlameStandard::_flame_focus_command_status() {
  if (work_->focus_view != nullptr) work_->focus_view->set_editable_flags(8);
}

void VqzFlameStandard::_flame_focus_obey_command(int command) {
  if (command != 208) {
    std::printf("OBEY_COMMAND %i\n", command);
    return;
  }
  if (work_->area == nullptr) return;
  VImage* image = work_->area->get_image();
  if (image == nullptr) return;
  // The clipboard gets a copy, so later drawing in the area does not alter what was copied. Each
  // reference taken here is released once it has been passed on.
  VImage* copy = v_image_copy(image);
  v_image_unref(image);
  if (copy == nullptr) return;
  auto* data = new VdataImage(copy);
  v_image_unref(copy);
  data->store_into_clipboard(nullptr);
}
