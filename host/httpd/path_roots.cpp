/*
 * Checks and joins document paths as text; only stays_inside_root consults the file system.
 */
#include "host/httpd/path_roots.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

std::string get_synth_path(const std::string& root, const std::string& path) {
  bool root_slash = !root.empty() && root.back() == '/';
  bool path_slash = !path.empty() && path.front() == '/';
  if (root_slash && path_slash) return root + path.substr(1);
  // A path that is empty or begins with "." is appended without a slash, so "/r/doc" and ".html"
  // give "/r/doc.html".
  if (!root_slash && !path_slash && !(path.empty() || path.front() == '.')) return root + "/" + path;
  return root + path;
}

std::optional<std::string> document_extension(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (path.find("..") != std::string::npos) return std::nullopt;
  for (char c : path)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/file" has no extension, and neither
  // has "/a.".
  if (dot == std::string::npos || dot < slash || dot + 1 == path.size()) return std::nullopt;
  return path.substr(dot);
}

std::string path_below_prefix(const std::string& path, const std::string& prefix) {
  std::string p = path.rfind("//", 0) == 0 ? path.substr(1) : path;
  if (prefix.empty()) return p;
  // The path must already begin with the prefix. "/maps/a.html" with "/maps/" is cut at 5, leaving
  // "/a.html".
  return p.substr(prefix.size() - 1);
}

bool stays_inside_root(const std::string& file, const std::string& root) {
  char real_file[PATH_MAX];
  // Other failures, such as a denied directory, count as outside.
  if (::realpath(file.c_str(), real_file) == nullptr) return errno == ENOENT || errno == ENOTDIR;
  char real_root[PATH_MAX];
  if (::realpath(root.c_str(), real_root) == nullptr) return false;
  std::string inside = real_root;
  // The slash keeps "/srv/docs2" from passing as inside "/srv/docs".
  if (inside.back() != '/') inside += '/';
  return std::string(real_file).rfind(inside, 0) == 0;
}
