// The eight status operations of the map-frame widget: flame settings
// (buttons, companions, images, handler, select mode), switch settings
// (mode, agent and texts), radar settings (queries, loading) and the
// coordinate settings (the view, and the warps that set it). Also the mode
// buttons, the buttons marshaler and the select-mode lock.
#include "app/mapframe/flame/flame_internal.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/system/report.h"
#include "toolkit/blocks/marshaler.h"
#include "toolkit/blocks/qn_tree_view.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/controls/button.h"
#include "toolkit/image/vimage.h"
#include "toolkit/v_queue.h"
#include "viewer/radar/query_thread.h"

namespace {

// One pending handler change, filled by setup_button and read back by setup_button_now. old_button
// may be null; new_button has passed a null test before it gets here.
struct button_setup {
  VObject* old_button;
  VObject* new_button;
  VHandlerFunc handler;
  flame_work* work;
};

// Runs on the widget's event worker: handlers of buttons are changed
// there, never from the calling task.
void setup_button_now(VObject*, void* data, void* argument) {
  auto* s = static_cast<button_setup*>(argument);
  VObjectStatus st;
  // A button can be destroyed between the queueing and this call, so both are asked whether they
  // are alive. The old one is cleared first: if old and new are the same button, it still ends up
  // with the new handler.
  if (s->old_button != nullptr && s->old_button->alive()) {
    st.value_event_handler = {};
    s->old_button->set_status(&st, VSF_VALUE_EH);
  }
  if (s->new_button->alive()) {
    // The work record becomes the handler's second argument, which mode_button_handler casts back
    // to flame_work.
    st.value_event_handler = {s->handler, s->work};
    s->new_button->set_status(&st, VSF_VALUE_EH);
  }
  (void)data;
}

void setup_button(VqzFlameStandard* widget, flame_work* w, VObject* old_button, VObject* new_button,
                  VHandlerFunc handler) {
  if (new_button == nullptr) return;
  button_setup s{old_button, new_button, handler, w};
  vq_insert_callback(widget, &setup_button_now, w, &s, sizeof s);
}

// A null button is skipped, so callers can pass settings that were not given.
void set_value(VObject* button, std::int32_t value) {
  if (button == nullptr) return;
  VObjectStatus st;
  st.value = value;
  button->set_status(&st, VSF_VALUE);
}
void set_enabled(VObject* button, bool enabled) {
  if (button == nullptr) return;
  VObjectStatus st;
  st.enabled = enabled ? 1 : 0;
  button->set_status(&st, VSF_ENABLED);
}

// Takes the mode over from the marshaler's item 0. A value outside kSelectGrab to kSelectRotate is
// logged and the stored mode stays as it was.
void get_marshaler_mode(flame_work* w) {
  if (w->settings.buttons_control == nullptr) return;
  auto mode = static_cast<std::int32_t>(w->settings.buttons_control->get_value(0));
  if (mode < kSelectGrab || mode > kSelectRotate) {
    log_printf(3, LOG_UI, nullptr, "mode error %i\n", mode);
    return;
  }
  // The mode is written directly, not through set_move_mode, so the separate mode and zoom buttons
  // are not changed from here.
  _lock_select_mode(w, __FILE__, __LINE__);
  w->settings.select_mode = mode;
  unlock_select_mode(w);
}

void setup_buttons_control(flame_work* w) {
  VMarshaler* m = w->settings.buttons_control;
  if (m == nullptr) return;
  // All three items share one handler, which tells them apart by the first word of its argument: 0
  // for the mode, 1 and 2 for the zooms. Reading the mode right afterwards spares the widget from
  // waiting for a first event to learn it.
  for (int item = 0; item < 3; ++item) m->set_event_handler(item, w->widget, &buttons_control_handler, w);
  get_marshaler_mode(w);
}

// Each slot of out owns a reference, given back before the slot is refilled. A null source empties
// the slots and leaves rects unread; otherwise rects must hold count entries.
void cut_images(VImage* source, const s_rect* rects, VImage** out, int count) {
  for (int i = 0; i < count; ++i) {
    if (out[i] != nullptr) v_image_unref(out[i]);
    out[i] = source != nullptr ? v_get_image_element(source, &rects[i]) : nullptr;
  }
}

// The frame's option word for a writing style. The word is 32 bits and a
// style is a pointer, and the frame only tests the word: its load tasks
// wait while it is 0. So any style, or none, is 1 there; the widget keeps
// the style itself.
std::int32_t frame_option(const lc_writing_style*) { return 1; }

// Null stays null, which keeps "no text" distinct from an empty one. A non-null result belongs to
// the caller and is freed with d_f_ree.
l_char* copy_text(const l_char* text) { return text != nullptr ? ll_copy_str(text) : nullptr; }

// The slot owns its string. The old one is freed before the new one is copied, so text must not
// point into the slot. The result is true even for an equal text, so any flagged text counts as a
// change in set_switch_status.
bool replace_text(l_char** slot, const l_char* text) {
  if (*slot != nullptr) d_f_ree(*slot);
  *slot = copy_text(text);
  return true;
}

// Makes a list that does not depend on the frame's status, which can then be freed. An empty list
// gives null; the caller frees the result with free_VqzFlameLayers.
VqzFlameLayers* copy_out_layers(const daviri_layer_status* layers) {
  VqzFlameLayers* first = nullptr;
  // tail points at the link to fill next: first &first, then the next field of the last copy. The
  // order is kept without a special case for the first layer.
  VqzFlameLayers** tail = &first;
  for (const daviri_layer_status* l = layers; l != nullptr; l = l->next) {
    auto* copy = new VqzFlameLayers;
    copy->id = l->id;
    copy->entry_url = copy_text(l->entry_url);
    copy->target_url = copy_text(l->target_url);
    copy->flags = l->flags;
    *tail = copy;
    tail = &copy->next;
  }
  return first;
}

}  // namespace

