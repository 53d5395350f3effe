// The save action: the path of each entry expanded, its file kept open on
// the list of open log files between entries, rotated by size, and the
// entry written as one line.
#pragma once

#include "host/log/log_condition.h"

#include <string>

// \{preference} gives the preferences folder, \{field} the entry's field:
// numbers in decimal, texts with '/', '\', ".." and control characters
// taken out, so that no entry can move the file elsewhere. Unknown names
// and an unclosed \{ stay as written. A relative result lies in the
// preferences folder.
std::string expand_log_path(const std::string& path, const log_entry* entry, const std::string& preference);

// The line a save action writes for the entry with the options.
std::string format_log_line(const log_entry& entry, std::uint32_t options);

// The name of rotation file i of the path: the path followed by "log<i>".
std::string rotation_file(const std::string& path, int i);
// Shifts the rotation files when the next line would take file 0 past
// `size` bytes (so no file outgrows the size, unless one line alone does):
// file divide-1 goes, each other file i becomes i+1. True when it did.
bool rotate_log_files(const std::string& path, std::int32_t size, std::int32_t divide, std::size_t next_line);

// Runs a save action for the entry: files are opened 0600 and appended
// with one write per line; unless the action says "unlock", each line is
// rotated and written under the lock file "<path>.lock", which every
// process of the machine logging into the path takes.
void log_save(const log_action& action, log_entry& entry);
// Writers on several machines share a log file through a lock server:
// when a line lock is installed and takes the path's lock (a non-null
// token), the line is written under it instead of the lock file.
using log_line_lock_take = void* (*)(const std::string& path);
using log_line_lock_release = void (*)(void* token);
void set_log_line_lock(log_line_lock_take take, log_line_lock_release release);
// Lines written under an installed line lock so far.
std::uint64_t log_lines_under_line_lock();

// Closes the open files: all when `all`, else those opened 2 s or more ago.
void close_idle_log_files(bool all);
