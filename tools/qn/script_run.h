// A script run to its end by a command-line tool: each datum is evaluated
// in turn and its value printed, with the script's encoding declaration
// applied to the stream being read.
#pragma once

#include "lang/values/env.h"

#include <cstdint>

struct stream;

struct script_outcome {
  std::int64_t forms = 0;   // top-level forms evaluated
  std::int64_t errors = 0;  // of them, those whose value was an error value
};

// Reads `input` to its end under the reader context `name`. A declaration
// <?qn encoding="..."?> (or <?xml ...?>) among the first two forms switches
// the reading of every form after it; without one the stream's own code
// set holds (Shift-JIS for files). Each value is printed in list form on
// a line of its own on `out` (nothing when null).
script_outcome run_script(qnisp_env* env, stream* input, const char* name, stream* out);