void free_VqzFlameLayers(VqzFlameLayers* list) {
  while (list != nullptr) {
    // The link is read before its node is deleted.
    VqzFlameLayers* next = list->next;
    if (list->entry_url != nullptr) d_f_ree(list->entry_url);
    if (list->target_url != nullptr) d_f_ree(list->target_url);
    delete list;
    list = next;
  }
}

// Frees just the parts named by flags, so a caller can pass the flags it used for
// get_coordinate_status. A named field must be null or hold an owned value. Each is set to null
// afterwards, so a repeated call finds nothing to free.
void free_VqzFlameCoordinateStatus(VqzFlameCoordinateStatus* status, std::uint32_t flags) {
  if ((flags & kCrdUnit) && status->unit != nullptr) d_f_ree(status->unit);
  if (flags & kCrdUnit) status->unit = nullptr;
  if (flags & kCrdLayers) free_VqzFlameLayers(status->layers), status->layers = nullptr;
  if ((flags & kCrdTarget) && status->target != nullptr) d_f_ree(status->target);
  if (flags & kCrdTarget) status->target = nullptr;
}

// A lock made of a plain word guarded by flame_redraw_lock, so it can be held over longer work
// without holding that task lock. It keeps no owner count: a holder that takes it again waits like
// any other task. File and line record who holds it.
void _lock_select_mode(flame_work* w, const char* file, int line) {
  i_lock_task(flame_redraw_lock);
  // The test is repeated after every sleep, since another waiter may have taken the lock first.
  // Once alive is 0 the wait ends even if the lock is still set, so a waiting task is not held up
  // when the widget goes away.
  while (w->select_lock != 0 && w->alive != 0) {
    i_sleep_task(&w->select_lock, flame_redraw_lock);
    i_lock_task(flame_redraw_lock);
  }
  w->select_lock = 1;
  w->select_lock_file = file;
  w->select_lock_line = line;
  i_unlock_task(flame_redraw_lock, "_lock_select_mode");
}

// The word is cleared and the sleepers are woken under the same task lock they test it under, so
// no wakeup falls between a waiter's test and its sleep.
void unlock_select_mode(flame_work* w) {
  i_lock_task(flame_redraw_lock);
  w->select_lock = 0;
  w->select_lock_file = nullptr;
  w->select_lock_line = 0;
  wakeup_task(&w->select_lock);
  i_unlock_task(flame_redraw_lock, "unlock_select_mode");
}

