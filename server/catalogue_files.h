// Reading files of the catalogue folder for peers: a request path names a
// file inside the folder, and nothing else is ever opened.
#pragma once

#include <cstddef>
#include <string>

// The limits a request path and a served file stay within.
constexpr std::size_t kMaxRequestPath = 2048;
constexpr std::size_t kMaxServedFile = 16u << 20;

enum class catalogue_status {
  ok,
  invalid_path,  // not absolute, "..", NUL, backslash, empty component, too long
  not_found,     // no such file, or a folder
  escapes,       // a symbolic link on the way (links are never followed)
  too_large,     // over kMaxServedFile
  unreadable,    // any other failure of the system
};

const char* catalogue_status_text(catalogue_status status);

class catalogue_folder {
 public:
  // Opens the folder; false (with errno) when it is not a readable folder.
  bool open(const std::string& path);
  ~catalogue_folder();
  const std::string& path() const { return path_; }

  // The file part of a request path: what stands before "?" or "#".
  static std::string file_part(const std::string& request_path);
  // Checks a request path ("/dir/file") without touching the disk.
  static catalogue_status check_path(const std::string& request_path);

  // Reads the whole file the request path names (its query and fragment
  // dropped). Every component is opened below the folder's descriptor
  // with O_NOFOLLOW, so neither ".." nor a symbolic link leads out.
  catalogue_status read(const std::string& request_path, std::string* contents) const;

 private:
  int dir_fd_ = -1;
  std::string path_;
};
