// tkdemo --blocks: a window holding one of each composite widget block.
#pragma once

// The task body that builds and shows the blocks window.
void build_blocks_gallery(void*);
