// framedemo's list of the base's vector children, for the labels and
// clicks that look at their objects (the frame draws them itself).
#pragma once

#include <vector>

struct resource_entry;

// Loads the children index of `base` and every vector child it lists; the
// number of vector children loaded.
int load_vector_children(int session, resource_entry* base, std::vector<resource_entry*>* children);
