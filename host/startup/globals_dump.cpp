/*
 * Writes announcements through one stdio stream, g_dump, which turns the writers into no-ops while
 * null; g_done makes the first opening attempt the only one.
 */
#include "host/startup/globals_dump.h"

#include "host/machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::FILE* g_dump = nullptr;
bool g_done = false;

}  // namespace

void init_sg_at(const char* path) {
  if (g_done) return;
  // Set before the open, so a failed attempt is final too.
  g_done = true;
  int fd = ::open(path, O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  g_dump = ::fdopen(fd, "w+");
  // fdopen takes over the descriptor only when it succeeds.
  if (g_dump == nullptr) ::close(fd);
}

void init_sg() {
  if (g_done) return;
  // get_preference_path makes the folder (0700) when it is missing.
  std::string path = std::string(get_preference_path()) + "global.txt";
  init_sg_at(path.c_str());
}

void end_sg() {
  if (g_dump == nullptr) return;
  std::fclose(g_dump);
  g_dump = nullptr;
}

void sg_title(const char* module) {
  if (g_dump == nullptr) return;
  std::fprintf(g_dump, "\n%s\n\n", module);
  // Flushed at once, so the text survives a later crash.
  std::fflush(g_dump);
}

void sg(const char* type_name, const char* variable_name, const void* address) {
  if (g_dump == nullptr) return;
  // Type "SEM*" at 0x1000 gives "*((SEM**)0x1000)", since address points to the variable itself.
  std::fprintf(g_dump, "%s\t\t*((%s*)0x%" PRIxPTR ")\n", variable_name, type_name,
               reinterpret_cast<std::uintptr_t>(address));
  std::fflush(g_dump);
}
