// The kind parts of stream records, for the layer's own files.
#pragma once

#include "host/stream_kind.h"

// File kind (and its terminal variant of the standard streams).
struct file_record : stream_record {
  int descriptor;
};

extern s_table s_file_table;
extern s_table s_file_table_terminal;
extern s_table s_terminal_table;
extern s_table s_string_table;
extern s_table s_chain_table;
extern s_table s_fpipe_table;

// The terminal write, shared with the standard streams' table: every byte
// to the process's standard output, control bytes shown as "[^%02x]",
// through stdio's buffer (flushed at once on a terminal or for the standard
// error stream). -1 once writing to standard output failed.
std::int32_t s_write_terminal(stream_record* s, const void* bytes, std::int32_t length);
// Flushes that buffer: 0, or -1 when the write failed.
int s_flush_standard_output();

// A socket stream over a bare descriptor (never connected), as the file
// kind's descriptor opener makes it for the socket table.
stream* _s_open_bare_socket(int descriptor);

void init_file_stream();
void init_socket_stream();
void init_terminal_stream();
void init_flush_pipe_stream();
