#include "tools/qn/language.h"

#include "lang/env.h"
#include "lang/gc.h"
#include "lang/heap.h"
#include "lang/read.h"

void start_language() {
  minit();
  init_qzlisp_env();
  init_parse_system();
  init_gc_task();
}
