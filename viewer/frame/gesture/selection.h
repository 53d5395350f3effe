// The selection highlight of a frame: overlays that a resource's select
// operation paints for a clicked object, kept per frame newest first and
// shown through a checkerboard of the plane a click answers.
#pragma once

#include "viewer/frame/frame_types.h"
#include "viewer/resource/status/daviri_plane.h"

#include <cstdint>

struct wf_select_overlay {
  wf_select_overlay* next;
  std::int32_t x, y, width, height;  // frame cells
  std::uint32_t* cells;              // width x height (d_alloc); 0x40000000 transparent; null: nothing painted
  float alpha, one_minus_alpha;
};

// What the click information hands a select operation as the clicked
// object (the click-information records); opaque to the frames.
struct infolist_entry;

// The highlight a select operation paints with.
struct select_highlight {
  std::uint32_t cell;  // 1023: full red
  float weight;        // 1.0
  std::int32_t complement;
};

// What a resource's select operation receives: it paints the record's
// object into the overlay (allocating its cells) and answers non-zero
// when the object was its own.
struct select_record {
  infolist_entry* info;
  mh* chain;  // the frame's view step followed by the layer's chain
  void* child_link;
  select_highlight highlight;
  wf_select_overlay* overlay;
  std::int32_t frame_width, frame_height;
};

// An overlay of w x h cells at (x, y), every cell transparent.
std::uint32_t* new_select_cells(wf_select_overlay* overlay, std::int32_t x, std::int32_t y, std::int32_t w,
                                std::int32_t h);
void free_select_overlay(wf_select_overlay* overlay);

// The colour of (x, y) under the frame's selection overlays.
std::uint32_t select_color(const daviri_flame* frame, std::uint32_t colour, int x, int y);
// Paints the selection of the record into the plane's cells (frame-sized)
// and unites the painted rectangle into [rect]; under wf_lock.
void _wf_select(daviri_flame* frame, std::uint32_t* cells, std::int32_t rect[4], infolist_entry* info);
// Removes every overlay, marking their cells for redraw: 0, or -1 when
// there was none (under wf_lock).
int _wf_purge_select(daviri_flame* frame);
// The next sequence number, 0 for a closing frame or when there was none.
std::int32_t wf_purge_select(daviri_flame* frame);
