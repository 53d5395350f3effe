// Wakes the delay task: a value it may be waiting for has resolved.
#pragma once

void notify_delay_queue();
