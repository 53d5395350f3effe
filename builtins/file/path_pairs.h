// The document roots of the local HTTP server: each maps a path prefix of
// its URLs to a root folder whose documents lie in "qndocs/" and whose
// system files lie in "qnsys/" below it.
#pragma once

#include <string>

struct path_pair {
  std::string root;    // ends in "/" when it names a folder
  std::string prefix;  // the URL path prefix
};

// Registers (or re-registers) the root of a prefix.
void reg_list_pathpair(const std::string& root, const std::string& prefix);
// The pair whose documents or system folder holds the file path (the
// longest root wins); null when none does.
const path_pair* get_pathpair(const std::string& path);
// The pair whose URL prefix begins the path (the longest such prefix, so a
// pair of "/" serves what no longer prefix covers); null when none does.
const path_pair* pathpair_for_url(const std::string& path);
