// The per-resource files of the resource cache: their paths, whether an id
// is taken, their deletion, and their crash-safe writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The path of a file of the id with the suffix ("" for the base path);
// empty when no cache folder is set. Nothing is made on disk: a write
// makes the folders it needs.
std::string get_filepath_from_file_id(std::uint32_t id, const char* suffix);
// 0 when any file of the id's base name exists in its directory (its
// description, a form, a matrix, or a left-over temporary), so that a
// remade cache never hands out an id whose old files could be served for
// another URL; -1 when none exists or no folder is set.
int rs_exist_check(std::uint32_t id);
// Removes every file of the id and the directories that became empty, up
// to (not including) the cache folder. The count of files removed.
int delete_rs_files(std::uint32_t id);
// Removes every per-resource file below the cache folder (the "fNNN"
// directory tree, left-over temporaries included) and the directories it
// empties; what a remade, empty index no longer lists. The count removed.
int rs_delete_all_files_counted();
inline void rs_delete_all_files() { rs_delete_all_files_counted(); }
// Writes the bytes to a temporary name beside the path, every write
// checked, and renames it into place. 0, or -1 (nothing replaced). The
// file is not synced here: its sum went into the index before it, so a file
// a crash leaves cut or empty differs from its sum and misses, and the
// files of a batch are synced together by sync_written_files before the
// index that lists them is marked whole.
int write_file_atomic(const std::string& path, const std::string& bytes);
// Syncs the cache folder's file system once when a file was written since
// the last call (one sync for a batch of stores). 0, or -1 when the sync
// failed.
int sync_written_files();
// The count of syncs sync_written_files has made (for the tests).
int rs_file_syncs();
// The whole file, or nothing when it is missing or a read fails.
std::optional<std::string> read_whole_file(const std::string& path);
// The file when it holds `length` bytes, read in one go: a file of another
// length gives bytes of another length (at most length + 1 of them), which
// differ from its sum; nothing when it is missing or a read fails.
std::optional<std::string> read_file_of_length(const std::string& path, std::uint32_t length);
