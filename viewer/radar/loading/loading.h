// The loading task: per running radar, it asks the metadata servers, query
// thread by query thread, for the data of the view over a range of
// resolutions, cell by cell of the radar matrices, each cell remembering
// how far down it has been loaded so that nothing is asked twice.
#pragma once

#include "viewer/radar/radar.h"

// Seconds the loading task waits for a request before it ends.
constexpr int kLoadingIdleSec = 5;

// Installs the loading task's wake-up into the engine; once, after
// init_radar.
void init_radar_loading();
void wakeup_loading_task(radar* r);

// The loading floor: the first cell's resolution halved while it is not
// below x / w (at most 64 times, and only while it is above 0).
float loading_floor(float first_reso, float x, float w);

// Loads one cell down to resolution a; b must be twice the cell's reso.
int _loading_cube(radar* r, std::int32_t qt_id, int session, radar_matrix* cell, float a, float b);
// Propagates the loaded marks of a tree after the cell changed.
void turning_loaded_reso(radar_matrix* cell);
void _turning_loaded_reso(radar_matrix* cell, float x);
// Loads the view for one query thread; 0, or -1 when the thread is gone or
// the radar's query mode is set. The last loaded view comes back.
int loading_matrix(radar* r, std::int32_t qt_id, float* last_rect, float* last_width, float* last_reso, int session);

// How one rectangle and resolution range is asked (the beams); tests put
// their own, null goes back.
using loading_lump_fn = void (*)(radar* r, std::int32_t qt_id, const float* rect, float lo, float hi);
void set_loading_lump(loading_lump_fn fn);
