/*
 * Writes log entries to files, one line each. log_save expands the action's path, finds or adds
 * the record of that path in g_open_files, takes a lock unless the action forbids it, then
 * formats, rotates and appends. The lock has to cover everything from the rotation to the write,
 * because another process may rename the file at any point between. The descriptors stay open
 * between entries until close_idle_log_files drops them, and both functions change the same list,
 * so callers must keep them from overlapping.
 */
#include "host/log/log_save.h"

#include "host/machine.h"
#include "runtime/memory/d_alloc.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <list>

namespace {

// One open log file.
struct open_log_file {
  // The key of the list: the path before any rotation suffix, so one record serves the path
  // through all its rotations.
  std::string path;      // the expanded path
  // Set once when the record is made and not renewed by writes, so a busy file also reaches the
  // age limit of close_idle_log_files.
  std::uint32_t opened;  // program time it was opened
  int fd = -1;
  // A separate file because rotation renames the log itself, while a lock stays with the opened
  // file and not with its name. The lock file is never renamed here, so the writers meet on the
  // same one.
  int lock_fd = -1;      // the lock file shared by every writer of the path
};

std::list<open_log_file> g_open_files;
log_line_lock_take g_take_line_lock = nullptr;
log_line_lock_release g_release_line_lock = nullptr;
std::uint64_t g_lines_under_line_lock = 0;

// The installed line lock for one line, when it takes.
class installed_line_lock {
 public:
  // An empty path means no lock is wanted. The token stays null then, as it does when no function
  // is installed or the function declines, and the destructor releases nothing.
  explicit installed_line_lock(const std::string& path)
      : token_(g_take_line_lock != nullptr && !path.empty() ? g_take_line_lock(path) : nullptr) {}
  ~installed_line_lock() {
    if (token_ != nullptr) g_release_line_lock(token_);
  }
  bool held() const { return token_ != nullptr; }
  installed_line_lock(const installed_line_lock&) = delete;
  installed_line_lock& operator=(const installed_line_lock&) = delete;

