// The base stage of start-up, run by the application's start-up hook
// before anything else: the task runtime, the main-sequence queue, the
// timer wheel, the debug allocator, the character codes, streams, the
// utilities, the network utilities and the resolver, in that order.
#pragma once

void base_start_up();
