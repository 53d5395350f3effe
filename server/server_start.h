// Start-up shared by the stand-in servers: the language core they evaluate
// requests with, and the headless event loop whose one task serves until
// the process is stopped.
#pragma once

// The heap, the environments, the reader, the collector, the core builtins
// and units, then the builtin families with the program's arguments. Each
// server brings up what else it needs (the log, the interpreters) after.
// On the serving task.
void init_server_language(int argc, char** argv);

// Runs the application on a headless loop and `run(argument)` as its task
// of priority 3 under the name, until `finished` turns true (a serving task
// never finishes unless it fails to start).
void serve_on_task(const char* task_name, void (*run)(void*), void* argument, const bool& finished);
