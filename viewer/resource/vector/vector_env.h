// The vector resource environment as far as the resource model needs it
// before the frames exist: the root tag "vector" over a tag environment
// holding "p2d-trailer", which walks a trailer stream into the current
// resource's objects. The frames' vector initialisation adds its tags to
// these environments and takes the objects over into its own records.
#pragma once

#include "lang/builtin/builtins.h"
#include "viewer/resource/trailer/trailer_walk.h"

extern qnisp_env* vector_resource_env;
extern qnisp_env* vector_tag_env;

// Creates draw_lock and both environments, stores the first as the type-3
// env and binds it in Env0 as "vector"; once.
void init_vector_env();

// The objects the trailer walks made for the entry (an empty set at
// first); valid until drop_vector_objects. Read and changed under the
// entry's pdb lock.
vector_objects* vector_objects_of(const resource_entry* entry);
void drop_vector_objects(const resource_entry* entry);

// (p2d-trailer RAW) on the current vector resource: nil, or 0x80040503
// from "p2d-trailer" when RAW is not a raw value or does not inflate, or
// when the current resource is not a vector resource.
QN_NATIVE(qn_p2d_trailer);
