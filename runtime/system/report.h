// The program-wide report call. Until the log system is up, reports go to
// standard error, where the diagnostics of the runtime are read.
#pragma once

#include <cstdarg>

enum log_level { LOG_TEST = 0, LOG_DEBUG, LOG_WARNING, LOG_ERROR, LOG_SYSTEM, LOG_MESSAGE };
enum log_layer { LOG_NANE = 0, LOG_LIB, LOG_QNOHTTP, LOG_STREAM, LOG_QN, LOG_QZ, LOG_UI };

// `templ` is always null for callers of the runtime. 0 when the report was
// handed to the log system, -1 when none is installed yet (the report then
// goes to standard error).
int log_printf(int level, int layer, const char* templ, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// A sink replaces the default (standard error) once the log system exists.
using log_sink = void (*)(int level, int layer, const char* text);
void set_log_sink(log_sink sink);