// The caller holds the select-mode lock. Grab enables the zoom buttons and rotate disables them,
// but only when that mode's own button exists; otherwise just the stored mode changes.
void set_move_mode(flame_work* w, std::int32_t mode) {
  if (mode == w->settings.select_mode) return;
  w->settings.select_mode = mode;
  if (mode == kSelectGrab && w->settings.grab_button != nullptr) {
    set_value(w->settings.grab_button, 1);
    set_enabled(w->settings.zoom_in, true);
    set_enabled(w->settings.zoom_out, true);
  } else if (mode == kSelectRotate && w->settings.rotate_button != nullptr) {
    set_value(w->settings.rotate_button, 1);
    set_enabled(w->settings.zoom_in, false);
    set_enabled(w->settings.zoom_out, false);
  }
}

void mode_button_handler(VObject* button, void* work, void*) {
  auto* w = static_cast<flame_work*>(work);
  VObjectStatus st;
  // A button whose value is 0, such as one just switched off in its group, changes nothing; the
  // one switched on sets the mode.
  if (button->get_status(&st, VSF_VALUE).code != 0 || st.value == 0 || flame_status_check(w) <= 0) return;
  _lock_select_mode(w, __FILE__, __LINE__);
  // The button fields are compared under the lock because set_flame_status replaces them while
  // holding it. A button that is no longer stored matches none of them and leaves the mode alone.
  if (button == w->settings.grab_button) set_move_mode(w, kSelectGrab);
  else if (button == w->settings.rotate_button) set_move_mode(w, kSelectRotate);
  else if (button == w->settings.click_button) set_move_mode(w, kSelectClick);
  unlock_select_mode(w);
}

void buttons_control_handler(VObject* object, void* work, void* argument) {
  auto* w = static_cast<flame_work*>(work);
  const auto* words = static_cast<const std::uint32_t*>(argument);
  // A missing argument counts as 0, so the mode is simply read again from the marshaler.
  switch (words != nullptr ? words[0] : 0) {
    case 0: get_marshaler_mode(w); break;
    case 1: zoom_in(object, w, nullptr); break;
    case 2: zoom_out(object, w, nullptr); break;
    default: break;
  }
}

