#include "viewer/resource/registry/frame_stand_ins.h"

#include "runtime/memory/d_alloc.h"

indicate_entry* _insert_indicate(indicate_entry** list, resource_entry* entry) {
  for (indicate_entry* at = *list; at != nullptr; at = at->next)
    if (at->entry == entry) return at;
  auto* made = static_cast<indicate_entry*>(d_calloc(1, sizeof(indicate_entry)));
  made->entry = entry;
  made->flags = kIndicateActive;
  made->next = *list;
  *list = made;
  return made;
}

void free_indicate_list(indicate_entry* list) {
  while (list != nullptr) {
    indicate_entry* next = list->next;
    if (list->unit != nullptr) d_f_ree(list->unit);
    d_f_ree(list);
    list = next;
  }
}

int frame_draw_stand_in(frame_context*, resource_entry*, draw_request*, const resource_ops*) { return 0; }
int frame_get_point_stand_in(point_context*, resource_entry*, point_request*, const resource_ops*) { return 0; }
int frame_entry_op_stand_in(resource_entry*, void*, const resource_ops*) { return 0; }
int frame_check_stand_in(resource_entry*, check_counters*, const resource_ops*) { return 0; }
int frame_close_stand_in(resource_entry*, const resource_ops*) { return 0; }
