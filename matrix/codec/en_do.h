// Repeating a partial read or write until a whole buffer is done.
#pragma once

#include <cstdint>

// One partial transfer: the bytes it moved (> 0), 0 at the end of the data,
// or < 0 on failure.
using en_do_operation = std::int32_t (*)(void* context, void* buffer, std::int32_t length);

// Calls `operation` on the part of the buffer still missing until `length`
// bytes are done: 1 when all are (at once for 0), 0 when a call answered 0
// first, -1 when one failed. *count (when given) gets the bytes done.
int en_do(std::int32_t* count, en_do_operation operation, void* context, void* buffer, std::int32_t length);
