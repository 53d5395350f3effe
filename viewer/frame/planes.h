// The frame's planes: dirty bytes, colour cells and the redraw rectangle;
// marking cells dirty (also when data arrive), the redraw tick that tells
// the widget, the redraw that composes the layers into a plane stamped
// with a sequence number, and the on-map pictures of each layer.
#pragma once

#include "viewer/frame/frame_types.h"
#include "viewer/resource/status/daviri_plane.h"

#include <cstdint>

void insert_redraw_r(daviri_flame* frame, const std::int32_t rect[4]);
void insert_redraw_qzr(daviri_flame* frame, const qz_rect& rect);
void insert_vrect(std::int32_t rect[4], std::int32_t x, std::int32_t y);
void xx_set_redraw_rect(daviri_flame* frame, const qz_rect& rect, const char* file, int line);
#define set_redraw_rect(frame, rect) xx_set_redraw_rect((frame), (rect), __FILE__, __LINE__)
void _wf_flame_redraw(daviri_flame* frame);
// The redraw tick: tells the widget (kind 1) without frame locks.
void _wf_set_redraw(std::intptr_t frame);

std::int32_t wf_redraw(daviri_flame* frame, daviri_plane* plane, int x, int y, int w, int h);
std::int32_t __wf_redraw(daviri_flame* frame, daviri_plane* plane, int x, int y, int w, int h);
void copy_plane(const daviri_flame* frame, daviri_plane* plane, const std::uint32_t* colours);
void wf_free_plane(daviri_plane* plane);

// Per open frame, its first visible layer that shows the resource (itself
// or through a map); freed with free_wfid_include_resource.
struct wfid_include {
  wfid_include* next;
  std::int32_t layer_id;
  daviri_flame* frame;
};
wfid_include* wf_search_wfid_include_resource(resource_entry* resource);
void free_wfid_include_resource(wfid_include* list);

// Marks the rectangle (in the resource's coordinates) dirty in every
// layer that shows the resource.
void wf_insert_dirty_rect(resource_entry* resource, const qz_rect& rect, std::uint32_t mask, float mx, float my);

// ---- On-map pictures ----

int wf_insert_si(daviri_flame* frame, int mode, std::int32_t layer_id, const std::int32_t key[3], qz_rect* rect,
                 std::uint32_t* cells, std::int32_t cells_width, std::int32_t cells_height, std::uint8_t* alpha,
                 std::int32_t extra_flags, const l_char* reference);
int wf_space_check_si(daviri_flame* frame, std::int32_t layer_id, const std::int32_t key[3], const qz_rect& rect,
                      float percent);
void regulate_si(win_flame* layer);
void _wf_redraw_si(daviri_flame* frame, win_flame* layer, int width, int height, int x0, int y0, int x1, int y1);
void wf_redraw_si(daviri_flame* frame, int x0, int y0, int x1, int y1);
void wf_free_si(win_flame* layer);
void free_si_node(si_node* node);
