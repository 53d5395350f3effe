// The option language of OpenInterpreter: a private environment of option
// builtins that fill the interpreter record named by "__qni", and inside
// its Permission declarations Allow and Deny.
#pragma once

#include "lang/values/env.h"
#include "runtime/lstring.h"

#include <cstdint>

qnisp_env* make_option_env();
// A kind's number by its OpenInterpreter name, -1 for none.
int kind_by_name(const l_char* name);
// Dotted IPv4 text ("127.0.0.1") in host order; false when malformed.
bool parse_dotted_ipv4(const l_char* text, std::uint32_t* out);
