#include "builtins/file/script_path.h"

#include "builtins/file/file_text.h"

namespace {

std::string g_script_path;

}  // namespace

void set_script_path(const std::string& path) { g_script_path = directory_part(path, "./"); }

const std::string& get_script_path() { return g_script_path; }
