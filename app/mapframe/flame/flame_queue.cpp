// The widget event queue: row updates, base changes, pointer points and
// information lists, keyed per widget so that one worker at a time serves
// each widget's items in order. A run of items of one kind collapses to
// its last: only the newest state matters for rows and points.
#include "app/mapframe/flame/flame_internal.h"

#include "host/interp/interp.h"
#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/queues/queue.h"
#include "runtime/system/panic.h"
#include "viewer/frame/info/click_info.h"

#include <cstdio>
#include <string>


namespace {

SYS_QUEUE vqz_flame_queue{};

// Each widget gets three keys, so three separate runs: points under the bare pointer text,
// information lists under "-2", and rows together with base changes under "-1". For a work printed
// as 0x7f10, both an insert and a base change get "0x7f10-1", which keeps those two kinds in
// posting order relative to each other.
std::string key_of(const flame_work* work, std::int32_t kind) {
  char key[40];
  const char* suffix = kind == kVfqPoint ? "" : kind == kVfqInfoList ? "-2" : "-1";
  std::snprintf(key, sizeof key, "%p%s", static_cast<const void*>(work), suffix);
  return key;
}

// The returned text belongs to the item that carries it and goes back through d_f_ree in
// free_item. The extra cell holds the terminator that l_strcmp needs.
l_char* key_text(const std::string& key) {
  auto* out = static_cast<l_char*>(d_alloc(static_cast<std::int32_t>((key.size() + 1) * sizeof(l_char))));
  for (std::size_t i = 0; i < key.size(); ++i) out[i] = static_cast<unsigned char>(key[i]);
  out[key.size()] = 0;
  return out;
}

void free_item(vqz_flame_t* item) {
  if (item->list != nullptr) free_infolist(item->list);
  if (item->node.key != nullptr) d_f_ree(item->node.key);
  d_f_ree(item);
}

// The collector keeps the values of waiting information lists; a taken
// item's values join the taking worker's check point.
void mark_item(queue_node* node) {
  // The cast from node to item works only while node is the first member of vqz_flame_t.
  for (infolist_entry* e = reinterpret_cast<vqz_flame_t*>(node)->list; e != nullptr; e = e->next)
    gc_qz_sexp(e->value);
}
void take_item(queue_node* node) {
  for (infolist_entry* e = reinterpret_cast<vqz_flame_t*>(node)->list; e != nullptr; e = e->next)
    if (e->value != nullptr) gc_set(e->value, &gc_qz_sexp);
}

bool wants_items(const flame_work* work, std::int32_t kind) {
  // Information lists also reach a widget that has a handler but no tree.
  if (kind == kVfqInfoList) return work->settings.indicate_tree != nullptr || work->info_handler != nullptr;
  return work->settings.indicate_tree != nullptr;
}

vqz_flame_t* new_item(flame_work* work, std::int32_t kind) {
  auto* item = reinterpret_cast<vqz_flame_t*>(new_queue_node(sizeof(vqz_flame_t)));
  item->node.key = key_text(key_of(work, kind));
  item->kind = kind;
  item->work = work;
  return item;
}

void print_entries(const char* title, infolist_entry* list) {
  ss_printf("%s", title);
  for (infolist_entry* e = list; e != nullptr; e = e->next) {
    ss_printf("\t>> ");
    print_sexp(s_task_stdout(), e->value, 0);
    ss_printf("\n");
  }
  s_flush(s_task_stdout());
}

void handle_info_list(flame_work* work, infolist_entry* list) {
  if (list == nullptr) return;
  print_entries("ON_MOUSE INFORMATION(EVENT)\n", list);
  // Entries a, b, c reach the handler as the list (c b a). Entries without a value are left out,
  // and when none has one the handler is not called.
  qn_sexp* values = nullptr;
  for (infolist_entry* e = list; e != nullptr; e = e->next)
    if (e->value != nullptr) values = cons(e->value, values);  // the last entry first
  if (values != nullptr && work->info_handler != nullptr) {
    ss_printf("INTERFACE\n");
    call_info_handler(work, values);
    ss_printf("INTERFACE END\n");
    s_flush(s_task_stdout());
  }
}

// The item stays the caller's to free, also when it is dropped here for a widget that is gone. The
// work is read through a plain pointer, so it must outlive every item that names it.
void handle(vqz_flame_t* item) {
  flame_work* work = item->work;
  VqzFlameStandard* widget = work->widget;
  if (widget == nullptr || work->alive == 0) return;
  switch (item->kind) {
    case kVfqInsert: widget->_vfq_event_task_insert(item); break;
    case kVfqChangeBase: widget->_vfq_event_task_change_base(item); break;
    case kVfqPoint: widget->_vfq_event_task_point(item); break;
    case kVfqInfoList: handle_info_list(work, item->list); break;
    default: er_panic("vfg_event_task");
  }
}

// Serves one key until no item is left, holding one item back to see what follows it. From insert
// 1, insert 2, base change, insert 3 it handles insert 2, the base change and insert 3; insert 1
// is freed unhandled.
void vfq_event_task(void* argument) {
  auto* queue = static_cast<SYS_QUEUE*>(argument);
  flame_ensure_interpreter();
  l_char* key = touch_qkey(queue);
  if (key == nullptr) return;
  vqz_flame_t* pending = nullptr;
  for (;;) {
    GcScope scope("vfq_event_task");
    auto* item = reinterpret_cast<vqz_flame_t*>(delete_queue(queue, &sq_key_cond, key, 0));
    if (item == nullptr) {
      // Nothing follows the held item, so it is the last of its run and must be handled before the
      // key is released.
      if (pending != nullptr) handle(pending), free_item(pending);
      break;
    }
    if (pending != nullptr) {
      // A change of kind ends the run, so the held item was its newest; within a run it is merely
      // freed.
      if (pending->kind != item->kind) handle(pending);
      free_item(pending);
    }
    pending = item;
  }
  release_qkey(queue, key);
  d_f_ree(key);
  close_self_interpreter();
}

// Answers 0 for a match, as a comparison does; an item without a key never matches.
int same_key(SYS_QUEUE*, queue_node* item, void* key) {
  const l_char* a = item->key;
  const l_char* b = static_cast<const l_char*>(key);
  return a != nullptr && l_strcmp(a, b) == 0 ? 0 : 1;
}

}  // namespace

