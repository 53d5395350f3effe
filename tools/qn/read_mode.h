// qn --read: reads QN text and prints every datum in list, XML or HTML
// form, each on a line of its own.
#pragma once

#include "tools/qn/options.h"

// On a task; the exit status.
int run_read(const qn_options& options);
