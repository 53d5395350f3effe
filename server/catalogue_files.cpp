// Catalogue reads: the request path is split into components, each checked
// and opened relative to the one before with O_NOFOLLOW, starting at the
// descriptor of the catalogue folder; the last must be a regular file no
// larger than the limit.
#include "server/catalogue_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Splits "/a/b/c" into its components; false for an empty component.
bool split_components(const std::string& path, std::vector<std::string>* parts) {
  std::size_t at = 1;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash == at) return false;
    parts->push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return !parts->empty();
}

catalogue_status status_of_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
      return catalogue_status::not_found;
    case ELOOP:
      return catalogue_status::escapes;
    default:
      return catalogue_status::unreadable;
  }
}

}  // namespace

const char* catalogue_status_text(catalogue_status status) {
  switch (status) {
    case catalogue_status::ok:
      return "ok";
    case catalogue_status::invalid_path:
      return "invalid path";
    case catalogue_status::not_found:
      return "no such file";
    case catalogue_status::escapes:
      return "invalid path (symbolic link)";
    case catalogue_status::too_large:
      return "too large";
    case catalogue_status::unreadable:
      return "cannot read";
  }
  return "cannot read";
}

bool catalogue_folder::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = fd;
  path_ = path;
  return true;
}

catalogue_folder::~catalogue_folder() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

std::string catalogue_folder::file_part(const std::string& request_path) {
  std::size_t cut = request_path.find_first_of("?#");
  return cut == std::string::npos ? request_path : request_path.substr(0, cut);
}

catalogue_status catalogue_folder::check_path(const std::string& request_path) {
  if (request_path.size() > kMaxRequestPath) return catalogue_status::too_large;
  std::string path = file_part(request_path);
  if (path.empty() || path[0] != '/') return catalogue_status::invalid_path;
  for (char c : path)
    if (c == '\0' || c == '\\') return catalogue_status::invalid_path;
  std::vector<std::string> parts;
  if (!split_components(path, &parts)) return catalogue_status::invalid_path;
  for (const std::string& part : parts)
    if (part == "." || part == "..") return catalogue_status::invalid_path;
  return catalogue_status::ok;
}

catalogue_status catalogue_folder::read(const std::string& request_path, std::string* contents) const {
  catalogue_status checked = check_path(request_path);
  if (checked != catalogue_status::ok) return checked;
  if (dir_fd_ < 0) return catalogue_status::unreadable;
  std::vector<std::string> parts;
  split_components(file_part(request_path), &parts);
  int fd = dir_fd_;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? 0 : O_DIRECTORY);
    int next = ::openat(fd, parts[i].c_str(), flags);
    int error = errno;
    // A link where a folder is wanted fails as "not a folder": tell it
    // from a plain file by looking at the component itself.
    struct stat link {};
    bool is_link = next < 0 && ::fstatat(fd, parts[i].c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
    if (fd != dir_fd_) ::close(fd);
    if (is_link) return catalogue_status::escapes;
    if (next < 0) return status_of_errno(error);
    fd = next;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return catalogue_status::not_found;
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxServedFile) {
    ::close(fd);
    return catalogue_status::too_large;
  }
  contents->clear();
  contents->reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return catalogue_status::unreadable;
    }
    if (got == 0) break;
    // The file may grow between the check and the read.
    if (contents->size() + static_cast<std::size_t>(got) > kMaxServedFile) {
      ::close(fd);
      return catalogue_status::too_large;
    }
    contents->append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return catalogue_status::ok;
}