void init_vqz_flame_queue() {
  vqz_flame_queue.lock = &queue_lock_for_gc;
  // Collapsing relies on this order: the item taken last has to be the newest.
  vqz_flame_queue.flags = kQueueFifo;
  vqz_flame_queue.mark = &mark_item;
  vqz_flame_queue.delete_hook = &take_item;
  vqz_flame_queue.key_func = &vfq_event_task;
  vqz_flame_queue.key_task_priority = 2;
  setup_queue(&vqz_flame_queue);
}

void vqz_flame_post(flame_work* work, std::int32_t kind, flame_point point) {
  if (!wants_items(work, kind)) return;
  vqz_flame_t* item = new_item(work, kind);
  item->point = point;
  // From here the queue owns the item, and a worker may free it at once, so it must not be touched
  // afterwards.
  insert_queue(&vqz_flame_queue, &item->node, kInsertAlways);
}

// Takes over the list in every case: it is freed here when the widget does not want it, otherwise
// along with its item.
void vqz_flame_post_info(flame_work* work, infolist_entry* list) {
  if (!wants_items(work, kVfqInfoList)) {
    free_infolist(list);
    return;
  }
  vqz_flame_t* item = new_item(work, kVfqInfoList);
  item->list = list;
  // At most one information list waits per widget.
  if (auto* old = reinterpret_cast<vqz_flame_t*>(delete_queue(&vqz_flame_queue, &same_key, item->node.key, 0)))
    free_item(old);
  insert_queue(&vqz_flame_queue, &item->node, kInsertAlways);
}

// The handler runs on the calling task, which for posted lists is the queue's worker.
void call_info_handler(flame_work* work, qn_sexp* values) {
  if (work->info_handler != nullptr && work->widget != nullptr) work->info_handler(work->widget, work->info_data, values);
}