VExError VqzFlameStandard::set_flame_status(const VqzFlameStatus* in, std::uint32_t flags) {
  if (!enter()) return {VERR_DESTROYED, 0, 0};
  flame_work* w = work_;
  VqzFlameStatus& s = w->settings;
  // Starts as the whole request and loses bits as settings are taken; the remainder goes back as
  // the second value of the result.
  std::uint32_t rest = flags;
  if (flags & kFlameStyle) {
    // Checked before anything is stored, so a style out of range leaves all settings untouched,
    // even when other flags are valid.
    if (in->style < kStyleOnFlameButton || in->style > kStyleExFlameButton) {
      vm_unlock();
      return {VERR_INVALID_PARAM, rest, 1};
    }
    s.style = in->style;
    rest &= ~kFlameStyle;
  }
  bool ws_changed = false;
  if (flags & kFlameDefaultWs) {
    // Compared before the field is overwritten. The frame is told at the end, and only if the
    // pointer differs.
    ws_changed = in->default_ws != s.default_ws;
    s.default_ws = in->default_ws;
    rest &= ~kFlameDefaultWs;
  }
  bool locked = false;
  // Takes the select-mode lock at most once, because a second take would wait for this very task.
  // With three buttons flagged, the first locks and the others pass. locked also decides whether
  // the group and mode are set up again below.
  auto take_lock = [&] {
    if (!locked) _lock_select_mode(w, __FILE__, __LINE__);
    locked = true;
  };
  // Pairs each flag with its field and handler. The zoom buttons call the zooms directly, while
  // the three mode buttons share a handler that recognises them by pointer.
  struct {
    std::uint32_t flag;
    VObject* VqzFlameStatus::*field;
    VHandlerFunc handler;
  } buttons[] = {{kFlameZoomIn, &VqzFlameStatus::zoom_in, &zoom_in},
                 {kFlameZoomOut, &VqzFlameStatus::zoom_out, &zoom_out},
                 {kFlameGrabButton, &VqzFlameStatus::grab_button, &mode_button_handler},
                 {kFlameRotateButton, &VqzFlameStatus::rotate_button, &mode_button_handler},
                 {kFlameClickButton, &VqzFlameStatus::click_button, &mode_button_handler}};
  for (const auto& b : buttons) {
    if (!(flags & b.flag)) continue;
    take_lock();
    // Must come before the assignment below, which overwrites the old button whose handler has to
    // be cleared.
    setup_button(this, w, s.*b.field, in->*b.field, b.handler);
    s.*b.field = in->*b.field;
    rest &= ~b.flag;
  }
  if (flags & kFlameButtonsControl) {
    s.buttons_control = in->buttons_control;
    setup_buttons_control(w);
    rest &= ~kFlameButtonsControl;
  }
  if (flags & kFlameIndicate) {
    s.indicate = in->indicate;
    // attach_indicator reads the stored setting, so the field is set first; with a null indicator
    // it attaches nothing.
    attach_indicator(w);
    rest &= ~kFlameIndicate;
  }
  if (flags & kFlameIndicateTree) {
    s.indicate_tree = in->indicate_tree;
    // The row records describe rows of the previous tree, so the new tree starts from an empty
    // list. A null or other kind of object leaves the widget without rows.
    drop_layer_rows(w);
    if (auto* tree = dynamic_cast<VqnTreeView*>(in->indicate_tree)) {
      VqnTreeViewStatus ts;
      // setup_of passes this direction on to each row it builds, so it is fetched before the rows
      // are requested.
      if (tree->get_qntreeview_status(&ts, VTREE_DIR).code == 0) w->tree_direction = std::int32_t(ts.direction);
      // The status can bring an image reference along, which is not needed here and is given back.
      if (ts.image != nullptr) v_image_unref(ts.image);
      attach_tree_focus(w);
      // A frame that has its layers already gets its rows now.
      if (w->switch_settings.mode != kSwitchIdle) vqz_flame_post(w, kVfqInsert);
    }
    rest &= ~kFlameIndicateTree;
  }
  if (flags & kFlameEyeImage) cut_images(in->eye_image, in->eye_rect, w->eye_images, 2);
  if (flags & kFlameInfoImage) cut_images(in->info_image, in->info_rect, w->info_images, 2);
  if (flags & kFlameBaseImage) cut_images(in->base_image, in->base_rect, w->base_images, 5);
  if (flags & kFlameInfoHandler) {
    w->info_handler = in->info_handler;
    w->info_data = in->info_data;
  }
  if (flags & kFlameSelectMode) {
    // Only the lock is taken here; the mode itself is applied further down, once the new buttons
    // are stored and grouped.
    take_lock();
    rest &= ~kFlameSelectMode;
  }
  if (flags & kFlameSpare) {
    s.spare = in->spare;
    rest &= ~kFlameSpare;
  }
  if (locked) {
    VRadioButton* leader = nullptr;
    for (VObject* b : {s.grab_button, s.rotate_button, s.click_button}) {
      auto* radio = dynamic_cast<VRadioButton*>(b);
      if (radio == nullptr) continue;
      // Each radio button joins the group of the one before it. A missing one is skipped: without
      // a rotate button, click joins grab directly.
      if (leader != nullptr) radio->set_radio_group(leader);
      leader = radio;
    }
    // The mode is applied even when it is the stored one, so that the
    // buttons show it.
    std::int32_t mode = (flags & kFlameSelectMode) ? in->select_mode : s.select_mode;
    // Clearing the stored mode keeps set_move_mode from returning early when the requested mode
    // equals it.
    s.select_mode = 0;
    set_move_mode(w, mode);
    unlock_select_mode(w);
  }
  if (ws_changed) {
    frame_status fs;
    wf_init_status(&fs);
    fs.s.flags = kStatusOption;
    fs.option = frame_option(s.default_ws);
    // The frame numbers this change although the widget has nothing to draw for it. Counting it
    // keeps the sequence unbroken: if 7 was last and this is 8, then 9 can follow at once instead
    // of waiting out the gap time in checkin_seq. The select-mode lock is released by now, since
    // the check-in may sleep.
    countup_seq(w, call_wf_set_status(&w->sw, &fs));
  }
  vm_unlock();
  return {0, rest, 0};
}

