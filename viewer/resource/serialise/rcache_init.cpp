/*
 * Readies the disk caches in two stages: start-up installs the entry codec, starts the cache task
 * and registers a builtin, and a later call of that builtin supplies the folder and turns the
 * caches on.
 */
#include "viewer/resource/serialise/rcache_init.h"

#include "lang/builtin/support.h"
#include "runtime/charcode/code_manager.h"
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "store/control/rcache_task.h"
#include "viewer/resource/serialise/rs_serialise.h"

#include <string>

namespace {

// The folder texts are byte paths in the standard code.
std::string byte_path(const l_char* text) {
  const char* bytes = n_string(std_cm, text);
  // A null conversion becomes an empty path, because building a std::string from null is
  // undefined.
  return bytes != nullptr ? bytes : "";
}

}  // namespace

QN_NATIVE(qn_rcache_enable) {
  qn_sexp* base = item(form, 1);
  qn_sexp* dir = item(form, 2);
  if (get_type(base) != SEXP_STRING || get_type(dir) != SEXP_STRING)
    return error_at(form, kErrTypeMismatch, "RcacheEnable", nullptr);
  const std::string base_path = byte_path(as_string(base)->text);
  const std::string dir_path = byte_path(as_string(dir)->text);
  set_rcache_dir_path(base_path.c_str(), dir_path.c_str());
  enable_rcache(15);
  return nullptr;
}

void init_rcache() {
  static bool started = false;
  if (started) return;
  started = true;
  // The codec goes in first, so that the task does not start without one.
  install_rs_entry_codec();
  start_rcache_task();
  register_native(Env1, "RcacheEnable", &qn_rcache_enable, 1, nullptr, 3, 3);
}
