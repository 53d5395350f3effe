// What the registry asks of the frames before the click and drawing parts
// exist: the indicate entries of a point request and the drawing
// operations of the resource table. Small stand-ins until those parts
// replace them.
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

// Drawing-side operations of the table rows until the frames install
// theirs: they do nothing and answer 0.
int frame_draw_stand_in(frame_context*, resource_entry*, draw_request*, const resource_ops*);
int frame_get_point_stand_in(point_context*, resource_entry*, point_request*, const resource_ops*);
int frame_entry_op_stand_in(resource_entry*, void*, const resource_ops*);
int frame_check_stand_in(resource_entry*, check_counters*, const resource_ops*);
int frame_close_stand_in(resource_entry*, const resource_ops*);
