// The document declaration's encoding switches, for the loaders as well.
#pragma once

#include "host/stream.h"
#include "lang/values/value.h"

// Switches the code manager of the reader context `form` was read from to
// the one named (the standard one for a name no manager carries): the old
// manager's decoding state ends, the new one's begins, and every further
// character of that reader is decoded with it. A form without a reader
// context is left alone.
void _q_xml_encoding(qn_sexp* form, const l_char* encoding_name);
// The same for a stream's code manager.
void set_encoding_st(stream* s, const l_char* encoding_name);
