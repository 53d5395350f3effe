// Loading a file into a running program (see load_file.cpp).
#pragma once

#include "builtins/registry/support.h"

#include <cstdint>

enum class load_format { raw = 0, qn = 1, exec = 2, text = 3, html = 4, text_escape = 5 };

// Called with 1 when the load's file has been closed, with 2 while the
// collector marks the load.
using load_close_callback = void (*)(int code, std::intptr_t user_data);

// Reader flag of the parsed formats: XML words stay strings, never numbers
// (the "format.text" attribute; the html format always has it).
constexpr std::uint32_t kLoadTextMode = 0x20;

// The file found by the script search (as named, beside the file `form`
// was read from, in the script directory, then the QNPATH search lists) in
// the given format: a lazy list (raw, qn, text, html, text_escape) or the
// last form's value (exec), or the error value. `form` gives the caller's
// file and the site of errors (may be null). reader_flags are ORed into
// the reader of the parsed formats.
qn_sexp* load_file(qnisp_env* env, qn_sexp* form, load_format format, const l_char* name, const l_char* encoding,
                   const l_char* terminator, std::uint32_t reader_flags, load_close_callback close,
                   std::intptr_t user_data);

// The collector's finaliser of delayed loads: closes the file of every load
// the last marking did not reach.
void sp_gc_load();
// Loads whose files are still open (for tests and reports).
int open_load_count();
