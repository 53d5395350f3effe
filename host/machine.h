// What depends on the machine: the program clock, the application's and
// the user's folders, the locale and processor count, directories, the
// browser, and the process launches this platform does not offer. The
// fatal stop (er_panic) and the memory budget live in the runtime
// (runtime/system/panic.h, runtime/system/sys_param.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <dirent.h>

struct stream;

// ---- Program clock ----

// Program time: seconds since 2001-01-01 00:00 local time, wrapping at
// 2^32. It stamps logs, caches and the language's dates; intervals are
// measured on the monotonic clock (platform/clock.h).
std::uint32_t get_qntime();
// The program time of a system time (seconds since 1970-01-01 UTC), in the
// local time zone.
std::uint32_t qntime_from_unix(std::time_t unix_time);
// A new debug-allocated text for program time t: kind 1 the date and time
// in the 24 characters of ctime and a newline, kind 2 "yyyy-mm-dd"; null
// for other kinds.
char* get_qntime_str(std::uint32_t t, int kind);

// ---- Folders ----

// The folder "peripheral" beside the executable, ending in "/"; computed
// once. A missing folder stops the program.
const char* get_peripheral_path();
// The same for an executable at `executable_path` (not cached).
char* find_peripheral_path(const char* executable_path);

// The settings folder "pqnconf" in the user's configuration folder
// ($XDG_CONFIG_HOME, else $HOME/.config), ending in "/", made (mode 0700)
// when missing. When that cannot be had, "pqnconf/" in the current
// directory. Retried until it succeeds once, then kept.
const char* get_preference_path();
// One search for the settings folder as above, not cached and without the
// fallback: a new debug-allocated path, or null after printing why not.
char* find_preference_path();

// $HOME, or null.
const char* get_homepath();
// The settings folder below a home directory: "/.pqnconf".
const char* get_root_preference_path();

// Settings, caches and logs are readable by their owner only.
inline constexpr int kPrivateFileMode = 0600;
inline constexpr int kPrivateFolderMode = 0700;
// Opens (creating with kPrivateFileMode) a file that holds settings, a
// cache or a log; as u_open.
int open_private_file(const char* path, int flags);

// ---- Machine figures ----

const char* get_locale();  // "ja"
int numofcpu();            // 1
struct dirent* u_readdir(DIR* directory);

// ---- Browser and processes ----

// Opens the page (or "http://host:port/" without one) in the user's
// browser, printing "--> address". 0 when the browser was asked, else an
// error number; an address of more than 1023 characters is refused (22).
int http_system(const char* host, int port, const char* page);

// Markers: this platform starts no processes. launch_devnull prints its
// marker and answers the count printed; the others print theirs and
// answer -1, leaving the stream outs unset.
int launch_devnull(const char* command);
int launch_proc(const char* program, char* const* arguments, int option1, int option2, long word1, long word2);
int launch_proc_stdio(stream** in, stream** out, stream** err, const char* command);

// ---- Text ----

// A new escaped copy of a 0-terminated 32-bit character string, charged to
// (file, line): "&" becomes "&amp;", "<" "&lt;", a backslash two, and LF
// and CR a backslash and "n". The lock protocol sends its texts so.
std::uint32_t* xx_safety_string(const std::uint32_t* text, const char* file, int line);
#define safety_string(text) xx_safety_string((text), __FILE__, __LINE__)