// Hands out the stored pointers themselves, with no copy and no added reference, unlike
// get_switch_status.
VExError VqzFlameStandard::get_flame_status(VqzFlameStatus* out, std::uint32_t flags) {
  if (!enter()) return {VERR_DESTROYED, 0, 0};
  const VqzFlameStatus& s = work_->settings;
  std::uint32_t rest = flags;
  // field is generic because the members have different types. A flag with no line below, such as
  // kFlameButtonsControl, stays in rest.
  auto give = [&](std::uint32_t flag, auto field) {
    if (!(flags & flag)) return;
    out->*field = s.*field;
    rest &= ~flag;
  };
  give(kFlameStyle, &VqzFlameStatus::style);
  give(kFlameDefaultWs, &VqzFlameStatus::default_ws);
  give(kFlameZoomIn, &VqzFlameStatus::zoom_in);
  give(kFlameZoomOut, &VqzFlameStatus::zoom_out);
  give(kFlameGrabButton, &VqzFlameStatus::grab_button);
  give(kFlameRotateButton, &VqzFlameStatus::rotate_button);
  give(kFlameClickButton, &VqzFlameStatus::click_button);
  give(kFlameIndicate, &VqzFlameStatus::indicate);
  give(kFlameIndicateTree, &VqzFlameStatus::indicate_tree);
  give(kFlameSelectMode, &VqzFlameStatus::select_mode);
  give(kFlameSpare, &VqzFlameStatus::spare);
  vm_unlock();
  return {0, rest, 0};
}

VExError VqzFlameStandard::set_switch_status(const VqzFlameSwitchStatus* in, std::uint32_t flags) {
  if (!enter()) return {VERR_DESTROYED, 0, 0};
  flame_work* w = work_;
  VqzFlameSwitchStatus& s = w->switch_settings;
  bool changed = false, mode_changed = false;
  if (flags & kSwitchFormat) changed = replace_text(&s.format, in->format);
  if (flags & kSwitchQuality) changed = replace_text(&s.quality, in->quality);
  if (flags & kSwitchPeripheral) changed = replace_text(&s.peripheral, in->peripheral);
  if (flags & kSwitchParameter) changed = replace_text(&s.parameter, in->parameter);
  if (flags & kSwitchAgentUrl) changed = replace_text(&s.agent_url, in->agent_url);
  if (flags & kSwitchMode) {
    // Compared before the new mode is stored. Setting the same mode again still sends the switch
    // and asks for a redraw, but skips the size and callback setup.
    mode_changed = in->mode != s.mode;
    changed = true;
    s.mode = in->mode;
  }
  // All stored values are sent, not just the flagged ones, so one changed text goes out together
  // with the current mode and the other texts.
  if (changed)
    call_wf_set_flame_switch(&w->sw, s.mode, s.agent_url, s.parameter, s.peripheral, s.format, s.quality);
  if (mode_changed) {
    // The size comes from the area's image; the defaults serve while there is no area or it has no
    // image yet.
    int width = kFlameDefaultWidth, height = kFlameDefaultHeight;
    if (w->area != nullptr) {
      if (VImage* image = w->area->get_image()) {
        width = image->width;
        height = image->height;
        // The image reference is given back once both sizes have been read.
        v_image_unref(image);
      }
    }
    frame_status fs;
    wf_init_status(&fs);
    fs.s.flags = kStatusWidth | kStatusHeight | kStatusCallback | kStatusOption;
    fs.s.width = width;
    fs.s.height = height;
    fs.callback = &interface_event_func;
    // The callback's argument is an integer, so the work record travels as one; it has to outlive
    // the registration.
    fs.callback_argument = reinterpret_cast<std::intptr_t>(w);
    fs.option = frame_option(w->settings.default_ws);
    // Counted without drawing, as in set_flame_status, so that the next numbered change does not
    // wait for this one.
    countup_seq(w, call_wf_set_status(&w->sw, &fs));
    // An indicator set while the switch was idle is attached to the radar
    // the new mode brings.
    attach_indicator(w);
  }
  if (changed) {
    i_lock_task(flame_redraw_lock);
    // Set and signalled under flame_redraw_lock, so a task that tests the request under that lock
    // cannot miss it before going to sleep.
    w->redraw_request = 1;
    wakeup_task(&w->redraw_request);
    i_unlock_task(flame_redraw_lock, "set_switch_status");
  }
  vm_unlock();
  return {0, 0, 0};
}

