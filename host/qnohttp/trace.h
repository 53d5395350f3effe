// Tracing of the version 2 transport: the version each open finds, its
// probes and their failures, and one line per write and read with the
// number of bytes. Lengths only: the data and the session cookie never go
// into a trace, since they carry what the peers exchange.
//
// Off unless a trace file is set, by set_qnohttp_trace_file or by the
// environment variable KELDAR_QNOHTTP_TRACE (read at the first trace).
// The file is appended to, created with mode 0600 and kept at 0600; a
// path that is a link, not a regular file or not the user's own is
// refused. Traces never go to the standard output.
#pragma once

#include <cstdint>

inline constexpr const char* kQNoHTTPTraceVariable = "KELDAR_QNOHTTP_TRACE";

// Opens the trace file (null closes it and stops tracing); false when the
// file cannot be opened as said above (tracing is then off).
bool set_qnohttp_trace_file(const char* path);
bool qnohttp_tracing();

// "PREFIX >> N bytes" for a transfer of count bytes (the bytes themselves
// are not written).
void test_print(const char* prefix, const void* bytes, std::int32_t count);
// One formatted line of the transport's own (no payload may be passed).
void qnohttp_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
