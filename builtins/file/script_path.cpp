#include "builtins/file/script_path.h"

#include "builtins/file/file_text.h"
#include "host/interp/interp.h"

#include <cstdint>
#include <unordered_map>

namespace {

// The process-wide directory: the default, and the directory of tasks
// without an interpreter.
std::string g_script_path;

// Each interpreter's own, once it set one: two interpreters loading
// scripts at once never resolve names against each other's directory.
std::unordered_map<std::uint32_t, std::string>& interpreter_paths() {
  static std::unordered_map<std::uint32_t, std::string> paths;
  return paths;
}

// Forgets the directories of interpreters that are gone.
void prune_closed() {
  auto& paths = interpreter_paths();
  for (auto it = paths.begin(); it != paths.end();) {
    if (search_qni_id(it->first) == nullptr)
      it = paths.erase(it);
    else
      ++it;
  }
}

}  // namespace

void set_script_path(const std::string& path) {
  qn_interpreter* self = get_my_qni();
  if (self == nullptr) {
    g_script_path = directory_part(path, "./");
    return;
  }
  prune_closed();
  interpreter_paths()[self->id] = directory_part(path, "./");
}

const std::string& get_script_path() {
  if (qn_interpreter* self = get_my_qni()) {
    auto found = interpreter_paths().find(self->id);
    if (found != interpreter_paths().end()) return found->second;
  }
  return g_script_path;
}
