// The two top environments, the environment lock, and the language core's
// collector root.
#include "lang/env.h"
#include "lang/gc.h"

qnisp_env* qzlisp_top_env0 = nullptr;
qnisp_env* qzlisp_top_env1 = nullptr;
SEM* qz_env_lock = nullptr;

void init_qzlisp_env() {
  if (qz_env_lock != nullptr) return;
  _i_new_lock(&qz_env_lock, kLockNumberEnv, __FILE__, __LINE__);
  qzlisp_top_env0 = new_env(nullptr);
  qzlisp_top_env1 = new_env(qzlisp_top_env0);
}

void gc_qzlisp() {
  gc_qzlisp_env(qzlisp_top_env0);
  gc_qzlisp_env(qzlisp_top_env1);
}
