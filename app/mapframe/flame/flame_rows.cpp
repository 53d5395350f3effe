// The widget's side of the layer rows beside the map: rows following the
// frame's layer list, the base layer and base lock on the rows' buttons,
// the eye that hides a layer, the pointer's coordinates per layer, the
// copy of selected row texts, and the level indicator fed from the
// radar's loading counters.
//
// The rows' buttons, the tree's focus callback and the indicator's queued
// calls may outlive the widget (the tree and the queue are not the
// widget's), so they carry the widget's handle, which is dropped when the
// widget is destroyed, and never the widget or its record.
#include "app/mapframe/flame/flame_internal.h"

#include "app/mapframe/rows/layer_rows.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "runtime/url/url.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/blocks/indicate.h"
#include "toolkit/blocks/qn_tree_view.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/clipboard/vdata.h"
#include "toolkit/menu/vmenu_item.h"
#include "toolkit/v_queue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

layer_rows* rows_of(flame_work* w) {
  if (w->rows == nullptr) w->rows = new layer_rows;
  return static_cast<layer_rows*>(w->rows);
}

void* handle_data(flame_work* w) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(flame_handle(w))); }

VqzFlameStandard* widget_of(void* data) {
  return static_cast<VqzFlameStandard*>(row_handle_lookup(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data))));
}

void eye_handler(VObject* button, void* data, void*) {
  if (VqzFlameStandard* widget = widget_of(data)) widget->_eye_handler(button);
}
void base_handler(VObject* button, void* data, void*) {
  if (VqzFlameStandard* widget = widget_of(data)) widget->_base_handler(button);
}

row_setup setup_of(flame_work* w, VqnTreeView* tree) {
  row_setup s;
  s.tree = tree;
  s.direction = w->tree_direction;
  s.eye_images = w->eye_images;
  s.info_images = w->info_images;
  s.base_images = w->base_images;
  s.eye_handler = {&eye_handler, handle_data(w)};
  s.base_handler = {&base_handler, handle_data(w)};
  return s;
}

VqnTreeView* tree_of(flame_work* w) { return dynamic_cast<VqnTreeView*>(w->settings.indicate_tree); }

// Sets a row's base bits and its button when they changed.
void show_base(flame_work* w, tv_shadow& row, std::uint32_t flags) {
  if (flags == row.flags) return;
  row.flags = flags;
  set_button_quietly(row.base, base_button_value(flags), {&base_handler, handle_data(w)});
}

std::int32_t button_value(VexDraw* button) {
  VObjectStatus st;
  if (button == nullptr || button->get_status(&st, VSF_VALUE).code != 0) return 0;
  return st.value;
}

l_char* copy_or_null(const l_char* text) { return text != nullptr ? ll_copy_str(text) : nullptr; }

std::string ascii(const l_char* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text < 128 ? *text : '?');
  return out;
}

// The row count, then one line per row, top first: its layer's entry URL
// and flags.
void trace_rows(const layer_rows* rows) {
  flame_trace("rows %d", static_cast<int>(rows->rows.size()));
  int i = 0;
  for (const tv_shadow& r : rows->rows) flame_trace("row %d %s 0x%x", i++, ascii(r.url).c_str(), r.flags);
}

struct radar_block {
  std::int32_t counters[19];
};

void cb_indicate_from_radar(VObject*, void* data, void* argument) {
  VqzFlameStandard* widget = widget_of(data);
  if (widget == nullptr || argument == nullptr) return;
  const auto* block = static_cast<const radar_block*>(argument);
  flame_work* w = widget->work();
  widget->vm_lock();
  if (!widget->alive() || w->alive == 0) {
    widget->vm_unlock();
    return;
  }
  for (int i = 0; i < 19; ++i) w->indicate_counters[i] = block->counters[i];
  auto* indicator = dynamic_cast<VqzIndicate*>(w->settings.indicate);
  VqzIndicateMeter meter = radar_gauges(block->counters);
  widget->vm_unlock();
  std::string line = "gauges";
  for (int i = 0; i < 12; ++i) line += " " + std::to_string(meter.level[i]);
  flame_trace("%s", line.c_str());
  // The indicator takes its own composite lock; the widget's comes first.
  if (indicator != nullptr) indicator->set_indicate_meter(&meter, kRadarGaugeMask);
}

