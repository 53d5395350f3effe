/*
 * Defines the one program-wide busy value, starting at zero: no press in progress.
 */
#include "toolkit/app_busy.h"

std::int32_t appBusyLv = 0;
