/*
 * Sets up and tears down resource entries and keeps the circular link lists that coordinates use.
 * A ring is a head that points to itself when empty, so insertion and removal need no null checks.
 * The entry's type picks the active union member both at creation and at release, so it must not
 * change in between.
 */
#include "viewer/resource/entry/resource_entry.h"

#include "runtime/memory/d_alloc.h"
#include "viewer/resource/coordinate/qv_coordinate.h"
#include "viewer/resource/maps/map.h"

#include <cstring>

SEM* res_lock = nullptr;

void init_res_lock() {
  if (res_lock == nullptr) i_new_lock(&res_lock, kLockNumberRes);
}

void c_link_ring_init(c_link* head) {
  head->next = head;
  head->previous = head;
}

void c_link_insert_before(c_link* before, c_link* link) {
  link->next = before;
  // Reads before->previous, which the last line overwrites, so the order matters.
  link->previous = before->previous;
  before->previous->next = link;
  before->previous = link;
}

void c_link_unlink(c_link* link) {
  link->previous->next = link->next;
  link->next->previous = link->previous;
  // Pointing the link at itself makes a second unlink harmless.
  link->next = link;
  link->previous = link;
}

// Does not touch the neighbours, so a link in a ring must be unlinked first.
void free_c_link(c_link* link) {
  free_url(&link->source_url);
  free_url(&link->destination_url);
  free_url(&link->map_url);
  d_f_ree(link);
}

int init_resource_entry(resource_entry* entry, resource_type type, const l_char* url_text) {
  std::memset(static_cast<void*>(entry), 0, sizeof *entry);
  entry->type = type;
  entry->minrect = kEmptyRect;
  entry->flags = type == kResourceCoordinate ? kEntryIndicateAuto : kEntryIndicateOn;
  if (type == kResourceCoordinate) {
    c_link_ring_init(&entry->coordinate.children);
    c_link_ring_init(&entry->coordinate.parents);
  } else if (type == kResourceMap) {
    init_map_data(&entry->map);
  }
  // Comes last, so a malformed URL still leaves an initialised entry that free_resource_entry can
  // take.
  if (url_text != nullptr && get_url2(&entry->entry_url, url_text) != 0) return -1;
  return 0;
}

void free_resource_entry(resource_entry* entry) {
  if (entry->type == kResourceCoordinate) {
    for (c_link* head : {&entry->coordinate.children, &entry->coordinate.parents}) {
      while (head->next != head) {
        c_link* link = head->next;
        c_link_unlink(link);
        free_c_link(link);
      }
    }
    free_coordinate_texts(&entry->coordinate);
  } else if (entry->type == kResourceMap) {
    free_map_data(&entry->map);
  } else if (entry->type == kResourceVector) {
    free_scheme_list(&entry->vector.schemes);
  }
  free_url(&entry->entry_url);
  free_url(&entry->target_url);
  free_c_unit(&entry->unit);
  free_bib_list(entry->bib_list);
  entry->bib_list = nullptr;
  free_note_list(entry->notes);
  entry->notes = nullptr;
}
