// Brings up the base services in their fixed order, as the application's
// start-up hook does: tasks, the main-sequence queue, the timer wheel, the
// debug allocator, then the utilities and the work queues.
#pragma once

void runtime_start_up();
