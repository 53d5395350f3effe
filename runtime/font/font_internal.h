// Shared inside the font engine.
#pragma once

#include "runtime/font/font_engine.h"

void fill_script_table();
