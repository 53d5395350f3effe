// Window management: which coordinate systems of the view deserve a layer
// of the radar's frame, which layers have become useless and which layer
// should be the base (win_manage), and the task that runs that choice
// after every change of the view and carries out the base change
// (remake_cache re-expresses the radar's geometry in the new base).
#pragma once

#include "viewer/radar/radar.h"

// Seconds the window-management task waits for a request before it ends.
constexpr int kWindowIdleSec = 2;
// Seconds a new layer is kept although no candidate asks for it.
constexpr std::uint32_t kLayerKeepSec = 10;

// The largest ratio of a coordinate system's visible to limit resolution
// met so far (it only grows); the loading search widens up to it.
extern float resolution_width;

// One choice for the view (x the view resolution, view its rectangle in
// base coordinates): the id of the layer that should become the base
// goes to new_base (0: no change); the result is the current base
// layer's id when that layer was marked for deletion, else 0. Takes
// radar_lock and the base-URL read lock itself.
std::int32_t win_manage(radar* r, std::int32_t* new_base, int session, float x, const float* view);

// win_manage for a view that has an area and could be mapped into the
// base (x > 0); any other view gives no choice and changes nothing.
std::int32_t win_manage_view(radar* r, std::int32_t* new_base, int session, float x, const float* view);

// Installs the window-management task's wake-up into the engine; once,
// after init_radar.
void init_radar_window();
// Under radar_lock clears the radar's own-base-change mark, forces a pass
// and requests it (a layer's base-lock mark changed).
void re_lock_base(radar* r);

// Kinds of remake_cache.
enum : int { kRemakeBase = 1, kRemakeDelete = 2 };
// Brings the radar to the frame's (new) base: makes target the frame's
// target base (or, for kind 2 without one, moves the base away from
// layer and deletes layer), then converts the radar's geometry into the
// coordinates of the base now shown. 1 when done, 0 when nothing was.
int remake_cache(radar* r, int session, int kind, std::int32_t layer, std::int32_t target);
