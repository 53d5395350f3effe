// The client of the control port: finds the viewer through daviri.ap,
// connects, sends the run's token, waits for permission, streams a file of
// QN forms into the viewer's interpreter and, when asked, prints the
// replies. Documents opened in the viewer go through the same client
// against the viewer's own port.
#pragma once

#include <string>

// The client's own start: the language host and the builtin library, and
// an interpreter for the calling task.
void ipc_init(char* program);
// One client run; the exit status (0 done, 1 failed, with the reason on
// standard error). Replies go to standard output when `print_replies`.
int ipc_system(bool print_replies, const std::string& file);
// Sends each document to the viewer's own port, one after another, on a
// task of its own; a failing document is logged and the viewer goes on.
void call_ipc_system(const std::string& path);

// How often and how far apart the client reads daviri.ap again while no
// viewer answers (tests shorten the pause).
constexpr int kClientTries = 11;
extern int client_retry_pause_seconds;
