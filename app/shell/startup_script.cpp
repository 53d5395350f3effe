/*
 * Finds the peripheral folder beside the executable, evaluates its main.qn one form at a time, and
 * hands the command line's documents to the IPC client. loading_file sets the variables the script
 * may read and then calls load_peripheral, which needs a task with an open interpreter. A failing
 * form is printed and skipped, but a missing folder or script ends the program.
 */
#include "app/shell/startup_script.h"

#include "app/shell/ipc_client.h"
#include "app/shell/shell.h"
#include "builtins/file/script_path.h"
#include "builtins/load/encoding_declaration.h"
#include "app/shell/host_paths.h"
#include "host/stream.h"
#include "lang/eval/eval.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "lang/builtin/support.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/system/panic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool is_directory(const std::string& path) {
  struct stat info{};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string executable_folder() {
  char buffer[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. If the
  // link cannot be read, the search falls back to the working directory.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

// The first folder found is kept for later calls and ends in a slash, so file names are appended
// directly. For /opt/bin/keldar the candidates are /opt/bin/peripheral and then
// /opt/bin/../share/keldar/peripheral.
const std::string& shell_peripheral_path() {
  static std::string folder;
  if (!folder.empty()) return folder;
  std::string here = executable_folder();
  for (const std::string& candidate : {here + "/peripheral", here + "/../share/keldar/peripheral"}) {
    if (is_directory(candidate)) {
      folder = candidate + "/";
      return folder;
    }
  }
  er_panic("peripheral folder not found");
}

void loading_file(const char* name) {
  set_env(Env1, LIT("qv-initdir"), n_get_string(get_preference_path()));
  set_env(Env1, LIT("qv-selfpid"), get_integer(getpid(), nullptr));
  qn_sexp* result = load_peripheral(name);
  // Only a refused name arrives here as an error; errors of single forms have already been printed
  // by load_peripheral, which then returns null.
  if (get_type(result) == SEXP_ERROR) {
    stream* err = s_task_stderr();
    print_sexp(err, result, 0);
    s_printf(err, "\n");
    s_flush(err);
  }
}

qn_sexp* load_peripheral(const char* name) {
  if (name == nullptr) return nullptr;
  if (std::strcmp(name, "local") != 0)
    return error_msg_at(nullptr, kErrInvalidParameter, "loading-from-network",
                        "the viewer loads its start-up script from its own folder only");
  const std::string& folder = shell_peripheral_path();
  std::string path = folder + "main.qn";
  stream* input = s_open_file(path.c_str(), O_RDONLY, 0);
  if (input == nullptr) {
    // errno is saved first because the print that follows may change it.
    int saved = errno;
    std::fprintf(stderr, "cannot open the path %s\n", folder.c_str());
    std::fprintf(stderr, "file: %s\n", std::strerror(saved));
    shell_exit(1);
  }
  set_script_path(path);
  set_env(Env1, LIT("preference-path"), n_get_string(get_preference_path()));
  GcScope scope("load_peripheral");
  // Only the cell still to be read is held, so the forms evaluated can go.
  qn_pair* position = as_pair(cons(nullptr, nullptr));
  position->car = n_init_parse(input, path.c_str(), "viewer");
  set_encoding(position->car);
  for (;;) {
    GcScope step("load_peripheral form");
    eval_switch_point();
    if (get_type(position->car) != SEXP_PAIR) break;
    qn_sexp* cell = position->car;
    // Each form gets a fresh child of Env1 as its environment, so the forms share Env1 but not the
    // child.
    qn_sexp* result = eval(new_env(Env1), as_pair(cell)->car);
    // The position moves on only after the evaluation, so the cell being evaluated stays reachable
    // from the held pair until then.
    position->car = as_pair(cell)->cdr;
    if (get_type(result) == SEXP_ERROR) {
      stream* err = s_task_stderr();
      print_sexp(err, result, 0);
      s_printf(err, "\n");
      s_flush(err);
    }
  }
  s_close(input);
  return nullptr;
}

// Files go out in command-line order; with none given, nothing is sent.
void open_documents() {
  for (const std::string& file : shell_launch().files) call_ipc_system(file);
}
