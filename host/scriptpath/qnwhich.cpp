// The search lists of the process: QNPATH, then the rc files.
#include "host/scriptpath/script_search.h"

#include "host/machine.h"

#include <cstdlib>

// Each source is asked only when those before it gave nothing, so a hit in QNPATH hides the rc
// files. An unset variable skips just its own step, and an unreadable rc file counts as having no
// entries.
std::optional<std::string> qnwhich(const std::string& name) {
  if (const char* list = std::getenv("QNPATH"))
    if (auto found = qnwhich_list(list, name)) return found;
  if (const char* home = std::getenv("HOME"))
    if (auto found = qnwhich_rc(home, ".qnrc", name)) return found;
  if (auto found = qnwhich_rc(get_preference_path(), "qnrc", name)) return found;
  if (auto found = qnwhich_rc("/", ".qnrc", name)) return found;
  return qnwhich_rc("/.pqnconf", "qnrc", name);
}

