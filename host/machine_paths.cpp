// The application's "peripheral" folder and the user's settings folder
// "pqnconf". Paths are in the program's form (runtime/syscall).
#include "host/machine.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "runtime/syscall/delim.h"
#include "runtime/syscall/system_path.h"
#include "runtime/syscall/u_calls.h"
#include "runtime/syscall/u_errno.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

char* copy_text(const std::string& text) {
  char* copy = static_cast<char*>(d_alloc(static_cast<std::int32_t>(text.size() + 1)));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// 0 when the program path names a directory, else the program's error
// number (ENOTDIR for something else).
int directory_state(const char* path) {
  char* system = path_to_system(path);
  struct stat info{};
  int result = stat(system, &info) != 0 ? map_system_errno(errno) : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  d_f_ree(system);
  return result;
}

// A folder and every missing folder above it, each made with `mode`.
int make_folders(const std::string& path, int mode) {
  if (directory_state(path.c_str()) == 0) return 0;
  std::size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0) {
    int above = make_folders(path.substr(0, slash), mode);
    if (above != 0) return above;
  }
  if (u_mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return errno;
  return directory_state(path.c_str());
}

std::string with_slash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The user's configuration folder, or empty when there is none to use.
std::string configuration_folder() {
  const char* xdg = u_getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = u_getenv("HOME");
  if (home != nullptr && home[0] == '/') return with_slash(home) + ".config";
  return {};
}

}  // namespace

char* find_preference_path() {
  std::string folder = configuration_folder();
  int failure = folder.empty() ? U_ENOENT : make_folders(folder, kPrivateFolderMode);
  if (failure != 0) {
    std::printf("get_preference_path : cannot find the preferences folder [id = %d]\n", failure);
    return nullptr;
  }
  std::string settings = with_slash(folder) + "pqnconf";
  int state = directory_state(settings.c_str());
  if (state == U_ENOENT) {
    if (u_mkdir(settings.c_str(), kPrivateFolderMode) != 0) {
      std::printf("get_preference_path : cannot create pqnconf folder in the preferences folder [id = %d]\n",
                  errno);
      return nullptr;
    }
    state = directory_state(settings.c_str());
  }
  if (state != 0) {
    std::printf("get_preferences_path : unknown error [id = %d]\n", state);
    return nullptr;
  }
  return normalize_delim_str(with_slash(settings).c_str());
}

char* find_peripheral_path(const char* executable_path) {
  std::string executable = executable_path;
  std::size_t slash = executable.find_last_of('/');
  std::string folder = (slash == std::string::npos ? std::string(".") : executable.substr(0, slash)) + "/peripheral";
  if (directory_state(folder.c_str()) != 0) er_panic("peripheral folder not found");
  return normalize_delim_str(with_slash(folder).c_str());
}

const char* get_peripheral_path() {
  static char* peripheral = nullptr;
  if (peripheral == nullptr) {
    char target[4096];
    ssize_t length = readlink("/proc/self/exe", target, sizeof target - 1);
    if (length <= 0) er_panic("get_peripheral_path");
    target[length] = 0;
    char* executable = path_from_system(target);
    peripheral = find_peripheral_path(executable);
    d_f_ree(executable);
  }
  return peripheral;
}

const char* get_preference_path() {
  static char* preferences = nullptr;
  if (preferences == nullptr) {
    preferences = find_preference_path();
    if (preferences == nullptr) {
      // The fallback stays for the rest of the run.
      u_mkdir("pqnconf", kPrivateFolderMode);
      preferences = copy_text("pqnconf/");
    }
  }
  return preferences;
}

const char* get_homepath() { return u_getenv("HOME"); }

const char* get_root_preference_path() { return "/.pqnconf"; }

int open_private_file(const char* path, int flags) { return u_open(path, flags | O_CREAT, kPrivateFileMode); }
