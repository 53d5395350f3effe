// The script directory: the directory of the script being loaded, against
// which relative script names resolve. Each interpreter keeps its own once
// it sets one; the process-wide one is the default, and the directory of
// tasks without an interpreter.
#pragma once

#include <string>

// Keeps the directory part of the path with its trailing "/", or "./", for
// the calling task's interpreter (the process-wide one without).
void set_script_path(const std::string& path);
// The calling interpreter's directory, else the process-wide one; empty
// while none was ever set.
const std::string& get_script_path();
