// The map type's environments and the tag builtins a map document runs:
// "point-map", "triangle-map", "horizontal-affen" and "angle", each acting
// on the current resource's map entry.
#pragma once

#include "lang/values/env.h"
#include "viewer/resource/registry/registry.h"

// Made by init_map: the tag env (no parent) and the map resource env
// (parent Env0, bound in Env0 as the environment value "map", with the
// root tag "map" over the tag env and "qv-status").
extern qnisp_env* map_tag_env;
extern qnisp_env* map_resource_env;

// Creates the map locks and the two environments; once, after Env0 exists.
void init_map();
// Binds the four tag builtins in env.
void add_map_tags(qnisp_env* env);

qn_sexp* point_map(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
                   std::intptr_t user_data);
qn_sexp* triangle_map(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
                      std::intptr_t user_data);
qn_sexp* horizontal_affen(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
                          std::intptr_t user_data);
qn_sexp* angle(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
               std::intptr_t user_data);
// (qv-status): (map . HEADER) of the current resource.
qn_sexp* qv_map_status(qnisp_env* env, qn_sexp* form, qnisp_env* bound, qn_sym_field* attributes,
                       std::intptr_t user_data);

// The map type's draw slot: a map is never drawn, so a call stops the
// program ("draw_map(1)").
[[noreturn]] int draw_map(frame_context* frame, resource_entry* entry, draw_request* request,
                          const resource_ops* ops);
