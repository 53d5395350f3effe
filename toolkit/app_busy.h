// Non-zero while a mouse press that started in a custom-drawn view is in
// progress; the idle-time lending then keeps the event loop's waits short.
#pragma once

#include <cstdint>

extern std::int32_t appBusyLv;
