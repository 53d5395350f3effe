#include "builtins/file/file_status.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

namespace {

std::uint32_t to_2001(std::time_t seconds) { return static_cast<std::uint32_t>(seconds - kEpoch2001); }

}  // namespace

int u_stat(const char* path, file_status* status) {
  struct stat st {};
  // The system writes "/" between the parts of a path as this program does.
  int result = stat(path, &st);
  if (result != 0) return result;
  status->mode = st.st_mode;
  status->atime = to_2001(st.st_atime);
  status->mtime = to_2001(st.st_mtime);
  status->ctime = to_2001(st.st_ctime);
  return 0;
}

int is_safe_as_filename(const char* path) { return std::strpbrk(path, ";,|><") == nullptr ? 1 : 0; }