// The frame's status asked afresh, not from the cache: a cached list may
// be older than the change that raised the event. False (nothing to free)
// when the frame does not answer.
bool fresh_status(flame_work* w, frame_status* fs) {
  wf_init_status(fs);
  if (call_wf_status(&w->sw, fs, 0) == 0) return true;
  wf_free_status(fs);
  return false;
}

}  // namespace

std::uint32_t flame_handle(flame_work* w) {
  if (w->handle == 0 && w->widget != nullptr) w->handle = row_handle_register(w->widget);
  return w->handle;
}

void drop_layer_rows(flame_work* w) {
  delete static_cast<layer_rows*>(w->rows);
  w->rows = nullptr;
  w->row_count = 0;
}

void drop_flame_handle(flame_work* w) {
  if (w->handle != 0) row_handle_drop(w->handle);
  w->handle = 0;
}

void indicate_from_radar(radar_indicate* counters, void* data) {
  VqzFlameStandard* widget = widget_of(data);
  if (widget == nullptr || counters == nullptr) return;
  radar_block block{};
  for (int i = 0; i < 19; ++i) block.counters[i] = counters->count[i];
  vq_insert_callback(widget, &cb_indicate_from_radar, data, &block, sizeof block);
}

void attach_indicator(flame_work* w) {
  if (w->settings.indicate != nullptr) call_wf_radar_set_indicate_event(&w->sw, &indicate_from_radar, handle_data(w));
}

void attach_tree_focus(flame_work* w) {
  VqnTreeView* tree = tree_of(w);
  if (tree == nullptr) return;
  VqnTreeViewStatus ts;
  ts.focus_callback = &flame_focus_handler;
  ts.focus_data = flame_handle(w);
  tree->set_qntreeview_status(&ts, VTREE_FOCUS);
}

int flame_focus_handler(int mode, VqnTreeView*, int command, int count, VObject** objects, std::uint32_t data) {
  switch (mode) {
    case 1: return count > 0 ? static_cast<int>(VEDIT_COPY) : 0;
    case 2: {
      VqzFlameStandard* widget = widget_of(reinterpret_cast<void*>(static_cast<std::uintptr_t>(data)));
      return widget != nullptr ? widget->_flame_focus_handler(command, count, objects) : 0;
    }
    case 3:
    case 4: return 0;
    default: er_panic("flame_focus_handler");
  }
  return 0;
}

void VqzFlameStandard::_vfq_event_task_insert(vqz_flame_t*) {
  flame_work* w = work_;
  if (tree_of(w) == nullptr) return;
  frame_status fs;
  if (!fresh_status(w, &fs)) return;
  if (enter()) {
    VqnTreeView* tree = tree_of(w);
    if (tree != nullptr) {
      layer_rows* rows = rows_of(w);
      std::vector<const daviri_layer_status*> layers;
      std::vector<row_key> keys, row_keys;
      for (const daviri_layer_status* l = fs.s.layers; l != nullptr; l = l->next) {
        layers.push_back(l);
        keys.push_back({l->resource, l->id});
      }
      for (const tv_shadow& r : rows->rows) row_keys.push_back(r.key);
      row_setup setup = setup_of(w, tree);
      follow_layers(
          row_keys, keys, [&](int index, int layer) { insert_tv_shadow(rows, setup, index, *layers[std::size_t(layer)]); },
          [&](int index) { delete_tv_shadow(rows, tree, index); });
      w->row_count = static_cast<std::int32_t>(rows->rows.size());
      trace_rows(rows);
    }
    vm_unlock();
  }
  wf_free_status(&fs);
}

void VqzFlameStandard::_vfq_event_task_change_base(vqz_flame_t*) {
  flame_work* w = work_;
  if (tree_of(w) == nullptr) return;
  frame_status fs;
  if (!fresh_status(w, &fs)) return;
  if (enter()) {
    const daviri_layer_status* base = nullptr;
    for (const daviri_layer_status* l = fs.s.layers; l != nullptr && base == nullptr; l = l->next)
      if (l->id == fs.s.base_layer) base = l;
    if (base != nullptr && w->rows != nullptr) {
      row_key key{base->resource, base->id};
      for (tv_shadow& r : rows_of(w)->rows)
        show_base(w, r, r.key == key ? r.flags | kRowBaseLayer : r.flags & ~kRowBaseLayer);
    }
    vm_unlock();
  }
  wf_free_status(&fs);
}

