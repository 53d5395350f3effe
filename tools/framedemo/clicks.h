// framedemo --click LON,LAT: a click at a base point, as the frame's click
// gesture makes it. The objects under the point (marks whose picture
// covers its cell, closed polygons that contain it) become information
// cards, the click asks for what is missing, and the answer the frame's
// callback receives (event 3) is printed.
#pragma once

#include <vector>

struct daviri_flame;
struct resource_entry;

// Once, before the clicks: the click information's start-up.
void start_clicks();

// Makes the cards of the objects under the point and asks; the number of
// cards made.
int click_at(daviri_flame* frame, const std::vector<resource_entry*>& children, float lon, float lat);

// The frame callback's share: prints an event 3 and counts it.
void print_click_answer(void* data);
int click_answers();
