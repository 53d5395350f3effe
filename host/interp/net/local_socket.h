// The local sockets of ipc interpreters (kind 3): listeners that only
// processes of this machine can reach, in a folder of the user's own, and
// that admit only processes of the same user.
#pragma once

#include <string>

// The folder of the local sockets: $XDG_RUNTIME_DIR/keldar when that is
// set, else /tmp/keldar-<uid>; made with mode 0700 when missing. Empty
// when it cannot be made, or when what stands there is not a folder that
// this user owns with no access for others (a link, another user's folder,
// one open to the group): nothing is then made in it.
std::string local_socket_folder();

// The socket path of an ipc interpreter on the given port number.
std::string local_socket_path(const std::string& folder, int port);

// A listening local socket on the first free path of ports port ..
// port + range - 1 (range < 1 counts as 1), mode 0600. A path that is left
// from a process no longer listening is reused. The descriptor, with the
// path and the port through the outs, or -1.
int open_local_listener(int port, int range, std::string* path_out, int* port_out);

// True when the process at the other end of an accepted local socket runs
// as this process's user.
bool local_peer_is_own_user(unsigned peer_uid);
