// The current resource of code that runs for a resource: the entry bound
// as a pointer value to "__resource" in the environment the code runs in.
#pragma once

#include "lang/values/env.h"
#include "viewer/resource/entry/resource_entry.h"

// Evaluates "__resource" in env: a pointer value gives the entry (*error
// null); an error value is handed out in *error (entry null); any other
// value gives 0x80030806 from "__resource" with ("type missmatch") at
// `where`.
resource_entry* get_resource_ptr(qn_sexp** error, qnisp_env* env, const qn_sexp* where);
// Binds the entry as the current resource of env.
void bind_current_resource(qnisp_env* env, resource_entry* entry);
