// Host names in a setting's text, separated by blanks, tabs, line ends
// or ','.
#pragma once

#include "runtime/lstring.h"

#include <string>
#include <vector>

std::vector<std::string> host_names(const l_char* text);
