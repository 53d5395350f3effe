// The record behind the lazy lists of raw and text loads: one per load, on
// the collected heap, advanced by every element the program forces.
#pragma once

#include "builtins/load/load_file.h"
#include "host/stream.h"
#include "lang/values/value.h"

#include <vector>

struct automaton;
struct code_manager;

struct delayed_load : delay_func {
  stream* s;                    // null once closed
  std::intptr_t user_data;
  load_close_callback close;
  automaton* terminator;        // null: the whole text is one string
  l_char* pending;              // characters read past the last match (debug-allocated)
  std::int32_t pending_count;
  std::int32_t pending_position;
  std::int32_t escape;          // 2: "&cx...;" escapes are replaced
  code_manager* cm;             // the decoder of text loads
  void* cm_state;
  unsigned char* bytes;         // read-ahead of text loads (debug-allocated)
  std::int32_t byte_count;
  std::int32_t byte_position;
};

// A new lazy list over the open stream.
qn_sexp* new_raw_load(stream* s, load_close_callback close, std::intptr_t user_data);
qn_sexp* new_text_load(stream* s, automaton* terminator, bool escape, load_close_callback close,
                       std::intptr_t user_data);

// The next element of a text load's text, cut at the terminator; sets
// *end at the end of the file (the text may still hold characters).
// Returns false on a read error.
bool read_text_piece(delayed_load* load, std::vector<l_char>* text, bool* end);
// Replaces each "&cx" hexadecimal ";" escape by its character, in place.
void escape_handling(std::vector<l_char>* text);
// Closes the file, calls the close callback with 1, frees what the load
// holds outside the heap.
void finish_load(delayed_load* load, bool queue_close);
