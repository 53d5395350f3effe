// The plane layer type: a layer that keeps its own colour plane of the
// frame's size and fills it block by block, in a spiral from the centre,
// from its resource's drawing.
#pragma once

#include "viewer/frame/frame_types.h"

#include <cstdint>

// Blocks of the last completed spiral of any plane layer.
extern std::int32_t spiral_count;
// Raises the viewer's "indicated" and "hide" events (call_qv_event);
// tests without an interpreter set it to null.
extern void (*frame_qv_event)(std::int32_t id, const char* event);

int e2d_new(const wf_geo_type* type, daviri_flame* frame, std::int32_t* out_id, float sort_key,
            resource_entry* resource, const mh* chain, float cx, float cy, float angle, float resolution);
int e2d_move(daviri_flame* frame, win_flame* layer, int x0, int y0, int x1, int y1,
             const globe_move_record* record);
int e2d_exit(daviri_flame* frame, win_flame* layer);
int e2d_change(const wf_geo_type* type, daviri_flame* frame, win_flame* layer);
int e2d_redraw(daviri_flame* frame, win_flame* layer);
int e2d_dirty(daviri_flame* frame, win_flame* layer, const qz_rect* rect, std::uint32_t mask, int flag);
int e2d_overlay(daviri_flame* frame, win_flame* layer, overlay_work* work);
int e2d_zoom(daviri_flame* frame, win_flame* layer, int width, int height, const std::int32_t* columns,
             const std::int32_t* rows);
int e2d_resize(daviri_flame* frame, win_flame* layer);
int e2d_rotate(daviri_flame* frame, win_flame* layer, const std::int32_t* index);

// ---- The spiral ----

struct redraw_blocks {
  int bw, bh;        // block size
  int ox, oy;        // origin of the centre block
};
redraw_blocks set_redraw_pixel(int width, int height);
// One step of the spiral walk; 1 when it starts a new ring.
int inc_xy(int* x, int* y);
int _e2d_redraw(daviri_flame* frame, win_flame* layer);
int e2d_redraw_rect(daviri_flame* frame, win_flame* layer, int x0, int y0, int x1, int y1, int* empty);
// The one weight a chain's steps leave on points of the given resolution
// (draw_weights), where its steps scale every weight alike: linear steps
// and maps that are shifts, similarities or affine maps, the weight 0 or
// more before every step and after the last. False where the steps
// leave the weights to say.
bool chain_weight(const mh* chain, float resolution, float* weight);
void copy_pixels(daviri_flame* frame, win_flame* layer, const std::uint32_t* colours, const float* weights,
                 const qz_point* points,
                 int x0, int y0, int x1, int y1);
void wf_move_x(daviri_flame* frame, win_flame* layer, int dx);
void wf_move_y(daviri_flame* frame, win_flame* layer, int dy);
void wf_move_si(daviri_flame* frame, win_flame* layer, int dx, int dy);
