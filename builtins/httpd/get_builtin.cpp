// (Get "/maps/a.html"): loads a document file for this agent through the
// document and system roots of the path pair whose URL prefix begins the
// path, the roots and their order chosen by the extension's mode entry
// (SetPrefixMode), optionally under a read call lock released when the
// loaded file closes. The path never leaves its root: it must start with
// "/", name a file with an extension and hold no "..", and a file that a
// symbolic link leads out of the root is refused.
#include "builtins/file/path_pairs.h"
#include "builtins/httpd/registrars.h"
#include "builtins/load/load_file.h"
#include "builtins/registry/support.h"
#include "builtins/session/prefix_mode.h"
#include "host/calllock/call_lock.h"
#include "host/httpd/path_roots.h"
#include "host/interp/interp.h"
#include "runtime/queues/tick.h"

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kErrGetType = 0x80030806;
constexpr std::uint32_t kErrNoAgent = 0x80010507;
constexpr std::uint32_t kErrInvalidPath = 0x80040503;
constexpr std::uint32_t kErrUndefinedPrefix = 0x8004070e;
constexpr std::uint32_t kErrGetMode = 0x80040608;
constexpr std::uint32_t kErrCannotOpen = 0x80040a06;

struct resolved_file {
  std::string path;
  std::string root;
};

struct get_plan {
  std::vector<resolved_file> files;
  std::string get_mode;
  int mode = 1;
};

// The one or two files a document path stands for, or the error.
qn_sexp* get_path(get_plan* plan, const std::string& path, qn_sexp* form, const char* key) {
  if (this_agent_name().empty())
    return error_at(form, kErrNoAgent, key, n_get_string("dbpath and agent name is undefined"));
  std::optional<std::string> extension = document_extension(path);
  if (!extension) return error_at(form, kErrInvalidPath, key, n_get_string("invalid file path"));
  const prefix_mode_entry* entry = nullptr;
  std::vector<prefix_mode_entry> entries = prefix_mode_entries(*extension);
  for (const prefix_mode_entry& e : entries)
    if (e.key == this_agent_name() && e.text == key) entry = &e;
  if (entry == nullptr) return error_at(form, kErrUndefinedPrefix, key, n_get_string("undefined prefix"));
  const path_pair* pair = pathpair_for_url(path);
  if (pair == nullptr) return error_at(form, kErrInvalidPath, key, n_get_string("no document root for the path"));
  std::string rest = path_below_prefix(path, pair->prefix);
  resolved_file system{get_synth_path(pair->root + "qnsys/", rest), pair->root + "qnsys/"};
  resolved_file documents{get_synth_path(pair->root + "qndocs/", rest), pair->root + "qndocs/"};
  switch (entry->mode & 3) {
    case 0: plan->files = {system}; break;
    case 1: plan->files = {documents}; break;
    case 2: plan->files = {system, documents}; break;
    default: plan->files = {documents, system}; break;
  }
  plan->get_mode = entry->value;
  plan->mode = entry->mode;
  return nullptr;
}

// What a loaded file's close releases.
struct get_lock_record {
  qn_sexp* form;
  call_lock_handle handle;
};

void release_on_tick(std::intptr_t data) {
  auto* handle = reinterpret_cast<call_lock_handle*>(data);
  if (get_my_qni() == nullptr) open_self_interpreter(Env1);
  call_unlock(*handle);
  delete handle;
}

void lf_close_function(int event, std::intptr_t data) {
  auto* record = reinterpret_cast<get_lock_record*>(data);
  if (event == 2) {
    gc_qz_sexp(record->form);
    return;
  }
  if (event != 1) return;
  auto* handle = new call_lock_handle(record->handle);
  delete record;
  new_tick(&release_on_tick, 0, reinterpret_cast<std::intptr_t>(handle));
}

// Whether the load keeps its file open and will call the close function.
bool load_holds_file(qn_sexp* result, load_format format) {
  if (is_error(result)) return false;
  if (format == load_format::raw) return true;
  return raw_type(result) == SEXP_DELAY && as_delay(result)->kind != kDelayFunction;
}

}  // namespace

QN_NATIVE(qn_Get) {
  qn_sexp* argument = item(form, 1);
  if (is_error(argument)) return argument;
  if (get_type(argument) != SEXP_STRING) return error_at(form, kErrGetType, "Get", n_get_string("type missmatch"));
  std::string path = n_string(std_cm, as_string(argument)->text);
  get_plan plan;
  if (qn_sexp* error = get_path(&plan, path, form, "Get")) return error;
  qn_sexp* result = nullptr;
  for (const resolved_file& file : plan.files) {
    if (!stays_inside_root(file.path, file.root))
      return error_at(form, kErrInvalidPath, "Get", n_get_string("invalid file path"));
    load_format format;
    if (plan.get_mode == "qn") {
      format = load_format::qn;
    } else if (plan.get_mode == "raw") {
      format = load_format::raw;
    } else {
      return error_at(form, kErrGetMode, "Get", n_get_string("unsupport Get mode"));
    }
    call_lock_handle lock;
    int lock_bits = plan.mode & 12;
    if (lock_bits != 0) {
      const std::string& name = lock_bits == 8 ? file.path : path;
      call_lock(&lock, to_l_string(std_cm, name.c_str()), kCallLockRead, nullptr, nullptr);
      if (cl_error_check(lock.lock) != 0) return get_cl_error(form, "Get");
    }
    get_lock_record* record = lock.lock != nullptr ? new get_lock_record{form, lock} : nullptr;
    result = load_file(env, form, format, to_l_string(std_cm, file.path.c_str()), nullptr, nullptr, 0,
                       record != nullptr ? &lf_close_function : nullptr, reinterpret_cast<std::intptr_t>(record));
    if (record != nullptr && !load_holds_file(result, format)) {
      call_unlock(lock);
      delete record;
    }
    if (!has_code(result, kErrCannotOpen)) return result;
  }
  return result;
}

void init_Get(qnisp_env* env) { register_native(env, "Get", &qn_Get, 1, nullptr, 2, 2); }
