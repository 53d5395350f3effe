// The allocator's lock (`md_lock`, number 5), shared by the allocator and its
// site report. Before init_d_alloc has created it the allocator runs without
// locking: only the start-up task exists then.
#pragma once

void lock_memory_table();
void unlock_memory_table();
