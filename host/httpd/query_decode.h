// Query variables of the local HTTP server in the Japanese encodings: the
// encoding of a decoded value is guessed from its bytes and the value is
// read with that code manager.
#pragma once

#include "lang/values/env.h"

#include <string>

struct code_manager;

enum kanji_code { kKanjiUnknown = 0, kKanjiEuc = 1, kKanjiSjis = 2, kKanjiJis = 3 };

// The guess: an ESC before the first byte above 0x80 means JIS; else the
// first such byte and the one after it decide between EUC-JP (both in
// A1..FE) and Shift-JIS (lead 81..9F or E0..FC, trail 40..FC but 7F);
// anything else is unknown.
kanji_code get_kanji_code(const std::string& bytes);
// The code manager of a guess; the standard one when unknown.
code_manager* kanji_code_manager(kanji_code code);

// Binds the query variables of `text` (name=value&..., both decoded, each
// value read in the encoding guessed for it) in env. A name bound anywhere
// along env's chain already (a builtin, GET, QUERY_STRING, polling-count
// and the rest) is left alone: outside input does not redefine what the
// page's code calls. False on a bad escape or a NUL (nothing is bound
// then).
bool parse_http_query(qnisp_env* env, const std::string& text);
