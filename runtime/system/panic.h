// The fatal stop: a report on standard error, the log, a stop alert, exit 1.
#pragma once

[[noreturn]] void er_panic(const char* message);
// The same without writing to the log (used where the log itself may be
// what failed, such as the allocator).
[[noreturn]] void er_panic_x(const char* message);

// The application installs how the stop alert is shown; without one the
// alert text goes to standard error.
using alert_function = int (*)(const char* text);
void set_panic_alert(alert_function alert);
