// The viewer's spine: the launch request, the main routine in its modes,
// the viewer's start of every subsystem, the main task that runs the
// start-up script and opens the main window, and the quit that lets the
// disk caches and matrices close first.
#pragma once

#include "app/shell/launch.h"
#include "lang/values/value.h"

#include <string>

// The command line as parsed at process start.
const launch_request& shell_launch();
void set_shell_launch(const launch_request& request);

// The main routine: the client modes run and exit; the viewer brings up
// every subsystem, opens the control port, starts the main task and
// becomes the GUI event task (never returning).
void shell_main();
// The viewer's subsystem start, in its fixed order.
void view_init(int argc, char** argv);
// The version record of the application and the client identification
// text "keldar/ver.B.b06(DURVO)".
void qv_set_version();
constexpr const char* kAppVersion = "ver.B.b06(DURVO)";

void main_task(void*);
// Evaluates (NAME visible="0") in the vobj environment and shows the first
// object of the entry list it returns. The result, for the caller's report.
qn_sexp* call_window_function(const char* name);

// The quit gate's callback: the first call starts the quit task and
// refuses; every later one allows.
int client_quit(void* a, void* b);
bool quit_requested();
// Set by the quit task once the caches and matrices are closed.
bool quit_closed_stores();

// The data server's world-map URL and metadata-namespace URL as the
// --server setting names them.
std::string world_map_url();
std::string metadata_url();
// The world map the default parameter text names (a file of the
// deployment's map server).
std::string default_world_map_url();

// qv-world-map-url and qv-server-check in Env0, qv-map-part in vobj.
void init_shell_builtins();

// Fatal exit that runs no static destructor under live task stacks: the
// log is flushed and the process leaves by _exit.
[[noreturn]] void shell_exit(int status);
