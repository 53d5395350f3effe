// The log line of a failed incremental load.
#pragma once

#include "lang/values/value.h"

// Logs the printed value (list form) at level ERROR, layer QZ.
void log_error_value(const char* label, qn_sexp* value);
