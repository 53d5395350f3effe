// What the registry asks of the frames before they exist: the indicate
// entries of a point request, the re-check of every frame's loaded
// structure, and the drawing operations of the resource table. Small
// stand-ins that keep the calls honest (they record what was asked) until
// the frames replace them.
#pragma once

#include "viewer/resource/registry/registry.h"

#include <cstdint>

// A resource's entry in a frame's indicate list.
struct indicate_entry {
  indicate_entry* next;
  resource_entry* entry;
  std::uint32_t flags;  // bit 0: active; kIndicateFound once a point was found
  double point[2];
  l_char* unit;  // copy of the resource's unit text, or null
};
constexpr std::uint32_t kIndicateActive = 0x1;
constexpr std::uint32_t kIndicateFound = 0x2;

// The entry's indicate entry in *list (made active and prepended when
// missing). Entries are released with free_indicate_list.
indicate_entry* _insert_indicate(indicate_entry** list, resource_entry* entry);
void free_indicate_list(indicate_entry* list);

// Asks every frame to re-check its loaded structure with the change mask.
// Without frames it only counts the requests.
void assert_ls_all(int mask);
// Number of assert_ls_all calls and the union of their masks so far.
int assert_ls_all_count();
int assert_ls_all_mask();

// Drawing-side operations of the table rows until the frames install
// theirs: they do nothing and answer 0.
int frame_draw_stand_in(frame_context*, resource_entry*, draw_request*, const resource_ops*);
int frame_get_point_stand_in(point_context*, resource_entry*, point_request*, const resource_ops*);
int frame_entry_op_stand_in(resource_entry*, void*, const resource_ops*);
int frame_check_stand_in(resource_entry*, check_counters*, const resource_ops*);
int frame_close_stand_in(resource_entry*, const resource_ops*);
