// The script directory: one setting of the whole process, the directory of
// the script being loaded, against which relative script names resolve.
#pragma once

#include <string>

// Keeps the directory part of the path with its trailing "/", or "./".
void set_script_path(const std::string& path);
// The directory; empty while none was ever set.
const std::string& get_script_path();
