/*
 * Both conversions hand the path to copy_str and return its result.
 */
#include "runtime/syscall/delim.h"

#include "runtime/lstring.h"

char* change_delim_str(const char* path) { return copy_str(path); }

char* normalize_delim_str(const char* path) { return copy_str(path); }