// Each text is a fresh copy that the caller frees with d_f_ree. The out fields are overwritten
// without freeing what they held.
VExError VqzFlameStandard::get_switch_status(VqzFlameSwitchStatus* out, std::uint32_t flags) {
  if (!enter()) return {VERR_DESTROYED, 0, 0};
  const VqzFlameSwitchStatus& s = work_->switch_settings;
  if (flags & kSwitchFormat) out->format = copy_text(s.format);
  if (flags & kSwitchQuality) out->quality = copy_text(s.quality);
  if (flags & kSwitchPeripheral) out->peripheral = copy_text(s.peripheral);
  if (flags & kSwitchParameter) out->parameter = copy_text(s.parameter);
  if (flags & kSwitchAgentUrl) out->agent_url = copy_text(s.agent_url);
  if (flags & kSwitchMode) out->mode = s.mode;
  vm_unlock();
  return {0, 0, 0};
}

VExError VqzFlameStandard::get_radar_status(VqzFlameRadarStatus* out, std::uint32_t flags) {
  if (!enter()) return {VERR_DESTROYED, 0, 0};
  std::uint32_t rest = flags;
  VExError r{};
  // Any of the three query flags asks for the same current list, so they are answered by one call
  // and cleared together.
  if (flags & (kRadarGetQuery | kRadarSetQuery | kRadarInsertQuery)) {
    out->query_list = call_wf_radar_get_query(&work_->sw);
    rest &= ~(kRadarGetQuery | kRadarSetQuery | kRadarInsertQuery);
  }
  // Without a buffer the loading flag stays in rest, which tells the caller it was not answered.
  if ((flags & kRadarLoadingStatus) && out->loading != nullptr) {
    int got = call_wf_loading_status(&work_->sw, out->loading);
    // The frame's negative answer goes out as the third value. The error is kept in r so that the
    // lock is released in one place for both outcomes.
    if (got < 0) r = {static_cast<VError>(-1009), rest, static_cast<std::uint32_t>(got)};
    else rest &= ~kRadarLoadingStatus;
  }
  vm_unlock();
  if (r.code != 0) return r;
  return {0, rest, 0};
}

// The operations run in a fixed order: delete, set, replace, insert. They share in->result, so
// with several flags the last one's result remains: delete plus insert reports the insert.
VExError VqzFlameStandard::set_radar_status(VqzFlameRadarStatus* in, std::uint32_t flags) {
  if (!enter()) return {VERR_DESTROYED, 0, 0};
  flame_switch* sw = &work_->sw;
  std::uint32_t rest = flags & ~kRadarGetQuery;
  if (flags & kRadarDeleteQuery) in->result = call_wf_radar_delete_query(sw, in->delete_id), rest &= ~kRadarDeleteQuery;
  if (flags & kRadarSetQuery) in->result = call_wf_radar_set_query(sw, in->set_list), rest &= ~kRadarSetQuery;
  if (flags & kRadarReplaceQuery)
    in->result = call_wf_radar_replace_query(sw, in->replace_list), rest &= ~kRadarReplaceQuery;
  if (flags & kRadarInsertQuery)
    in->result = call_wf_radar_insert_query(sw, in->insert_list), rest &= ~kRadarInsertQuery;
  if (flags & kRadarConditionEvent) {
    call_wf_radar_set_condition_event(sw, in->condition_callback, in->condition_data);
    rest &= ~kRadarConditionEvent;
  }
  vm_unlock();
  return {0, rest, 0};
}

