// The disposer: request lists handed over by callers that do not wait are
// freed once they have settled.
#include "lang/heap/gc.h"
#include "viewer/resource/loader/loader_internal.h"

int dispose_lrw(LOAD_RESOURCE_WORK* list, int value) {
  LOAD_RESOURCE_WORK* head = new_lrw(list);
  for (LOAD_RESOURCE_WORK* r = head; r != nullptr; r = r->next) r->disposal = value;
  return insert_queue(&res_disposer, &head->node, kInsertAlways);
}

void resource_disposer_task(void*) {
  const loader_remote& remote = get_loader_remote();
  int session = remote.open != nullptr ? remote.open() : 0;
  (void)session;
  for (;;) {
    queue_node* node = delete_queue(&res_disposer, nullptr, nullptr, 1);
    if (node == nullptr) continue;
    GcScope scope("_load_resource_task5");
    LOAD_RESOURCE_WORK* head = lrw_of(node);
    LOAD_RESOURCE_WORK* rest = head->next;
    free_lrw(head);
    wait_setup_resource(rest);
    free_lrw_req_next(rest);
  }
}
