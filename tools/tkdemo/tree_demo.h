#pragma once

// The window of `tkdemo --tree` (a task body).
void build_tree_demo(void*);
