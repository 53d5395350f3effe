// The server's builtins, each family registering into an environment.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

#include <string>

// SetAgent, GetPrefixMode, GetQNIinfo and GetVersion (the base env).
void register_protocol_builtins(qnisp_env* env);
// Get and the batch List (every agent's env).
void register_get_builtins(qnisp_env* env);
// GetInfo (the information agent's env).
void register_info_builtins(qnisp_env* env);
// Get with the tile answers of the tiled vector resources in front of the
// catalogue's Get (after register_get_builtins).
void register_tile_builtins(qnisp_env* env);
// GetInfo and the tile answers (the point-data agent qzpdbp).
void register_point_data_builtins(qnisp_env* env);
// The catalogue's (Get PATH), for Gets that are no tile request.
qn_sexp* plain_get(qnisp_env* env, qn_sexp* form, qn_sym_field* attributes);
// Get with the old-format raster tiles (the raster agent qzr64).
void register_qzr64_builtins(qnisp_env* env);
// MPRouting (the routing agent's env).
void register_routing_builtins(qnisp_env* env);
// pmd-status and pmd-query (the metadata agent's env).
void register_pmd_builtins(qnisp_env* env);

// Writes the request log's line for a form the calling connection sent.
void log_request(const std::string& op, int batch, const std::string& counts, qn_sexp* form);
