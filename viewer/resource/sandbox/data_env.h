// The data environment: where every form that comes from a server is
// evaluated (data documents, base-unit scripts, scale forms, data forms
// read back from the cache). It reaches only the pure builtins (control
// flow, lists, strings, elements, URL texts, units, numbers), the
// resource builtins acting on the current resource and the tag builtins
// of the resource's type; files, processes, interpreters, sessions,
// threads, settings and the top environments are out of reach, so a name
// of theirs is an undefined symbol.
#pragma once

#include "lang/values/env.h"
#include "viewer/resource/entry/resource_entry.h"

// A new environment for one form of the entry (null: no current
// resource): definitions land in it, "__resource" is bound to the entry,
// and lookups go on to the own bindings of the entry's type env, then to
// the shared pure builtins. Call after the builtins and the type envs are
// made (init_resource).
qnisp_env* data_env_for(resource_entry* entry);
// The shared environment of the pure builtins alone (made once).
qnisp_env* data_builtin_env();
// Marks the shared environments (the resource model's root walk).
void gc_data_env();
