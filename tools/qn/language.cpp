#include "tools/qn/language.h"

#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"

void start_language() {
  minit();
  init_qzlisp_env();
  init_parse_system();
  init_gc_task();
}
