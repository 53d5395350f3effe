// URL records: the parsed form of a server address, resource name or page
// address, held as l-strings, with its parser, printer and composition.
//
// Every text field is an l-string owned by the record (debug allocator), or
// null for an absent part. Records are plain values: whoever parses or
// copies into one releases it with free_url.
#pragma once

#include "runtime/lstring.h"

#include <cstdint>

struct url_t {
  l_string scheme;     // text before "://"
  l_string host;       // host name or address text
  std::int32_t port;   // given, else the scheme's well-known port, else 0
  l_string server;     // name of a first path segment "/@name"
  l_string directory;  // path up to and including its last "/"
  l_string file;       // path after its last "/"
  l_string query;      // text after "?"
  l_string fragment;   // text after "#"
  // Carried with the record (copied and freed with it); never filled by
  // the parser.
  l_string extra1;
  l_string extra2;
};

// Parses `text` into `out` (cleared first); allocations are charged to
// (file, line). 0, or -1 for a malformed host and port part, in which case
// `out` holds the parts read before the fault and must still be freed.
int xx_get_url2(url_t* out, const l_char* text, const char* file, int line);
#define get_url2(out, text) xx_get_url2((out), (text), __FILE__, __LINE__)

// The URL as text, handed to the calling task's release ring (valid until
// the task has handed in 50 more blocks; never freed by the caller). Null
// when the record has no scheme.
l_char* get_url_str2(const url_t* url);
// The request path: "/" directory file "?" query "#" fragment, without the
// server segment. A new l-string the caller frees.
l_char* get_url_filepath(const url_t* url);

// `relative` resolved against the path `base`; a new l-string, or null
// when either is missing or the relative path cannot be composed.
l_char* compose_path(const l_char* base, const l_char* relative);
// `relative` resolved against the URL `base`; a new l-string, or null.
l_char* compose_url(const l_char* base, const l_char* relative);

// Deep copy: every text field of `source` duplicated into `destination`.
void copy_url(url_t* destination, const url_t* source);
// Frees every text field; the record itself stays the caller's.
void free_url(url_t* url);
void zero_url(url_t* url);

// Pointer to the terminating 0 of `text`.
l_char* seek_ptr(l_char* text);
const l_char* seek_ptr(const l_char* text);

// Well-known port of a scheme, or -1 for a scheme not in the table.
int get_wkp(const l_char* scheme);

// Text comparison of two optional l-strings: 0 when both are null or both
// hold equal texts, else -1.
int _cmp(const l_char* a, const l_char* b);
// 0 when scheme, host (as hosts: see hostcmp), port, directory and file
// agree, else -1.
int url_cmp(const url_t* a, const url_t* b);
// The same with the hosts compared as texts.
int url_cmp_str(const url_t* a, const url_t* b);

// `text` with its host completed by the local domain, or a copy of `text`
// when there is nothing to complete. A new l-string the caller frees.
l_char* url_regulation(const l_char* text);
