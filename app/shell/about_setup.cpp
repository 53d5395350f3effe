// The texts of the About and Setup windows that main.qn opens from the
// menu: what the viewer is, and where it takes its map, keeps its
// preferences and log, and how its disk caches and control port stand.
// They are read-only views; the settings themselves change through the
// parameter file and the command line.
#include "app/shell/about_setup.h"

#include "app/shell/control_port.h"
#include "app/shell/host_paths.h"
#include "app/shell/log_file.h"
#include "app/shell/shell.h"
#include "builtins/registry/support.h"
#include "host/interp/interp.h"
#include "host/interp/peer/peer_env.h"
#include "runtime/util/version_list.h"
#include "store/control/rcache.h"

#include <cstdio>
#include <string>

namespace {

std::string or_unknown(const char* text) { return text != nullptr && *text != 0 ? text : "unknown"; }

const char* cache_mode(std::uint32_t flags, std::uint32_t write_bit, std::uint32_t read_bit) {
  if ((flags & read_bit) != 0) return "read and written";
  if ((flags & write_bit) != 0) return "written only";
  return "off";
}

qn_sexp* utf8_string(const std::string& text) { return n_get_string(text.c_str()); }

QN_NATIVE(s_about_text) { return utf8_string(about_text()); }

// The folders and the port are the user's own business: a peer's
// interpreter is not told them.
QN_NATIVE(s_setup_text) {
  if (serves_peer(get_my_qni())) return not_allowed_for_peer(form, "qv-setup-text");
  return utf8_string(setup_text());
}

}  // namespace

std::string about_text() {
  const version_record* app = get_version("AP.code");
  if (app == nullptr) return "KELDAR map viewer";
  std::string text = or_unknown(app->notice) + ", version " + or_unknown(app->version);
  if (app->date.year != 0) {
    char date[32];
    std::snprintf(date, sizeof date, " (%04d-%02d-%02d)", app->date.year, app->date.month, app->date.day);
    text += date;
  }
  return text;
}

std::string setup_text() {
  const std::uint32_t flags = get_rcache_flags();
  const int port = control_port();
  std::string text;
  text += "World map: " + world_map_url() + "\n";
  text += "Preferences folder: " + or_unknown(get_preference_path()) + "\n";
  text += "Log file: " + viewer_log_path() + "\n";
  text += std::string("Routing cache: ") + cache_mode(flags, 0x1, 0x2) + "\n";
  text += std::string("Resource cache: ") + cache_mode(flags, 0x4, 0x8) + "\n";
  text += "Control port: " + (port != 0 ? "127.0.0.1:" + std::to_string(port) : std::string("off"));
  return text;
}

void init_about_setup() {
  register_native(Env0, "qv-about-text", &s_about_text, 1, nullptr, 1, 1);
  register_native(Env0, "qv-setup-text", &s_setup_text, 1, nullptr, 1, 1);
}
