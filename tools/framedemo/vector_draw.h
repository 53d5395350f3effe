// framedemo --vectors: the vector children of the base coordinate system
// (its children index through the identity map) drawn into the base
// layer's blocks: filled polygons, outlines and the marks' pictures from
// the raw-image cache.
#pragma once

#include <string>
#include <vector>

struct resource_entry;
struct draw_request;
struct daviri_flame;

// Loads the children index of `base` and every vector child it lists;
// starts the raw-image fetch task. The number of vector children loaded.
int load_vector_children(int session, resource_entry* base, std::vector<resource_entry*>* children);

// Draws the children meeting the request's block into its colour cells
// (plate carree: each cell's base coordinates come with the request);
// true when something was painted.
bool draw_vector_children(daviri_flame* frame, const std::vector<resource_entry*>& children, draw_request* request);

// Pictures fetched and marks drawn so far.
int fetched_pictures();
