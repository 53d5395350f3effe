// The main routine and the viewer's start of every subsystem, in the order
// in which each one finds the ones it uses already up.
#include "app/mapframe/flame/vobj_flame.h"
#include "app/mapframe/query/vobj_query_list.h"
#include "app/shell/control_port.h"
#include "app/shell/ipc_client.h"
#include "app/shell/shell.h"
#include "app/shell/view_param.h"
#include "builtins/httpd/registrars.h"
#include "builtins/log/registrars.h"
#include "builtins/registry/registration.h"
#include "host/interp/interp.h"
#include "app/shell/host_paths.h"
#include "host/session/session_qnp.h"
#include "host/startup/globals_dump.h"
#include "host/startup/init_qn.h"
#include "lang/values/env.h"
#include "runtime/font/font_engine.h"
#include "runtime/scheduler/task.h"
#include "runtime/util/version_list.h"
#include "runtime/util/version_text.h"
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "text/rules/ex_language.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/start/vobject_start.h"
#include "toolkit/window/vwindow.h"
#include "viewer/frame/coordinate/coordinate_row.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/frame_tasks.h"
#include "viewer/frame/info/click_info.h"
#include "viewer/frame/info/onmap_pic.h"
#include "viewer/frame/tiles/dm_loader.h"
#include "viewer/frame/viewer_gc.h"
#include "viewer/radar/radar.h"
#include "viewer/resource/loader/loader.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/time/qz_version.h"

#include <unistd.h>

#include <cstdio>

namespace {

launch_request g_launch;

// Every disk cache on: routing and resources, read and write.
constexpr std::uint32_t kAllCaches = 15;

void event_task() {
  std::fprintf(stderr, "event_task = %p\n", static_cast<void*>(get_tid()));
  change_pri(nullptr, 5);
  vobject_main();
}

}  // namespace

const launch_request& shell_launch() { return g_launch; }
void set_shell_launch(const launch_request& request) { g_launch = request; }

std::string world_map_url() { return server_base_url(g_launch) + "/world/world.crd"; }
std::string metadata_url() { return server_base_url(g_launch) + "/qz_metadata"; }
std::string default_world_map_url() { return server_base_url(g_launch) + "/world/00.crd"; }

void shell_exit(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

void qv_set_version() {
  static const version_text kApp = {"AP.code", "keldar", "KELDAR map viewer", kAppVersion, {2006, 1, 26},
                                    "the viewer application "};
  set_version(make_version_record(kApp));
  std::string agent = std::string(kApp.module) + "/" + kApp.version;
  set_setagent_msg(agent.c_str());
}

void view_init(int argc, char** argv) {
  init_qn();
  init_function(Env0, Env1, argc, argv);
  init_log_builtins(Env0, Env1);
  init_qz();
  qv_set_version();
  open_self_interpreter(Env0);
  init_win_flame();
  // The viewer model: resources over the record store, the matrix
  // library, the disk caches and routing; then the viewer's parameters.
  init_resource();
  init_init();
  init_load_structure();
  init_coordinate_row();
}

void shell_main() {
  const launch_request& r = g_launch;
  static char program[] = "keldar";
  if (r.mode != launch_mode::viewer) {
    ipc_init(program);
    int status = ipc_system(r.mode == launch_mode::send_and_print, r.files[0]);
    shell_exit(status);
  }
  char* argv[] = {program, nullptr};
  init_sg();
  view_init(1, argv);
  init_ex_language(Env1);
  v_display_create = [] { VDisplay::create(); };
  vobject_init_qz(nullptr, nullptr);
  init_vobj_function_qz();
  // The map frames' radar, their tile loading, the information of clicked
  // objects and the on-map labels of the marks the frames draw, then the map-frame
  // widget's creator, which main.qn uses.
  init_radar();
  // Tiled vector loading: the frames' draws of pyramid and tiled layers
  // ask the scan task for their tiles, and the collector takes the tile
  // lock in its order.
  init_draw_matrix();
  init_viewer_gc();
  init_platform_font_engine();
  dsc_init(nullptr);
  enable_onmap_labels();
  init_flame_creators();
  init_query_list_creators();
  init_shell_builtins();
  vobject_quit_callback = &client_quit;
  start_html_service();
  set_rcache_dir_path(get_preference_path(), "cache");
  enable_rcache(kAllCaches);
  open_control_port();
  create_task(&main_task, nullptr, 2, "main_task");
  end_sg();
  event_task();
}
