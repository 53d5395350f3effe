/*
 * Normalises paths purely as text, without asking the file system, so links are not resolved.
 * Components go onto a stack where ".." takes back the one before it, and the result is rebuilt
 * from what remains.
 */
#include "host/scriptpath/script_search.h"

#include <vector>

std::string optimize_path(const std::string& path) {
  std::vector<std::string> stack;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    bool final = slash == std::string::npos;
    std::string part = path.substr(at, final ? std::string::npos : slash - at);
    if (final && part.empty()) break;  // the path ended with "/"
    if (part == "..") {
      // A ".." with nothing left to take back is kept, so "../../x" stays as it is.
      if (stack.empty() || stack.back() == "..")
        stack.push_back("..");
      else
        stack.pop_back();
    } else if (part == "." && !final) {
      if (stack.empty()) stack.push_back(".");
    } else if (part == ".") {
      if (!stack.empty()) stack.push_back(".");
    } else {
      stack.push_back(part);
    }
    if (final) break;
    at = slash + 1;
  }
  // Everything below an empty component (a leading "/" or a "//") goes.
  std::size_t first = 0;
  // For "/a//b" the stack is "", "a", "", "b"; the last empty component is at index 2, so first
  // becomes 3 and the result is "/b".
  for (std::size_t i = stack.size(); i > 0; --i)
    if (stack[i - 1].empty()) {
      first = i;
      break;
    }
  std::string out = !path.empty() && path[0] == '/' ? "/" : "";
  for (std::size_t i = first; i < stack.size(); ++i) {
    if (i > first) out += "/";
    out += stack[i];
  }
  // The split drops the empty part after a final "/", so the slash is put back here, except when
  // the result is already the root.
  if (!path.empty() && path.back() == '/' && !(out == "/")) out += "/";
  return out;
}

std::string absolute_script_path(const std::string& path, const std::string& script_dir) {
  if (!path.empty() && path[0] == '/') return optimize_path(path);
  return optimize_path(script_dir + path);
}
