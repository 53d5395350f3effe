#include "host/machine.h"

#include "runtime/syscall/u_errno.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <thread>

extern char** environ;

namespace {

constexpr int kAddressLimit = 1023;

}  // namespace

const char* get_locale() { return "ja"; }

int numofcpu() { return 1; }

struct dirent* u_readdir(DIR* directory) { return readdir(directory); }

int http_system(const char* host, int port, const char* page) {
  char address[kAddressLimit + 1];
  int length = page != nullptr ? std::snprintf(address, sizeof address, "%s", page)
                               : std::snprintf(address, sizeof address, "http://%s:%i/", host, port);
  // A cut address would open some other page.
  if (length < 0 || length > kAddressLimit) return U_EINVAL;
  std::printf("--> %s\n", address);
  // The address is one argument of the desktop's opener; no shell sees it.
  char opener[] = "xdg-open";
  char* arguments[] = {opener, address, nullptr};
  pid_t child = 0;
  int failure = posix_spawnp(&child, opener, nullptr, nullptr, arguments, environ);
  if (failure != 0) return map_system_errno(failure);
  // The opener hands the page to the browser and ends; reap it without
  // holding up the tasks.
  std::thread([child] {
    int status = 0;
    waitpid(child, &status, 0);
  }).detach();
  return 0;
}
