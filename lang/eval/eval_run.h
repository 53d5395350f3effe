// Running QN text: every datum of an input, read at the XML level, is
// evaluated in one environment and its result printed in list form on a
// line of its own. The qn tool, the tests and the benchmarks run QN this
// way.
#pragma once

#include "lang/values/env.h"

#include <cstdint>

struct stream;

// The language a QN script of the core runs with: the core builtins, the
// units and their builtins, the loops and Append (in Env0). Once; later
// calls change nothing.
void init_script_language();

// Reads the input to its end; `name` is the file name the reader context
// (and so every error value pointing into the text) carries. Results are
// printed on `out` (nothing when null); error values print as error
// values. The number of data evaluated.
std::int64_t eval_stream(qnisp_env* env, stream* input, const char* name, stream* out);

// eval_stream over a text held in memory.
std::int64_t eval_text(qnisp_env* env, const char* text, const char* name, stream* out);
