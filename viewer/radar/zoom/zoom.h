// Zoom and go-to: the frame's view as a rectangle and resolution in base
// coordinates, a rectangle of some coordinate system turned into a centre
// and a resolution, clamped to what a resource can show, and the go-to of
// a frame to a whole resource that makes it the radar's base.
#pragma once

#include "viewer/radar/radar.h"

struct daviri_flame;

// The view's rectangle in base coordinates and the resolution (cells per
// base unit) at its centre; -1.0 with the rectangle unchanged when the
// view cannot be mapped. Groups of points split by the date line are
// united into one rectangle. Takes the frame's change lock.
float get_win_rect(daviri_flame* frame, float* rect);
// The same for a frame of that size whose change lock the caller holds.
float _get_win_rect(daviri_flame* frame, float* rect);
// Centre of the rectangle and the largest resolution at which it fits
// the frame's width and height.
void get_center_reso(int width, int height, float* centre, float* reso, const float* rect);
// Clamps the rectangle's size so that it is shown between the resolutions
// a and b (b 0: 1000 a) on a frame of that size.
void adjust_rect_by_reso(int width, int height, float* rect, float a, float b);
// Goes to the whole of the resource at url and makes url the radar's base
// URL: 0, or -1 when the resource cannot be loaded.
int goto_zoom(radar* r, int session, daviri_flame* frame, const l_char* url);

// Installs the go-to as the way the first inserted resource becomes the
// base; once, after init_radar.
void init_radar_zoom();

struct resource_entry;

// Zooms the frame to the rectangle of the resource (in its coordinates).
// A session of 0 or less is opened and closed here. Always 0.
int rc_zoom(int session, radar* r, resource_entry* resource, float x0, float y0, float x1, float y1, float angle);
// The warp of the frame widget: kind 1 zoom to the rectangle of the
// resource at url, 2 go to the point at the resolution, 3 go to the whole
// resource; on success the URL is admitted into the radar. 0, or -1 (an
// unknown kind, a resource that cannot be loaded).
int rc_warp(radar* r, int kind, const float* rect, const float* point, float resolution, float angle,
            const l_char* url);
