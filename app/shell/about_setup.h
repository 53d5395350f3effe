// The texts of the viewer's About and Setup windows, and their builtins
// (qv-about-text) and (qv-setup-text) for the start-up script.
#pragma once

#include <string>

// "KELDAR map viewer, version V (YYYY-MM-DD)".
std::string about_text();
// One line each: the world map's URL, the preferences folder, the log
// file, the two disk caches' modes and the control port.
std::string setup_text();

void init_about_setup();
