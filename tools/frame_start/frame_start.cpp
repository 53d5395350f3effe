/*
 * Sets up the language environment first, since the builtins and the log are then registered into
 * Env0 and Env1, and goes on to the resources, frames and loader. A tool that replaces entries of
 * resource_table does so after this call.
 */
#include "tools/frame_start/frame_start.h"

#include "builtins/log/registrars.h"
#include "builtins/registry/registration.h"
#include "host/log/log_system.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "viewer/frame/coordinate/coordinate_row.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/raster/raster_row.h"
#include "viewer/radar/tree_cache/tree_cache.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/registry/registry.h"

void start_frame_tool(char* program) {
  minit();
  init_qzlisp_env();
  init_parse_system();
  init_gc_task();
  init_script_language();
  // Static, so the array outlives the call; the count of 1 leaves out the closing null.
  static char* argv[] = {program, nullptr};
  init_function(Env0, Env1, 1, argv);
  init_log(Env0, Env1);
  init_log_builtins(Env0, Env1);
  init_resource();
  init_win_flame();
  init_luster_r64();
  init_load_structure();
  init_tree_cache();
  init_coordinate_row();
}
