// The radar environment: the builtins through which QN programs insert,
// change, read and delete a frame's query threads, zoom its view and read
// the known lumps. A child of Env0, bound there to the symbol radar and
// kept as special environment 6.
#pragma once

#include "lang/values/env.h"

struct radar;

// Makes the environment and binds the builtins; once.
void init_radar_builtins();
qnisp_env* radar_env();
// The radar of the frame the call names by its "flame-id" attribute, else
// of the first new or open frame; null when there is none.
radar* get_sf_rc_ptr(qn_sym_field* attributes);
