// The folder both disk caches live in, and the clock their expiry times are
// read from.
#pragma once

#include <cstdint>
#include <string>

// Sets the cache folder to base, "/", dir, "/" (no doubled "/" where base
// or dir already ends with one; an empty dir adds nothing) and creates it
// with every directory above it. A null base clears the folder.
void set_rcache_dir_path(const char* base, const char* dir);
// The folder text set_rcache_dir_path builds, without making anything.
std::string join_rcache_dir(const char* base, const char* dir);
// The folder with its trailing "/", or empty while none is set.
std::string get_rcache_dir_path();
// Creates every directory along the path (mode 0700): at each "/" after
// the first character, and the whole path when `whole` is set. Existing
// directories and failures are ignored; later file calls report them.
void mk_path(const std::string& path, bool whole);
// The folder followed by the name, or empty while no folder is set.
std::string get_rcache_file_name(const char* name);

// Seconds of the program clock; tests and the cache tool inject their own.
using rcache_clock_fn = std::uint32_t (*)();
void set_rcache_clock(rcache_clock_fn clock);  // null: the monotonic clock
std::uint32_t rcache_now();
