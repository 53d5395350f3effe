// The objects of each vector resource and the tags of vector documents
// that make them: "p2d-trailer" (trailer streams into polygons),
// "polygon2d", "line-color", "padding-color", "mark" and "information".
#pragma once

#include "viewer/resource/geometry/geometry.h"
#include "viewer/vector/vector_object.h"

struct resource_entry;

// The entry's objects, made on first use over its minimum rectangle.
vector_store* vector_store_of(resource_entry* entry);
// Frees the entry's objects (pinned ones stay until their passes end).
void drop_vector_store(resource_entry* entry);

// Where a stream's dirty rectangle goes (the frames mark it in every layer
// showing the resource); null: nowhere.
extern void (*vector_dirty_hook)(resource_entry* entry, const qz_rect& rect);

// Binds the tags in the vector tag environment (after init_vector_env);
// once.
void init_draw_qz();
// Binds "qv-status" in the vector resource environment and the tags
// "set-scheme", "get-object-information" and "end" (init_draw_qz calls
// it).
void init_vector_builtins();
