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
// MPRouting (the routing agent's env).
void register_routing_builtins(qnisp_env* env);
// pmd-status and pmd-query (the metadata agent's env).
void register_pmd_builtins(qnisp_env* env);

// Writes the request log's line for a form the calling connection sent.
void log_request(const std::string& op, int batch, const std::string& counts, qn_sexp* form);