VExError VqzFlameStandard::get_coordinate_status(VqzFlameCoordinateStatus* out, std::uint32_t flags) {
  if (!enter()) return {VERR_DESTROYED, 0, 0};
  if (flags == 0) {
    vm_unlock();
    return {};
  }
  frame_status fs;
  wf_init_status(&fs);
  int got = call_wf_status(&work_->sw, &fs, 1);
  vm_unlock();
  // The status is freed after a failure too. Nothing in out has been written then, and all
  // requested flags go back as unanswered.
  if (got != 0) {
    wf_free_status(&fs);
    return {VERR_NOT_READY, flags, 0};
  }
  // The base rectangle and the target are not read back: their flags are cleared and the fields in
  // out stay as they are.
  std::uint32_t rest = flags & ~(kCrdBaseRect | kCrdTarget);
  if (flags & kCrdStatusWord) out->status_word = fs.code, rest &= ~kCrdStatusWord;
  if (flags & kCrdLayerCount) out->layer_count = fs.s.layer_count, rest &= ~kCrdLayerCount;
  if (flags & kCrdCentre) {
    out->centre[0] = static_cast<float>(fs.s.centre_x);
    out->centre[1] = static_cast<float>(fs.s.centre_y);
    rest &= ~kCrdCentre;
  }
  if (flags & kCrdRotation) out->rotation = fs.s.angle, rest &= ~kCrdRotation;
  if (flags & kCrdResolution) out->resolution = fs.s.resolution, rest &= ~kCrdResolution;
  if (flags & kCrdUnit) {
    out->unit = fs.s.unit;  // handed over
    // With the pointer cleared, wf_free_status does not free the string the caller now owns;
    // free_VqzFlameCoordinateStatus with kCrdUnit does so later.
    fs.s.unit = nullptr;
    rest &= ~kCrdUnit;
  }
  if (flags & kCrdMapType) out->map_type = fs.s.projection, rest &= ~kCrdMapType;
  if (flags & kCrdBaseLayer) out->base_layer = fs.s.base_layer, rest &= ~kCrdBaseLayer;
  if (flags & kCrdLayers) out->layers = copy_out_layers(fs.s.layers), rest &= ~kCrdLayers;
  // The radius is given only when the frame reported one; otherwise its flag stays in rest.
  if ((flags & kCrdGlobeRadius) && (fs.s.flags & kStatusPpRadius))
    out->globe_radius = fs.s.pp_radius, rest &= ~kCrdGlobeRadius;
  wf_free_status(&fs);
  return {0, rest, 0};
}

VExError VqzFlameStandard::set_coordinate_status(const VqzFlameCoordinateStatus* in, std::uint32_t flags) {
  if (!enter()) return {VERR_DESTROYED, 0, 0};
  // No coordinate setting at all is no warp: creators without coordinate
  // attributes pass flags 0.
  if (flags == 0) {
    vm_unlock();
    return {0, 0, 0};
  }
  // A warp without a rotation flag goes to angle 0 and does not keep the current angle.
  const float angle = (flags & kCrdRotation) ? in->rotation : 0.0f;
  int kind = 0;
  std::uint32_t combination = 0;
  // The tests run in order and the first match wins, so target plus base rectangle is kind 1 even
  // if the bits of 0x828 are set too. That second test needs all its bits: 0x820 alone does not
  // pass it.
  if ((flags & (kCrdTarget | kCrdBaseRect)) == (kCrdTarget | kCrdBaseRect)) kind = 1, combination = 0x804;
  else if ((flags & 0x828) == 0x828) kind = 2, combination = 0x828;
  else if (flags & kCrdTarget) kind = 3, combination = 0x800;
  if (kind == 0) {
    vm_unlock();
    return {VERR_FLAGS_COMBINATION, 0, 0};
  }
  // The rectangle and the centre are passed only for the kind that uses them, and null otherwise.
  int got = call_wf_radar_warp(&work_->sw, kind, kind == 1 ? in->base_rect : nullptr,
                               kind == 2 ? in->centre : nullptr, in->resolution, angle, in->target);
  vm_unlock();
  // On failure the second value carries the frame's negative answer and the third the flag
  // combination that was tried.
  if (got < 0) return {VERR_CANT_SET, static_cast<std::uint32_t>(got), combination};
  return {0, 0, 0};
}
