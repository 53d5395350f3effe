// The objects of each vector resource and the tags of vector documents
// that make them: "p2d-trailer" (trailer streams into polygons),
// "polygon2d", "line-color", "padding-color", "mark" and "information".
#pragma once

#include "viewer/resource/geometry/geometry.h"
#include "viewer/vector/vector_object.h"

#include <cstdint>

struct resource_entry;

// The entry's objects, made on first use over its minimum rectangle.
vector_store* vector_store_of(resource_entry* entry);
// Frees the entry's objects (pinned ones stay until their passes end).
void drop_vector_store(resource_entry* entry);

// Where a stream's dirty rectangle goes (the frames mark it in every layer
// showing the resource); null: nowhere.
extern void (*vector_dirty_hook)(resource_entry* entry, const qz_rect& rect);

// Where an "information" tag's form goes (the click information files it
// on the object for every frame showing the resource); its result is the
// tag's. Null: the form stays on its object as it stands.
extern qn_sexp* (*vector_information_hook)(resource_entry* entry, std::uint32_t code, qn_sexp* form);

// How a tiled resource's tile codes become object codes: each QN tile
// numbers its objects its own way, the tile loading maps them to fresh
// ids (called under the pdb lock). Null: codes stand as given.
extern std::uint32_t (*vector_tile_code_hook)(resource_entry* entry, std::uint32_t code);

// Where an object a click found becomes an information card (the click
// information); null: no card.
struct daviri_flame;
extern void (*vector_card_hook)(daviri_flame* frame, resource_entry* entry, vector_object* object);

// Binds the tags in the vector tag environment (after init_vector_env);
// once.
void init_draw_qz();
// Binds "qv-status" in the vector resource environment and the tags
// "set-scheme", "get-object-information" and "end" (init_draw_qz calls
// it).
void init_vector_builtins();
