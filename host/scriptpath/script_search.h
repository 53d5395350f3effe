// Where a script named by another script is found: as named, beside the
// calling script, in the script directory, then in the directories of the
// search lists of QNPATH and of the rc files. Paths are byte text in the
// standard encoding with "/" as the separator.
#pragma once

#include <optional>
#include <string>

// The path with "." and ".." components worked out (see the cases in the
// tests): x/../y gives y, a/./b/ gives a/b/, a//b gives b, /../x gives /x.
std::string optimize_path(const std::string& path);

// path when it starts with "/", else script_dir followed by path; normalised.
std::string absolute_script_path(const std::string& path, const std::string& script_dir);

// The first readable file among: name itself; for a relative name, the
// caller's directory (when a caller is given), the script directory (when
// not empty) and the directory the search lists give.
std::optional<std::string> find_script(const std::string* caller, const std::string& name,
                                       const std::string& script_dir);

// The first directory of the search list (directories separated by ';',
// tab, line feed or carriage return) holding a readable name, with its
// trailing "/".
std::optional<std::string> qnwhich_list(const std::string& list, const std::string& name);
// The same over the QNPATH entries of one rc file, its last entry first.
std::optional<std::string> qnwhich_rc(const std::string& directory, const std::string& file_name,
                                      const std::string& name);
// QNPATH, then $HOME/.qnrc, the settings folder's qnrc, /.qnrc and
// /.pqnconf/qnrc.
std::optional<std::string> qnwhich(const std::string& name);
