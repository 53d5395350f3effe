// On-map string pictures: a label's content (a QN value in the tagged-text
// tags) laid out by the text engine into a picture, and freeing such a
// picture again.
#pragma once

#include "text/pic/string_pic_op.h"
#include "viewer/frame/frame_types.h"

#include <cstdint>

// The string-picture ring: made empty at start-up; nothing is ever put in.
struct dsc_ring {
  dsc_ring* next;
  dsc_ring* prev;
};
extern dsc_ring dsc;

// Makes the ring empty; answers its argument (a start-up step).
void* dsc_init(void* argument);

// Lays the content out as tagged text in mode 3 for the frame (its option
// word picks the writing style, size 160) and reads the picture out. The
// picture has no pieces when the content is empty or its layout failed (a
// label that does not lay out is not shown). 0, or -1 on failure.
int get_onmap_string_pic(sp_string_pic* out, daviri_flame* frame, qn_sexp* content);

// Frees every piece of the picture: colour cells, reference text, alpha
// buffer and the piece itself.
void free_pic(sp_string_pic* picture);
