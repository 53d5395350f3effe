// The viewer's raw-image cache of mark pictures and its one fetch task:
// pictures are asked of their data server with a Get of their path and
// arrive as raw pieces; layers that waited are marked dirty.
#pragma once

#include "viewer/vector/raw_image.h"

raw_image_cache& picture_cache();
// Starts the fetch task once (it opens its own session).
void start_picture_fetch();
// Gets sent so far (one per picture URL that was fetched).
int picture_gets();
