/*
 * Wraps system calls so that the program passes paths in its own encoding and reads its own error
 * numbers. A call that takes a path builds a system_path_for_call, makes the system call and saves
 * errno before the converted path is released; finish then maps the saved number if the call
 * failed. u_open, u_close, u_read, u_write and u_lseek call force_scheduling first, while the
 * others do not. u_getenv goes the opposite way, converting text from the system and keeping the
 * results in env_entries.
 */
#include "runtime/syscall/u_calls.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/lstring.h"
#include "runtime/syscall/delim.h"
#include "runtime/syscall/system_path.h"
#include "runtime/syscall/u_errno.h"
#include "runtime/scheduler/task.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A path in the system's form for the length of one call.
class system_path_for_call {
 public:
  // The delimiter form is only a step towards the UTF-8 path, so it is freed here and the object
  // owns just the final text.
  explicit system_path_for_call(const char* program_path) {
    char* delimited = change_delim_str(program_path);
    path_ = path_to_system(delimited);
    if (delimited != nullptr) d_f_ree(delimited);
  }
  ~system_path_for_call() {
    if (path_ != nullptr) d_f_ree(path_);
  }
  system_path_for_call(const system_path_for_call&) = delete;
  system_path_for_call& operator=(const system_path_for_call&) = delete;
  const char* get() const { return path_; }

 private:
  char* path_;
};

// The result of a system call with the error number it left, taken right
// after the call, before anything that might switch tasks.
template <class Result>
struct call_result {
  // After a successful call the error beside it may be left over from earlier, so it means
  // something only when the caller reports failure.
  Result value;
  int error;
};

// errno is written only on failure; a success leaves it as it stands.
template <class Result>
Result finish(call_result<Result> r, bool failed) {
  if (failed) errno = map_system_errno(r.error);
  return r.value;
}

// U_EINVAL is already one of the program's numbers, so it does not pass through map_system_errno.
int fail_invalid() {
  errno = U_EINVAL;
  return -1;
}

int open_path(const char* path, int flags, int mode) {
  if (path == nullptr) return fail_invalid();
  call_result<int> r{};
  {
    // The inner block ends the converted path's life after errno has been saved, so freeing it
    // cannot disturb the reported error.
    system_path_for_call system(path);
    r.value = ::open(system.get(), flags, static_cast<mode_t>(mode));
    r.error = errno;
  }
  return finish(r, r.value < 0);
}

// Environment values converted to the program's encoding; kept for good,
// as getenv's own answers are.
struct env_entry {
  env_entry* next;
  // Kept with raw_copy because the same address may later hold other text; an entry serves only
  // while both address and text match.
  const char* raw;      // getenv's answer when converted
  char* raw_copy;       // its text then
  char* converted;
};
env_entry* env_entries = nullptr;

}  // namespace

int u_open(const char* path, int flags, int mode) {
  force_scheduling();
  return open_path(path, flags, mode);
}

int u_close(int descriptor) {
  force_scheduling();
  // Braced initializers are evaluated left to right, so close has run before errno is read.
  call_result<int> r{::close(descriptor), errno};
  return finish(r, r.value < 0);
}

std::int32_t u_write(int descriptor, const void* buffer, std::int32_t length) {
  force_scheduling();
  // A negative length would turn into a huge count when cast to size_t.
  if (length < 0) return fail_invalid();
  const ssize_t n = ::write(descriptor, buffer, static_cast<std::size_t>(length));
  call_result<std::int32_t> r{static_cast<std::int32_t>(n), errno};
  return finish(r, n < 0);
}

std::int32_t u_read(int descriptor, void* buffer, std::int32_t size) {
  force_scheduling();
  if (size < 0) return fail_invalid();
  const ssize_t n = ::read(descriptor, buffer, static_cast<std::size_t>(size));
  call_result<std::int32_t> r{static_cast<std::int32_t>(n), errno};
  return finish(r, n < 0);
}

std::int32_t u_lseek(int descriptor, std::int32_t offset, int whence) {
  force_scheduling();
  const off_t position = ::lseek(descriptor, static_cast<off_t>(offset), whence);
  const int error = errno;
  if (position < 0) return finish(call_result<std::int32_t>{-1, error}, true);
  // The result must fit 32 bits: 2147483647 is returned, while 2147483648 fails with the mapped
  // EOVERFLOW.
  if (position > INT32_MAX) {
    errno = map_system_errno(EOVERFLOW);
    return -1;
  }
  return static_cast<std::int32_t>(position);
}

int u_open64(const char* path, int flags, int mode) { return open_path(path, flags, mode); }

std::int64_t u_lseek64(int descriptor, std::int64_t offset, int whence) {
  call_result<std::int64_t> r{::lseek(descriptor, static_cast<off_t>(offset), whence), errno};
  return finish(r, r.value < 0);
}

int u_unlink(const char* path) {
  if (path == nullptr) return fail_invalid();
  call_result<int> r{};
  {
    system_path_for_call system(path);
    r.value = ::unlink(system.get());
    r.error = errno;
  }
  return finish(r, r.value < 0);
}

// The caller must not free the answer: it is either getenv's own pointer or a conversion held by
// env_entries. An unset variable or a null name gives null.
const char* u_getenv(const char* name) {
  if (name == nullptr) return nullptr;
  const char* value = std::getenv(name);
  if (value == nullptr) return nullptr;
  for (env_entry* e = env_entries; e != nullptr; e = e->next) {
    if (e->raw == value && std::strcmp(e->raw_copy, value) == 0) return e->converted;
  }
  char* converted = path_from_system(value);
  if (std::strcmp(converted, value) == 0) {  // the same text: getenv's own answer serves
    d_f_ree(converted);
    return value;
  }
  // When a variable changes, a new entry is added and the old one stays, so conversions handed out
  // earlier remain valid.
  env_entry* entry = static_cast<env_entry*>(d_alloc(sizeof(env_entry)));
  entry->raw = value;
  entry->raw_copy = copy_str(value);
  entry->converted = converted;
  entry->next = env_entries;
  env_entries = entry;
  return converted;
}

int u_mkdir(const char* path, int mode) {
  if (path == nullptr) return fail_invalid();
  const std::size_t length = std::strlen(path);
  // Refuses the empty path and any single character, "/" among them, so trimming below can never
  // leave an empty path.
  if (length <= 1) return fail_invalid();
  char* trimmed = copy_str(path);
  // One trailing slash is dropped, in a copy because the caller's text is const: "a/b/" becomes
  // "a/b", but "a//" becomes "a/".
  if (trimmed[length - 1] == '/') trimmed[length - 1] = 0;
  call_result<int> r{};
  {
    system_path_for_call system(trimmed);
    r.value = ::mkdir(system.get(), static_cast<mode_t>(mode));
    r.error = errno;
  }
  d_f_ree(trimmed);
  return finish(r, r.value < 0);
}

DIR* u_opendir(const char* path) {
  if (path == nullptr) {
    errno = U_EINVAL;
    return nullptr;
  }
  call_result<DIR*> r{};
  {
    system_path_for_call system(path);
    r.value = ::opendir(system.get());
    r.error = errno;
  }
  // Here failure is a null pointer rather than a negative number.
  return finish(r, r.value == nullptr);
}
