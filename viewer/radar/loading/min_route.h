// The min-route task: keeps the geometry exact after the base map changed
// (flag kRadarRerunRoute): the frame's layer mappings first, then one
// coordinate-system node of an older base at a time.
#pragma once

#include "viewer/radar/radar.h"

void _wakeup_min_route_task(radar* r);
void wakeup_min_route_task(radar* r);
// Prepares the route of the next node made for an older base: 1, or 0
// when there is none.
int min_route_radar_pre_handle(radar* r);
// Rebuilds at most one such node (a node whose geometry fails is
// discarded): 1 when one was rebuilt, else 0.
int min_route_radar(radar* r, int session);
