// The control port: an interpreter port on 127.0.0.1 through which the
// user's own programs (keldar i / keldar o) run QN forms in the viewer,
// and the file daviri.ap in the preferences folder that tells them the
// port, the viewer's process id and the run's token. A connection is
// served only after its first line carried that token; a first line that
// is an HTTP request line closes the connection unanswered, any other
// wrong line is answered Denied and closed.
#pragma once

#include <string>

// Opens the port at the first free one from the clock's start (see
// launch.h) and writes daviri.ap (0600). Nothing when the launch switched
// the port off (--no-control-port). False when no port opened.
bool open_control_port();
// The port opened, or 0.
int control_port();
// The token of this run (32 letters).
const std::string& control_token();

std::string control_file_path();
// The three lines of daviri.ap.
std::string control_file_text(int port, int pid, const std::string& token);

// What the first line of a connection is: the token line with the right
// token, an HTTP request line, or anything else.
enum class first_line_kind { token, http, other };
first_line_kind classify_first_line(const std::string& line, const std::string& token);
// A new token from the system's random source.
std::string make_control_token();
