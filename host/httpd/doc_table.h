// The local HTTP server's document table: a QN list of entries, the most
// recently registered first. An entry is itself a list: the segment count
// (negated when a segment is "**"), the pattern's segments as strings, the
// type string "HTML" or "Raw", then the document.
//
// The table lives on the collected heap and is marked as a root of its
// own; every change and look-up is made under http_lock.
#pragma once

#include "lang/values/value.h"
#include "runtime/scheduler/lock.h"

#include <string>

constexpr int kLockNumberHttp = 420;
// Guards the document table and the page-change state; made by
// init_html_table.
extern SEM* http_lock;

// The longest path an entry gives back.
constexpr std::size_t kMaxEntryPath = 1023;

enum class doc_type { html = 0, raw = 2 };

// Makes http_lock (once), empties the table and installs its root marker.
void init_html_table();

// The table as it stands (a list; null when empty).
qn_sexp* html_table();
void set_html_table(qn_sexp* table);

// The count and segments of a pattern as a list (the head of an entry),
// or null when the pattern has more than 32 segments or one longer than
// 255 characters.
qn_sexp* make_url_list(const std::string& pattern);
// A whole entry: the head of the pattern, the type and the document.
qn_sexp* make_entry(const std::string& pattern, doc_type type, qn_sexp* document);

// The first entry of the table whose pattern matches the path (query
// included, as the request wrote it), or null.
qn_sexp* get_element(const std::string& path, qn_sexp* table);
// A new table of the entries whose segment list is not exactly the url's
// (wildcards compared as text), in reverse order.
qn_sexp* remove_element(const std::string& url, qn_sexp* table);

// "/" and the entry's segments joined by "/" (at most 1023 characters).
std::string get_url_string(qn_sexp* entry);
// Whether any of the entry's segments is "**".
bool entry_has_double_star(qn_sexp* entry);
doc_type check_element_type(qn_sexp* entry);
qn_sexp* get_document(qn_sexp* entry);

// The HTMLdb environment, parent of every request's environment (set when
// the HTMLdb builtins are made; null before).
struct qnisp_env;
qnisp_env* htmldb_env();
void set_htmldb_env(qnisp_env* env);

// Registers an entry: under http_lock, when some entry matches the url
// taken as a path, the entries equal to it go and the rest turn over;
// then the new entry goes first.
void register_entry(qn_sexp* entry, const std::string& url);
// Delete: the table without the url's entries (turned over), returned.
qn_sexp* delete_entries(const std::string& url);
