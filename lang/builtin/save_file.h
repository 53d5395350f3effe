// The file behind save: written beside its final name and renamed over it
// once complete, so that a save that fails leaves the old content as it was.
#pragma once

#include "host/stream.h"

#include <string>

class SaveTarget {
 public:
  // The file the script names (a symbolic link is followed to its target),
  // the script's open flags (access mode ignored) and permission mode
  // (only the 0777 bits are used).
  SaveTarget(std::string path, int flags, int mode);
  ~SaveTarget();
  SaveTarget(const SaveTarget&) = delete;
  SaveTarget& operator=(const SaveTarget&) = delete;

  // Checks what the flags demand of the final file (it exists without
  // O_CREAT, it does not with O_EXCL), makes the temporary file beside it
  // with the old content unless the flags truncate, and opens it for
  // writing at the place the flags say (the end for O_APPEND, the start
  // otherwise). Null with errno set when any step fails.
  stream* open();
  // Closes the stream and renames the temporary file over the final name;
  // false when either fails (the temporary file is removed, the final file
  // is untouched).
  bool commit();
  // Closes the stream and removes the temporary file.
  void abandon();

 private:
  bool check_final(int* existing_mode);
  bool make_temporary(int existing_mode, bool had_file);

  std::string path_;
  std::string temporary_;
  int flags_;
  int mode_;
  stream* out_ = nullptr;
};
