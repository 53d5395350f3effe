// The limits every reader context shares.
#include "lang/reader/read_context.h"

namespace {

reader_limits g_limits{kDefaultMaxRawLength, kDefaultMaxDepth, kDefaultMaxEntityDepth};

}  // namespace

const reader_limits& get_reader_limits() { return g_limits; }
void set_reader_limits(const reader_limits& limits) { g_limits = limits; }
