// The periodic report of the sites that hold most memory.
#pragma once

#include <cstdint>

// How many sites a report lists.
constexpr int kReportedSites = 20;

// Writes the report to the log (debug level, library layer) when any site
// holds memory. A tick callback: armed every 30 s by init_d_alloc.
void list_tick(std::intptr_t data);
