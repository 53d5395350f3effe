/*
 * Keeps the table that maps URL patterns to documents as a list on the collected heap. make_entry
 * builds an entry, register_entry puts it at the front of g_table, and get_element turns entries
 * back into segments to match them against a request path. init_html_table has to run before
 * register_entry or delete_entries, since both take the lock it makes. The look-up and removal
 * functions work on the table they are given and take no lock themselves.
 */
#include "host/httpd/doc_table.h"

#include "host/httpd/doc_pattern.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "runtime/charcode/code_manager.h"

#include <vector>

SEM* http_lock = nullptr;

namespace {

qn_sexp* g_table = nullptr;
qnisp_env* g_htmldb_env = nullptr;

// Reads g_table at the time of marking, so replacing the table needs no new registration.
void gc_htmldb() { gc_qz_sexp(g_table); }

std::string text_of(qn_sexp* value) {
  if (get_type(value) != SEXP_STRING) return {};
  // A null result becomes the empty string, because a std::string must not be built from a null
  // pointer.
  const char* bytes = n_string(&utf8_cm, as_string(value)->text);
  return bytes != nullptr ? bytes : "";
}

// The entry's segments as bytes.
std::vector<std::string> entry_segments(qn_sexp* entry) {
  std::vector<std::string> out;
  qn_sexp* cell = entry;
  if (get_type(cell) != SEXP_PAIR || get_type(as_pair(cell)->car) != SEXP_INTEGER) return out;
  std::int64_t count = as_integer(as_pair(cell)->car)->value;
  // The sign only records that a "**" is present; the magnitude is the segment count, so -2 still
  // means two segments.
  if (count < 0) count = -count;
  cell = as_pair(cell)->cdr;
  // The pair check ends the walk early when the list is shorter than its count claims.
  for (std::int64_t i = 0; i < count && get_type(cell) == SEXP_PAIR; ++i, cell = as_pair(cell)->cdr)
    out.push_back(text_of(as_pair(cell)->car));
  return out;
}

// The item after the segments: the type string, then the document.
qn_sexp* after_segments(qn_sexp* entry) {
  if (get_type(entry) != SEXP_PAIR || get_type(as_pair(entry)->car) != SEXP_INTEGER) return nullptr;
  std::int64_t count = as_integer(as_pair(entry)->car)->value;
  if (count < 0) count = -count;
  qn_sexp* cell = as_pair(entry)->cdr;
  // For (-2 "a" "**" "HTML" doc) two steps lead to the cell holding "HTML".
  for (std::int64_t i = 0; i < count && get_type(cell) == SEXP_PAIR; ++i) cell = as_pair(cell)->cdr;
  return cell;
}

}  // namespace

void init_html_table() {
  if (http_lock == nullptr) i_new_lock(&http_lock, kLockNumberHttp);
  g_table = nullptr;
  gc_set_root(gc_root::htmldb, &gc_htmldb);
}

qnisp_env* htmldb_env() { return g_htmldb_env; }
void set_htmldb_env(qnisp_env* env) { g_htmldb_env = env; }

qn_sexp* html_table() { return g_table; }
void set_html_table(qn_sexp* table) { g_table = table; }

qn_sexp* make_url_list(const std::string& pattern) {
  std::optional<std::vector<std::string>> segments = pattern_segments(pattern);
  if (!segments) return nullptr;
  GcScope scope("make_url_list");
  bool double_star = false;
  qn_sexp* rest = nullptr;
  for (auto it = segments->rbegin(); it != segments->rend(); ++it) {
    if (*it == "**") double_star = true;
    rest = cons(get_string(to_l_string(&utf8_cm, it->c_str())), rest);
  }
  auto count = static_cast<std::int64_t>(segments->size());
  return scope.keep(cons(get_integer(double_star ? -count : count, nullptr), rest));
}

qn_sexp* make_entry(const std::string& pattern, doc_type type, qn_sexp* document) {
  GcScope scope("make_entry");
  qn_sexp* head = make_url_list(pattern);
  // A pattern refused by pattern_segments gives no entry at all, so callers have to check for
  // null.
  if (head == nullptr) return nullptr;
  qn_sexp* tail = List(n_get_string(type == doc_type::html ? "HTML" : "Raw"), document, kListEnd);
  return scope.keep(append(head, tail));
}

qn_sexp* get_element(const std::string& path, qn_sexp* table) {
  std::vector<std::string> wanted = request_path_segments(path);
  for (qn_sexp* cell = table; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* entry = as_pair(cell)->car;
    if (pattern_matches(entry_segments(entry), wanted)) return entry;
  }
  return nullptr;
}

qn_sexp* remove_element(const std::string& url, qn_sexp* table) {
  GcScope scope("remove_element");
  std::vector<std::string> removed = split_path_segments(url);
  qn_sexp* out = nullptr;
  for (qn_sexp* cell = table; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* entry = as_pair(cell)->car;
    if (entry_segments(entry) != removed) out = cons(entry, out);
  }
  return scope.keep(out);
}

std::string get_url_string(qn_sexp* entry) {
  std::string out;
  for (const std::string& segment : entry_segments(entry)) {
    out += '/';
    out += segment;
  }
  // Reached only when the entry yields no segments; the pattern "/" has one empty segment and
  // already gives "/" in the loop.
  if (out.empty()) out = "/";
  if (out.size() > kMaxEntryPath) out.resize(kMaxEntryPath);
  return out;
}

bool entry_has_double_star(qn_sexp* entry) {
  return get_type(entry) == SEXP_PAIR && get_type(as_pair(entry)->car) == SEXP_INTEGER &&
         as_integer(as_pair(entry)->car)->value < 0;
}

doc_type check_element_type(qn_sexp* entry) {
  qn_sexp* cell = after_segments(entry);
  // Everything other than "Raw", a malformed entry included, counts as HTML.
  if (get_type(cell) == SEXP_PAIR && text_of(as_pair(cell)->car) == "Raw") return doc_type::raw;
  return doc_type::html;
}

qn_sexp* get_document(qn_sexp* entry) {
  qn_sexp* cell = after_segments(entry);
  if (get_type(cell) != SEXP_PAIR) return nullptr;
  cell = as_pair(cell)->cdr;
  // Null can mean a malformed entry as well as a document that is itself null.
  return get_type(cell) == SEXP_PAIR ? as_pair(cell)->car : nullptr;
}

void register_entry(qn_sexp* entry, const std::string& url) {
  i_lock_task(http_lock);
  if (get_element(url, g_table) != nullptr) g_table = remove_element(url, g_table);
  g_table = cons(entry, g_table);
  i_unlock_task(http_lock, "register_entry");
}

qn_sexp* delete_entries(const std::string& url) {
  i_lock_task(http_lock);
  g_table = remove_element(url, g_table);
  // Copied while the lock is held, so the caller gets the table this deletion produced and not a
  // later one.
  qn_sexp* table = g_table;
  i_unlock_task(http_lock, "delete_entries");
  return table;
}
