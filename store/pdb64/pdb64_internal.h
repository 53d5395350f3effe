// Helpers shared by the files of the 64-bit store.
#pragma once

#include "store/pdb64/pdb64.h"

#include <cstdint>

void set_pdb64_damage(const char* reason);
// The file's length as the handle keeps it.
std::uint64_t pdb64_file_size(pdb64* db);
// After a write or cut that failed part way: takes the length the system
// gives (stops the program when it cannot tell).
void pdb64_reread_size(pdb64* db);

// The extent of a free-list entry in the file.
inline std::uint64_t extent_of(const freelist_entry64* e) { return pdb64_physical_length(e->length); }
inline std::uint64_t end_of(const freelist_entry64* e) { return e->fofs + extent_of(e); }

freelist_entry64* load_freelist64(pdb64* db, std::uint64_t position);
void save_freelist64(pdb64* db, const freelist_entry64* entry);
freelist_entry64* next_freelist64(pdb64* db, freelist_entry64* entry);
// Links a new block spanning `span` bytes at the position after `after`;
// room below 12 bytes is not linked.
void insert_freelist64(pdb64* db, freelist_entry64* after, std::uint64_t position, std::uint64_t span);
std::int64_t delete_freelist64(pdb64* db, freelist_entry64* entry);
void truncate_check64(pdb64* db);
void free_freelist64(pdb64* db);