void VqzFlameStandard::_vfq_event_task_point(vqz_flame_t* item) {
  flame_work* w = work_;
  if (tree_of(w) == nullptr) return;
  // The map points of the pointer's pixel and of its right neighbour give
  // the resolution at the pointer.
  frame_status at, next;
  wf_init_status(&at);
  wf_init_status(&next);
  call_wf_indicate(&w->sw, nullptr, item->point.x, item->point.y, 0);
  int got = call_wf_status(&w->sw, &at, 1);
  // The neighbour is asked for only when there is a point to show: a
  // frame whose status lists no points costs one question a move.
  bool active = false;
  for (const status_indicate* e = at.s.indicate; e != nullptr && !active; e = e->next) active = (e->flags & 1) != 0;
  if (got == 0 && active) {
    call_wf_indicate(&w->sw, nullptr, item->point.x + 1, item->point.y, 0);
    call_wf_status(&w->sw, &next, 1);
  }
  if (got == 0 && enter()) {
    for (const status_indicate* e = at.s.indicate; e != nullptr && w->rows != nullptr; e = e->next) {
      if (!(e->flags & 1)) continue;
      const l_char* url = get_url_str2(&e->url);  // the task's release ring keeps it
      const status_indicate* n = nullptr;
      for (const status_indicate* o = next.s.indicate; o != nullptr && n == nullptr; o = o->next)
        if (url_cmp_str(&o->url, &e->url) == 0) n = o;
      for (tv_shadow& r : rows_of(w)->rows) {
        if (r.coordinate == nullptr || r.url == nullptr || url == nullptr || l_strcmp(r.url, url) != 0) continue;
        const double* p2 = n != nullptr ? n->point : e->point;
        std::vector<l_char> text = coordinate_text(e->point[0], e->point[1], p2[0], p2[1], e->unit);
        set_row_text(r.coordinate, text.data());
      }
    }
    vm_unlock();
  }
  wf_free_status(&at);
  wf_free_status(&next);
}

void VqzFlameStandard::_eye_handler(VObject* button) {
  flame_work* w = work_;
  if (!enter()) return;
  tv_shadow* row = shadow_of_button(static_cast<layer_rows*>(w->rows), button);
  l_char* url = nullptr;
  std::uint32_t value = 0;
  if (row != nullptr && row->url != nullptr && button == row->eye) {
    value = button_value(row->eye) == 1 ? std::uint32_t{kRowHidden} : 0u;
    row->flags = (row->flags & ~kRowHidden) | value;
    url = copy_or_null(row->url);
  }
  vm_unlock();
  if (url == nullptr) return;
  flame_trace("call_wf_set_overlay(0x%x, 0x%x)", value, kRowHidden);
  call_wf_set_overlay(&w->sw, url, value, kRowHidden);
  d_f_ree(url);
}

void VqzFlameStandard::_base_handler(VObject* button) {
  flame_work* w = work_;
  if (!enter()) return;
  auto* rows = static_cast<layer_rows*>(w->rows);
  tv_shadow* row = shadow_of_button(rows, button);
  l_char* url = nullptr;
  std::uint32_t lock = 0;
  if (row != nullptr && button == row->base) {
    // The click stepped the button's picture; the row's bits decide it.
    show_base(w, *row, row->flags ^ kRowBaseLock);
    lock = row->flags & kRowBaseLock;
    if (lock != 0)
      for (tv_shadow& other : rows->rows)
        if (&other != row && (other.flags & kRowBaseLock)) show_base(w, other, other.flags & ~kRowBaseLock);
    url = copy_or_null(row->url);
  }
  vm_unlock();
  if (url == nullptr) return;
  flame_trace("call_wf_set_overlay(0x%x, 0x%x)", lock, kRowBaseLock);
  trace_rows(rows);
  call_wf_set_overlay(&w->sw, url, lock, kRowBaseLock);
  d_f_ree(url);
}

int VqzFlameStandard::_flame_focus_handler(int command, int count, VObject** wrappers) {
  flame_work* w = work_;
  if (!enter()) return 0;
  if (command != MIT_COPY) {
    vm_unlock();
    return 0;
  }
  std::vector<copy_row> rows;
  if (w->rows != nullptr)
    for (const tv_shadow& r : rows_of(w)->rows)
      rows.push_back({r.line_wrapper, r.coordinate_wrapper, row_text(r.name), row_text(r.coordinate)});
  std::vector<const void*> selected(wrappers, wrappers + (wrappers != nullptr ? count : 0));
  std::vector<l_char> text = copied_text(rows, selected);
  vm_unlock();
  (new VdataLString(text.data()))->store_into_clipboard(nullptr);
  return static_cast<int>(VEDIT_COPY);
}
