// Brings the language core up on top of the base runtime: the collected
// heap, the top environments, the reader and the collector.
#pragma once

// On a task, once.
void start_language();
