// The plot layer types: a layer that keeps no colour plane and whose
// resource draws only on-map pictures, in one pass over the whole frame;
// and the globe's move of plane and plot layers.
#pragma once

#include "viewer/frame/frame_types.h"

#include <cstdint>

int e2d_p_move(daviri_flame* frame, win_flame* layer, int x0, int y0, int x1, int y1,
               const globe_move_record* record);
int e2d_p_exit(daviri_flame* frame, win_flame* layer);
int e2d_p_change(const wf_geo_type* type, daviri_flame* frame, win_flame* layer);
int e2d_p_redraw(daviri_flame* frame, win_flame* layer);
// The whole-area pass for marks and information; also run by the plane
// type's redraw. 0, or -2 when the layer was told to restart.
int _e2d_p_redraw(daviri_flame* frame, win_flame* layer);
int e2d_p_dirty(daviri_flame* frame, win_flame* layer, const qz_rect* rect, std::uint32_t mask, int flag);
// Zoom, resize and rotate of a plot layer: its pictures are dropped and a
// new marks pass asked for. One body behind the three slot signatures.
int e2d_p_zoom_etc(daviri_flame* frame, win_flame* layer);
int e2d_p_zoom(daviri_flame* frame, win_flame* layer, int width, int height, const std::int32_t* columns,
               const std::int32_t* rows);
int e2d_p_rotate(daviri_flame* frame, win_flame* layer, const std::int32_t* index);

int globe_move(daviri_flame* frame, win_flame* layer, int x0, int y0, int x1, int y1,
               const globe_move_record* record);
int globe_move_plot(daviri_flame* frame, win_flame* layer, int x0, int y0, int x1, int y1,
                    const globe_move_record* record);
// Turns each on-map picture with the globe; drops those that leave the
// globe's face or the frame. A dropped information placeholder (a picture
// of zero width) withdraws its information request.
void wf_move_si_globe(daviri_flame* frame, win_flame* layer, const globe_move_record* record);

// How a dropped placeholder withdraws its information request (resource
// id, object code); the click information installs it. Null: nothing.
extern void (*frame_delete_irq)(std::int32_t rid, std::int32_t code);