 private:
  void* token_;
};

// Text of an entry's field as it may appear in a file name.
std::string safe_part(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) continue;
    if (c == '.' && i + 1 < text.size() && text[i + 1] == '.') {
      ++i;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// The text is allocated by get_qntime_str and freed here once copied. Line ends at its tail are
// cut off, as they would break the bracketed head of the log line in two.
std::string time_text(std::uint32_t t) {
  char* text = get_qntime_str(t, 1);
  if (text == nullptr) return std::string();
  std::string s(text);
  d_f_ree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

bool ends_line(const std::string& text) { return !text.empty() && (text.back() == '\n' || text.back() == '\r'); }

int open_for(const std::string& path) {
  // O_APPEND moves each write to the current end of the file, even if another process has added to
  // it since. O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  return ::open(path.c_str(), O_CREAT | O_APPEND | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// True when the open file is no longer the one at the path (another
// process rotated it away).
bool stale(int fd, const std::string& path) {
  // A rename keeps the inode, so after a shift the descriptor still leads to what is now file 1.
  // This catches our own rotation as well as that of others; a file that has vanished counts as
  // stale too.
  struct stat open_st {}, path_st {};
  if (::fstat(fd, &open_st) != 0 || ::stat(path.c_str(), &path_st) != 0) return true;
  return open_st.st_ino != path_st.st_ino || open_st.st_dev != path_st.st_dev;
}

// Holds the writers' lock of a log file for one line: processes of this
// machine that log into the same file rotate and append one at a time.
class line_lock {
 public:
  // A descriptor of -1 makes both ends do nothing, which log_save uses for unlocked actions and
  // for lines already under the installed lock.
  explicit line_lock(int fd) : fd_(fd) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~line_lock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }
  line_lock(const line_lock&) = delete;
  line_lock& operator=(const line_lock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string expand_log_path(const std::string& path, const log_entry* entry, const std::string& preference) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '\\' || i + 1 >= path.size() || path[i + 1] != '{') {
      out += path[i];
      continue;
    }
    std::size_t close = path.find('}', i + 2);
    if (close == std::string::npos) {
      out += path.substr(i);
      break;
    }
    // For "\{level}x" the brace closes at 7, so the name is the 5 characters from 2; i then moves
    // to 7 and the loop goes on at x.
    std::string name = path.substr(i + 2, close - i - 2);
    int field = log_field_of(name);
    if (name == "preference") {
      out += preference;
    } else if (field >= 0 && entry != nullptr) {
      if (log_field_is_number(field))
        out += std::to_string(log_number_field(*entry, field));
      else if (const auto& text = log_text_field(*entry, field))
        out += safe_part(*text);
    } else {
      // Without an entry, field names also come through here unchanged and only \{preference} is
      // replaced.
      out += path.substr(i, close - i + 1);
    }
    i = close;
  }
  // Joined without a separator, so the preference path must bring its own closing slash.
  if (!out.empty() && out[0] != '/') out = preference + out;
  return out;
}

std::string format_log_line(const log_entry& entry, std::uint32_t options) {
  std::string line;
  // The bracketed head appears if any of these options is set, its parts in fixed order, each with
  // a space after it. Level 3, layer 4 and data "ok", with the level, layer and data options, give
  // "[ERROR QN ] ok".
  if (options & (kLogOptTime | kLogOptLevel | kLogOptURL | kLogOptLayer | kLogOptUser)) {
    line += "[";
    if (options & kLogOptLevel) line += std::string(log_level_name(entry.level)) + " ";
    if (options & kLogOptTime) line += time_text(entry.time) + " ";
    if (options & kLogOptURL) {
      if (entry.proto && !entry.proto->empty()) {
        line += entry.url_text + " ";
      } else {
        if (entry.server) line += *entry.server;
        if (entry.port != 0) {
          line += ':';
          line += std::to_string(entry.port);
        }
        if (entry.agent) {
          line += '@';
          line += *entry.agent;
        }
        line += " ";
      }
    }
    if ((options & kLogOptUser) && entry.user) line += *entry.user + " ";
    if (options & kLogOptLayer) line += std::string(log_layer_name(entry.layer)) + " ";
    line += "] ";
  }
  bool wrote_text = false;
  if ((options & kLogOptData) && entry.data) {
    line += *entry.data;
    wrote_text = !entry.data->empty();
  }
  // Exactly one line end is added unless the written data brought its own.
  if (!(wrote_text && ends_line(*entry.data))) line += "\n";
  return line;
}

std::string rotation_file(const std::string& path, int i) { return path + "log" + std::to_string(i); }

bool rotate_log_files(const std::string& path, std::int32_t size, std::int32_t divide, std::size_t next_line) {
  struct stat st {};
  // An empty or missing file 0 is not rotated, so a line longer than the size still gets written,
  // alone. With size 100 and 90 bytes present, a line of 10 fits and one of 11 rotates.
  if (::stat(rotation_file(path, 0).c_str(), &st) != 0 || st.st_size == 0 ||
      st.st_size + static_cast<off_t>(next_line) <= size)
    return false;
  ::unlink(rotation_file(path, divide - 1).c_str());
  // Goes from the highest number down so that each rename finds its target name free; upwards,
  // file 0 would overwrite file 1. With divide 3, file 2 is removed, 1 becomes 2 and 0 becomes 1.
  // With divide 1 the loop does not run and file 0 is simply removed. divide must be at least 1.
  for (int i = divide - 2; i >= 0; --i) ::rename(rotation_file(path, i).c_str(), rotation_file(path, i + 1).c_str());
  return true;
}

void log_save(const log_action& action, log_entry& entry) {
  // Done before the path is expanded, so \{level} gives 4 too, and later actions on the same entry
  // see the changed level.
  if (entry.level < 0 || entry.level > 5) entry.level = 4;  // held as SYSTEM from here on
  std::string path = expand_log_path(action.path, &entry, get_preference_path());
  auto file = g_open_files.begin();
  while (file != g_open_files.end() && file->path != path) ++file;
  if (file == g_open_files.end()) {
    g_open_files.push_front(open_log_file{path, get_qntime(), -1});
    file = g_open_files.begin();
  }
  const bool locked = !(action.options & kLogOptUnlock);
  // Tried first; the lock file is used only when this yields no token. Both guards last until the
  // function returns, so they cover the write.
  installed_line_lock shared(locked ? path : std::string());
  if (locked && !shared.held() && file->lock_fd < 0)
    file->lock_fd = ::open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  line_lock hold(locked && !shared.held() ? file->lock_fd : -1);
  if (shared.held()) ++g_lines_under_line_lock;
  std::string line = format_log_line(entry, action.options);
  std::string target = path;
  if (action.size != 0) {
    rotate_log_files(path, action.size, action.divide, line.size());
    target = rotation_file(path, 0);
  }
  // Must follow the rotation, which may just have renamed the file behind this descriptor.
  if (file->fd >= 0 && stale(file->fd, target)) {
    ::close(file->fd);
    file->fd = -1;
  }
  if (file->fd < 0) file->fd = open_for(target);
  if (file->fd < 0) return;  // the line is lost; the next entry tries again
  // One write per line: appends of other processes never cut into it.
  ssize_t written = ::write(file->fd, line.data(), line.size());
  (void)written;
}

// Set both together: a token from take is handed to whichever release is installed when the line
// ends. A null take goes back to lock files.
void set_log_line_lock(log_line_lock_take take, log_line_lock_release release) {
  g_take_line_lock = take;
  g_release_line_lock = release;
}

std::uint64_t log_lines_under_line_lock() { return g_lines_under_line_lock; }

void close_idle_log_files(bool all) {
  std::uint32_t now = get_qntime();
  for (auto file = g_open_files.begin(); file != g_open_files.end();) {
    // Unsigned subtraction keeps the age right when the clock wraps. A record opened at 100 stays
    // at 101 and goes at 102.
    if (all || now - file->opened >= 2) {
      if (file->fd >= 0) ::close(file->fd);
      if (file->lock_fd >= 0) ::close(file->lock_fd);
      file = g_open_files.erase(file);
    } else {
      ++file;
    }
  }
}
