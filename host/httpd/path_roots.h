// The texts of the Get builtin's path resolution: a document path such as
// /maps/a.html is checked, its extension taken, and joined to the document
// root (root + "qndocs/") or the system root (root + "qnsys/") of the pair
// whose URL prefix begins it.
#pragma once

#include <optional>
#include <string>

// Joins a root and a path with one "/" between them.
std::string get_synth_path(const std::string& root, const std::string& path);

// The extension (from the last "." of the last segment on) of a path that
// starts with "/", has one and holds no "..", backslash or control
// character; nothing otherwise.
std::optional<std::string> document_extension(const std::string& path);

// The part of the path used below a root found for the URL prefix: from
// the prefix's last character on ("//x" counts from its second "/").
std::string path_below_prefix(const std::string& path, const std::string& prefix);

// Whether the file, when it exists, lies inside the root once symbolic
// links are resolved (a missing file is inside: it only fails to open).
bool stays_inside_root(const std::string& file, const std::string& root);
