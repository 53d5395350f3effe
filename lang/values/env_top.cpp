// The two top environments, the environment lock, and the language core's
// collector root.
#include "lang/values/env.h"
#include "lang/heap/gc.h"

#include <vector>

// Sets up two top environments, the second made from the first, and marks them and the permanent
// names for the collector.
qnisp_env* qzlisp_top_env0 = nullptr;
qnisp_env* qzlisp_top_env1 = nullptr;
SEM* qz_env_lock = nullptr;

namespace {

std::vector<l_char*>& permanent_names() {
  static auto* names = new std::vector<l_char*>();
  return *names;
}

}  // namespace

// Equal texts are not merged: each call adds another copy, and none is removed.
l_char* permanent_env_name(const l_char* name) {
  GcScope scope("permanent_env_name");
  l_char* copy = heap_copy_lstr(name);
  permanent_names().push_back(copy);
  return copy;
}

void init_qzlisp_env() {
  // A non-null lock marks setup as done, so a repeated call changes nothing.
  if (qz_env_lock != nullptr) return;
  _i_new_lock(&qz_env_lock, kLockNumberEnv, __FILE__, __LINE__);
  qzlisp_top_env0 = new_env(nullptr);
  qzlisp_top_env1 = new_env(qzlisp_top_env0);
}

void gc_qzlisp() {
  gc_qzlisp_env(qzlisp_top_env0);
  gc_qzlisp_env(qzlisp_top_env1);
  // The vector itself is outside the collected heap, so its texts are marked one by one.
  for (l_char* name : permanent_names()) gc_text(name);
}
