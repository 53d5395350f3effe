// Save: (Save file data) with the head attributes option ("raw" or "qn"),
// oflag (creat, trunc and append joined by ":"), mode, the printer's
// format.* settings and encoding.
//
// A regular file is never written in place: the new content goes to a
// temporary file beside it (made exclusively, 0600, never through a
// symbolic link), which is synced and then renamed over the name, so a
// crash, a full disk or an error at any step leaves the old file whole and
// the temporary one removed. The oflag words keep their meaning: without
// trunc the old content is copied first and overwritten from its start
// (a shorter content leaves the old tail), with append it is written
// after it, and without creat a missing file is not made. A replaced file
// keeps its permission bits; a new one gets the mode. A symbolic link at
// the name is refused, so a link planted there cannot send the bytes to
// another file; a name that is no regular file (a device, a pipe) cannot
// be replaced and is written in place as it stands.
#include "builtins/element/declaration.h"
#include "builtins/file/file_text.h"
#include "builtins/save/registrars.h"

#include "host/stream.h"
#include "lang/printer/print.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

namespace {

struct save_settings {
  bool raw = false;
  int open_flags = 0;
  int mode = 0600;
  std::uint32_t print_flags = 0x40;
  const l_char* encoding = nullptr;
};

bool set_bit(std::uint32_t* flags, std::uint32_t bit, const l_char* value) {
  if (text_is(value, "on")) *flags |= bit;
  else if (text_is(value, "off")) *flags &= ~bit;
  return true;
}

// The open flags of the words; false for a word that is not one of them.
bool oflag_words(const std::string& words, int* flags) {
  std::size_t start = 0;
  while (true) {
    std::size_t colon = words.find(':', start);
    std::string word = words.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (word == "creat") *flags |= O_CREAT;
    else if (word == "trunc") *flags |= O_TRUNC;
    else if (word == "append") *flags |= O_APPEND;
    else return false;
    if (colon == std::string::npos) return true;
    start = colon + 1;
  }
}

// Reads the attributes in order (a later one wins); false for an unlisted
// option value or oflag word.
bool read_settings(const qn_sym_field* attributes, save_settings* settings) {
  for (const qn_sym_field* field = attributes; field != nullptr; field = field->next) {
    const l_char* value = field->value;
    if (value == nullptr) continue;
    if (text_is(field->name, "option")) {
      if (text_is(value, "raw")) settings->raw = true;
      else if (text_is(value, "qn")) settings->raw = false;
      else return false;
    } else if (text_is(field->name, "oflag")) {
      settings->open_flags = 0;
      if (!oflag_words(n_string(std_cm, value), &settings->open_flags)) return false;
    } else if (text_is(field->name, "mode")) {
      settings->mode = static_cast<int>(std::strtol(n_string(std_cm, value), nullptr, 0));
    } else if (text_is(field->name, "format.mode")) {
      int form = text_is(value, "lisp") ? 0 : text_is(value, "xml") ? 1 : text_is(value, "html") ? 2 : -1;
      if (form >= 0) settings->print_flags = (settings->print_flags & ~3u) | static_cast<std::uint32_t>(form);
    } else if (text_is(field->name, "format.indent")) {
      set_bit(&settings->print_flags, 0x80, value);
    } else if (text_is(field->name, "format.multiroot")) {
      set_bit(&settings->print_flags, 0x40, value);
    } else if (text_is(field->name, "format.text")) {
      set_bit(&settings->print_flags, 0x200, value);
    } else if (text_is(field->name, "encoding")) {
      settings->encoding = value;
    }
  }
  return true;
}

// A new file beside the target, made exclusively with mode 0600 and never
// through a link: its descriptor (its name in *temporary), or -1.
int make_temporary(const std::string& target, std::string* temporary) {
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    *temporary = directory + "." + leaf + suffix + ".tmp";
    const int fd = ::open(temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool copy_all(int from, int to) {
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(from, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote = ::write(to, chunk + done, static_cast<std::size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      done += wrote;
    }
  }
}

// Syncs the directory, so that the rename itself survives a crash.
void sync_directory(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Where the bytes go: the stream and, for a replacement, the temporary
// file and what the target becomes once it is renamed.
struct save_target {
  std::string path;
  std::string temporary;  // empty: written in place
  mode_t final_mode = 0600;
  stream* out = nullptr;
};

// Opens the stream the content is written to; false when the target
// cannot be had (a link at the name, a missing file without creat, no
// room for the temporary file).
bool open_target(const std::string& path, const save_settings& settings, save_target* target) {
  target->path = path;
  struct stat info;
  const bool exists = ::lstat(path.c_str(), &info) == 0;
  if (exists && S_ISLNK(info.st_mode)) return false;
  if (!exists && (errno != ENOENT || (settings.open_flags & O_CREAT) == 0)) return false;
  if (exists && !S_ISREG(info.st_mode)) {
    target->out = s_open_file(path.c_str(), (settings.open_flags & ~O_TRUNC) | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                              settings.mode);
    return target->out != nullptr;
  }
  if (exists) {
    target->final_mode = info.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    target->final_mode = static_cast<mode_t>(settings.mode) & 07777 & ~mask;
  }
  const int fd = make_temporary(path, &target->temporary);
  if (fd < 0) {
    target->temporary.clear();
    return false;
  }
  bool ok = true;
  if (exists && (settings.open_flags & O_TRUNC) == 0) {
    // The old content, which the new one overwrites from its start or
    // follows (append). Read-write access was needed in place too.
    const int old = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    ok = old >= 0 && copy_all(old, fd);
    if (old >= 0) ::close(old);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok)
    target->out = s_open_file(target->temporary.c_str(),
                              O_RDWR | O_NOFOLLOW | O_CLOEXEC | (settings.open_flags & O_APPEND), 0600);
  if (target->out == nullptr) {
    ::unlink(target->temporary.c_str());
    target->temporary.clear();
    return false;
  }
  return true;
}

// Closes the stream and, when everything was written, puts the temporary
// file in place: synced, given its mode, renamed. False on any failure,
// which removes the temporary file and leaves the target as it was.
bool finish_target(save_target* target, bool written) {
  bool ok = s_close(target->out) == 0 && written;
  target->out = nullptr;
  if (target->temporary.empty()) return ok;
  if (ok) {
    const int fd = ::open(target->temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ok = fd >= 0 && ::fsync(fd) == 0 && ::fchmod(fd, target->final_mode) == 0;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
  }
  if (ok && ::rename(target->temporary.c_str(), target->path.c_str()) == 0) {
    sync_directory(target->path);
    return true;
  }
  ::unlink(target->temporary.c_str());
  return false;
}

qn_sexp* mismatch(qn_sexp* form, int part) {
  return error_at(form, kErrTypeMismatch, "Save", List(str_value("save:type missmatch"), n_get_integer(part, nullptr), kListEnd));
}

qn_sexp* access_error(qn_sexp* form, qn_sexp* name) {
  return error_at(form, kErrFileOpen, "Save", List(str_value("cannot access the file"), name, kListEnd));
}

// Writes every raw value of the list; null, or the error to return.
qn_sexp* write_raw(stream* out, qn_sexp* form, qn_sexp* name, qn_sexp* data) {
  if (is_error(data)) return data;
  if (get_type(data) != SEXP_PAIR) return mismatch(form, 5);
  for (qn_sexp* cell = data; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* element = as_pair(cell)->car;
    if (get_type(element) == SEXP_ERROR) return element;
    if (get_type(element) != SEXP_RAW) return mismatch(form, 6);
    qn_raw* raw = as_raw(element);
    std::int32_t written = 0;
    if (raw->length > 0 && en_do(&written, &s_write, out, raw->data, raw->length) != 1) return access_error(form, name);
  }
  return nullptr;
}

}  // namespace

QN_NATIVE(qn_Save) {
  save_settings settings;
  if (!read_settings(attributes, &settings))
    return error_at(form, kErrInvalidParameter, "Save", List(str_value("invalid parameter"), kListEnd));
  qn_sexp* name = item(form, 1);
  if (is_error(name)) return name;
  if (get_type(name) != SEXP_STRING) return mismatch(form, 1);
  save_target target;
  if (!open_target(path_bytes(name), settings, &target)) return access_error(form, name);
  stream* out = target.out;
  if (settings.encoding != nullptr) set_encoding_st(out, settings.encoding);
  qn_sexp* data = item(form, 2);
  qn_sexp* result = nullptr;
  if (settings.raw) {
    result = write_raw(out, form, name, data);
  } else if (is_error(data)) {
    result = data;
  } else if (print_sexp(out, data, settings.print_flags) != 0) {
    result = access_error(form, name);
  }
  // Any error keeps the old file: a half-written content never replaces it.
  if (!finish_target(&target, result == nullptr) && result == nullptr) result = access_error(form, name);
  return result;
}

void init_Save(qnisp_env* env) { register_native(env, "Save", &qn_Save, 1, nullptr, 3, 3); }
