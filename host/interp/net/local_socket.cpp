#include "host/interp/net/local_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kListenQueue = 8;

// True when the path names a folder (not a link) of this user that no one
// else may enter.
bool private_folder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool fill_address(const std::string& path, sockaddr_un* address) {
  if (path.size() >= sizeof address->sun_path) return false;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when a process listens on the socket path.
bool someone_listens(const sockaddr_un& address) {
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return true;
  bool answered = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  int error = errno;
  close(probe);
  // Only a refusal shows that the socket is left over; anything else is
  // left alone.
  return answered || error != ECONNREFUSED;
}

// A socket left at the path by a process that has gone is removed; any
// other file there stays and the path is taken.
bool path_free(const std::string& path, const sockaddr_un& address) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return false;
  if (someone_listens(address)) return false;
  return unlink(path.c_str()) == 0;
}

int listen_at(const std::string& path) {
  sockaddr_un address;
  if (!fill_address(path, &address) || !path_free(path, address)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The socket is made without access for anyone else from the start.
  mode_t saved = umask(077);
  int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(saved);
  if (bound != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, kListenQueue) != 0) {
    if (bound == 0) unlink(path.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string local_socket_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime != nullptr && runtime[0] == '/' && private_folder(runtime)
                           ? std::string(runtime) + "/keldar"
                           : "/tmp/keldar-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return private_folder(folder) ? folder : std::string();
}

std::string local_socket_path(const std::string& folder, int port) { return folder + "/ipc-" + std::to_string(port); }

int open_local_listener(int port, int range, std::string* path_out, int* port_out) {
  std::string folder = local_socket_folder();
  if (folder.empty()) return -1;
  if (range < 1) range = 1;
  for (int n = 0; n < range; ++n) {
    std::string path = local_socket_path(folder, port + n);
    int fd = listen_at(path);
    if (fd >= 0) {
      *path_out = path;
      *port_out = port + n;
      return fd;
    }
  }
  return -1;
}

bool local_peer_is_own_user(unsigned peer_uid) { return peer_uid == geteuid(); }
