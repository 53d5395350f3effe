// The viewer's log: its standard output and standard error go to
// KELDAR.log in the user's state folder ($XDG_STATE_HOME/keldar/, else
// ~/.local/state/keldar/), which is made 0700. The file is opened without
// following a symbolic link and created 0600, so another user can neither
// read it nor plant a link that makes the viewer write elsewhere.
#pragma once

#include <string>

// The folder and file the log goes to for this environment.
std::string viewer_log_folder();
std::string viewer_log_path();

// Opens (truncates) a log file as the viewer does: its folder made 0700,
// the file 0600, a symbolic link in its place refused. The descriptor, or
// -1 with errno set.
int open_private_log(const std::string& folder, const std::string& path);

// Opens (truncates) the log and makes it standard output and standard
// error. False, with the reason on standard error, when it cannot be had
// (the streams are then left as they are).
bool open_viewer_log();
