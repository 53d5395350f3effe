/*
 * Resolves a script name by testing candidate paths in order and returning the first that is
 * readable and not a directory. find_script tries the direct places itself and then asks qnwhich,
 * which comes back here: qnwhich_list searches one list, and qnwhich_rc feeds it the strings of an
 * rc file. The rc files are parsed with the language's own reader, and only their QNPATH forms are
 * picked out. Directories are returned ending in a separator, so that callers can simply append
 * the name.
 */
#include "host/scriptpath/script_search.h"

#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "lang/values/value.h"
#include "runtime/charcode/code_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

// stat follows links, so a link to a readable file counts. access tests the real user's rights,
// not the effective user's.
bool readable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::access(path.c_str(), R_OK) == 0;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool symbol_is(qn_sexp* v, const char* name) {
  if (raw_type(v) != SEXP_SYMBOL) return false;
  const l_char* text = as_symbol(v)->name;
  for (; *name != 0; ++text, ++name)
    if (*text != static_cast<unsigned char>(*name)) return false;
  return *text == 0;
}

// The strings of the (QNPATH "...") forms of an rc file, in file order.
std::vector<std::string> rc_entries(const std::string& path) {
  std::vector<std::string> entries;
  if (!readable_file(path)) return entries;
  stream* s = s_open_file(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (s == nullptr) return entries;
  GcScope scope("qnrc");
  qn_sexp* rest = n_init_parse(s, path.c_str(), path.c_str());
  gc_set(rest, &gc_qz_sexp);
  while (get_type(rest) == SEXP_PAIR) {
    qn_sexp* form = as_pair(rest)->car;
    if (get_type(form) == SEXP_PAIR && symbol_is(as_pair(form)->car, "QNPATH")) {
      // Only the first argument counts: (QNPATH "/a;/b" "/c") gives the single entry "/a;/b",
      // which qnwhich_list splits later.
      qn_sexp* value = car(cdr(form));
      if (get_type(value) == SEXP_STRING) {
        const char* bytes = n_string(std_cm, as_string(value)->text);
        if (bytes != nullptr) entries.emplace_back(bytes);
      }
    }
    rest = as_pair(rest)->cdr;
    gc_set(rest, &gc_qz_sexp);
  }
  return entries;
}

}  // namespace

std::optional<std::string> qnwhich_list(const std::string& list, const std::string& name) {
  std::size_t at = 0;
  // The bound includes size() because a list ending in a separator leaves at there: "a;" gives
  // "a", then an empty directory that is skipped, and the loop ends.
  while (at <= list.size()) {
    std::size_t end = list.find_first_of(";\t\n\r", at);
    std::string dir = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // An empty directory (two separators in a row) stands for nothing.
    if (!dir.empty()) {
      if (dir.back() != '/' && dir.back() != '\\') dir += "/";
      if (readable_file(dir + name)) return dir;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> qnwhich_rc(const std::string& directory, const std::string& file_name,
                                      const std::string& name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path += "/";
  path += file_name;
  std::vector<std::string> entries = rc_entries(path);
  // A later QNPATH form wins over an earlier one, while the directories inside one entry are still
  // tried from left to right.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (auto found = qnwhich_list(*it, name)) return found;
  return std::nullopt;
}

std::optional<std::string> find_script(const std::string* caller, const std::string& name,
                                       const std::string& script_dir) {
  if (name.empty()) return std::nullopt;
  if (readable_file(name)) return name;
  if (name[0] == '/') return std::nullopt;
  if (caller != nullptr) {
    // Caller "lib/a" and name "b" give "lib/b". A caller without a slash gives an empty directory,
    // which repeats the test of the bare name.
    std::string beside = directory_of(*caller) + name;
    if (readable_file(beside)) return beside;
  }
  // No separator is added here, so script_dir must already end with "/".
  if (!script_dir.empty() && readable_file(script_dir + name)) return script_dir + name;
  if (auto dir = qnwhich(name)) return *dir + name;
  return std::nullopt;
}
