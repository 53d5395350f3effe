// Composing a layer's plane into the frame's colour cells with the
// default transparent overlay, cell for cell the same result as the
// resource model's ovf_transparent, in fewer operations per cell.
#pragma once

#include "viewer/resource/overlay/overlay.h"

std::int32_t frame_compose_transparent(const overlay_entry* overlay, const compositing_request* request);
