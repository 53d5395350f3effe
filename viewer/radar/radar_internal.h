// What the radar's own files share: the node tables and their release,
// and text conversions for logs.
#pragma once

#include "viewer/radar/radar.h"

#include <string>

void _new_radar_crd_tables(radar* r);
void _free_radar_crd_tables(radar* r);
// Frees the nodes of the ring (only the idle ones when asked).
void _free_radar_crd_all(radar* r, bool idle_only);
void _free_query_thread_list(radar* r, radar_qt* entry, int single);
// Internal text as UTF-8 bytes for the log.
std::string radar_bytes(const radar_text& text);
radar_text radar_ltext(const char* bytes);
