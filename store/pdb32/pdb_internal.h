// Helpers shared by the files of the 32-bit store.
#pragma once

#include "store/pdb32/pdb.h"

#include <cstdint>

// Records the reason a file was refused as damaged.
void set_pdb_damage(const char* reason);

// The file's length as the handle keeps it.
std::uint64_t pdb_file_size(pdb* db);
// After a write or cut that failed part way: takes the length the system
// gives (stops the program when it cannot tell).
void pdb_reread_size(pdb* db);

// The loaded free list (freelist.cpp). Entries mirror the file; every
// change is written at once.
freelist_entry* load_freelist(pdb* db, std::uint32_t position);
void save_freelist(pdb* db, const freelist_entry* entry);
// The entry after `entry`, loading it on first use; null at the end.
freelist_entry* next_freelist(pdb* db, freelist_entry* entry);
// Links a new block {260, size} at position after `after`; room below 8
// bytes is not linked.
void insert_freelist(pdb* db, freelist_entry* after, std::uint32_t position, std::uint32_t size);
// Unlinks the block after `entry`; its position, or -1 when there is none.
std::int64_t delete_freelist(pdb* db, freelist_entry* entry);
// While the highest free block ends the file, unlinks it and cuts it off.
void truncate_check(pdb* db);
// Moves a loaded block to a new position (its record is rewritten by the
// caller).
void move_freelist_entry(pdb* db, freelist_entry* block, std::uint32_t position);
// Where a walk down the list towards position p may start: the loaded block
// lowest in the file at or above p, with the entry that links to it, found
// through the index of loaded blocks. False when no loaded block lies at or
// above p.
bool nearest_loaded_above(pdb* db, std::uint32_t p, freelist_entry** above, freelist_entry** block);
void free_freelist(pdb* db);
