// Path delimiters: the program writes "/" between the parts of a path, and
// so does the system, so both conversions are copies.
#pragma once

// A debug-allocated copy of a path in the system's delimiter form.
char* change_delim_str(const char* path);
// A debug-allocated copy of a path in the program's delimiter form ("/").
char* normalize_delim_str(const char* path);
