// The pdb lock of a vector resource: recursive, with owner, depth, site
// and time, and a give-up for waiters once the resource turns error
// sensitive. draw_lock guards the fields of every such lock and is held
// only for the few steps of one operation, never across a wait.
#pragma once

#include "runtime/scheduler/lock.h"

#include <cstdio>

struct resource_entry;

constexpr int kLockNumberDraw = 710;
extern SEM* draw_lock;

// Creates draw_lock once.
void init_vector();

// Sets the lock free (depth 0, no owner): each creation of the resource.
void reset_pdb_lock(resource_entry* entry);

// 0 when taken; -1 when the caller had to wait, asked to give up, and the
// resource is or becomes error sensitive meanwhile. The holder runs at
// priority 3 or above.
int xx_lock_pdb_lock(resource_entry* entry, int give_up, const char* file, int line);
#define lock_pdb_lock(entry, give_up) xx_lock_pdb_lock((entry), (give_up), __FILE__, __LINE__)
// Releases one level; another task's lock is a fault of the program.
void unlock_pdb_lock(resource_entry* entry);

// Sets the error-sensitive word and wakes every waiter.
void pdb_err_sensitive(resource_entry* entry, int value);
int test_pdb_err_sensitive(resource_entry* entry);

// Prints the entry's lock when it has been held 10 s or more, with the
// header "LOCK INFO ====" first when *flag is still 0 (then set).
void see_draw_qz_lock(resource_entry* entry, int* flag, std::FILE* out = stderr);
