// Coordinate resources (type 1): the creator that fills a coordinate's
// data from its meta form, its children and parents rings of links to
// maps, the coordinate environment with its builtins and root tag, and
// the look-ups of the map between two coordinate systems.
#pragma once

#include "lang/values/env.h"
#include "viewer/resource/entry/resource_entry.h"

// The coordinate environment (parent Env0; also bound in Env0 as
// "coordinate") and the tag environment of its root tag.
extern qnisp_env* coordinate_env;
extern qnisp_env* coordinate_tag_env;

// Builds both environments, stores the first as the type env of
// coordinates and installs the collector hook of coordinate values. Once.
void init_coordinate();

// The creator of type 1: mode 0 new, 1 clear (the links are released and
// the data read afresh), 2 keep (links, parameters, overlay and visible
// range stay). The empty list, or an error value 0x80040503 from
// "qv-new-resource(coordinate)".
qn_sexp* qv_new_coordinate(resource_entry* entry, qn_sexp* meta, int mode);

// Add the links of a children index ((cindex TIME) (record (dest U) (src
// U) (map U) [(dp N)] [(mod A B)] [(mr X0 Y0 X1 Y1)]) ...) or of a parent
// list ((record (dest U) [(dp N)] (map U)) ...). A record whose source
// (children) or destination (parents) is already linked adds nothing;
// the check and the insertion are one hold of res_lock. Malformed records
// are reported on standard error and skipped. Both answer 0 (what a
// record lacks is skipped, never a failure of the whole list).
int load_children(resource_entry* entry, qn_sexp* index);
int load_parents(resource_entry* entry, qn_sexp* list);
// Number of links in a ring (tests and status).
int c_link_count(const c_link* head);

// The child link whose source URL equals the URL, or null.
c_link* get_mapping(resource_entry* entry, const url_t* url);

// The map resource of the destination coordinate's child link from the
// source URL: the destination is loaded, the map loaded from the link's
// map URL on first use and kept in the link. Null when a load fails or no
// link matches. A map URL on loopback is followed only when the
// destination coordinate is itself on loopback.
resource_entry* get_map_between(const l_char* source_url, const l_char* destination_url);
// The map of the destination's child link whose source is the entry; no
// loading. Null when none.
resource_entry* get_map_between2(resource_entry* source, resource_entry* destination);

// How get_map_between loads a resource by URL: the loader by default;
// tests install their own (null puts the default back).
using coordinate_load_fn = resource_entry* (*)(const url_t* url);
void set_coordinate_loader(coordinate_load_fn load);

// qv-set-status of the coordinate env (the frames' own builtin calls it):
// indicate bits on the coordinate and/or its children's sources.
qn_sexp* qv_set_status_coordinate(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
                                  std::intptr_t user_data);

// An integer or floating value into a float: 0, or -1 for another type.
int get_fi(float* out, qn_sexp* value);
// Fills the class ids, body and pri from a cid element: 0, or -1 when the
// element is missing or malformed (class ids null).
int get_cid_from_sexp(resource_entry* entry, qn_sexp* element);
// Marks the coordinate's initial and button-action forms and clips.
void gc_qv_coordinate(resource_entry* entry);
// Releases what a coordinate's data owns besides its links.
void free_coordinate_texts(coordinate_data* data);
