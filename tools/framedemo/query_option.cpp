// framedemo --query: the script of the radar's loading road on the demo's
// frame, in the radar builtins' environment.
#include "tools/framedemo/query_option.h"

#include "host/stream.h"
#include "lang/builtin/builtins.h"
#include "lang/builtin/support.h"
#include "lang/eval/eval_run.h"
#include "lang/values/env.h"
#include "lang/values/value.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/task.h"
#include "store/control/cache_folder.h"
#include "store/control/rcache.h"
#include "viewer/frame/frame.h"
#include "viewer/radar/builtins/radar_builtins.h"
#include "viewer/radar/status/loading_status.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

const query_run* the_run = nullptr;
int failures = 0;

// The default script: the Japan plane and the world's coordinate system
// named once each, the world last (the insertion serves the newest first
// and the first resource inserted gives the radar its base), the query;
// then a zoom into central Japan, where the Japan plane is the finest
// system covering the view, and the zoom out to the whole world.
constexpr const char* kDefaultScript = R"(
(qv-insert-query ([query title="Japan plane"] (URL "@SERVER@/japan/jp-tm.crd")))
(qv-insert-query ([query title="world"] (URL "@SERVER@/world/world.crd")))
(qv-insert-query ([query title="@TITLE@"] @QUERY@))
(framedemo-wait-loaded)
(framedemo-write "query.png")
(qv-zoom "@SERVER@/japan/jp-tm.crd" (quote ((-400000 -250000) (400000 350000))))
(framedemo-wait-loaded)
(framedemo-write "japan.png")
(qv-zoom "@SERVER@/world/world.crd")
(framedemo-wait-loaded)
(framedemo-write "world.png")
)";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool radar_quiet(radar* r) {
  loading_status s;
  if (get_rc_loading_status(r, &s) < 0) return false;
  if (s.busy != 0) return false;
  for (std::int32_t c : s.counters)
    if (c != 0) return false;
  return true;
}

std::string text_of(const l_char* text) { return text != nullptr ? n_string(&utf8_cm, text) : std::string("-"); }

// The frame's layers, the base marked, and the radar's base URL.
void print_layers(radar* r) {
  frame_status status;
  wf_status(the_run->frame, &status);
  for (daviri_layer_status* l = status.s.layers; l != nullptr; l = l->next)
    std::printf("layer %d %s%s\n", l->id, text_of(l->entry_url).c_str(), (l->flags & 0x80) != 0 ? " (base)" : "");
  wf_free_status(&status);
  i_lock_task(radar_lock);
  const std::string base = r->base_url ? text_of(r->base_url->c_str()) : std::string("-");
  i_unlock_task(radar_lock, "framedemo");
  std::printf("radar base %s\n", base.c_str());
}

constexpr int kWaitLimitSec = 120;
// Quiet seconds in a row that count as loaded: the window manager and the
// loading task hand work to each other with short gaps.
constexpr int kQuietSec = 3;

QN_NATIVE(framedemo_wait_loaded) {
  auto* r = static_cast<radar*>(the_run->frame->radar);
  int quiet = 0, second = 0;
  for (; second < kWaitLimitSec && quiet < kQuietSec; ++second) {
    sleep_sec(1);
    quiet = r != nullptr && radar_quiet(r) ? quiet + 1 : 0;
  }
  if (quiet < kQuietSec) {
    std::fprintf(stderr, "framedemo: the radar still loads after %d s\n", kWaitLimitSec);
    ++failures;
    return get_integer(-1, nullptr);
  }
  the_run->wait_drawn();
  std::printf("loaded after %d s\n", second);
  print_layers(r);
  return get_integer(second, nullptr);
}

QN_NATIVE(framedemo_write) {
  qn_sexp* name = item(form, 1);
  if (get_type(name) != SEXP_STRING) return error_msg_at(form, 0x80030806, "framedemo-write", "a file name");
  const std::string file = n_string(&utf8_cm, as_string(name)->text);
  // A name, not a path: the pictures stay in the demo's folder.
  if (file.empty() || file.find('/') != std::string::npos || file[0] == '.')
    return error_msg_at(form, 0x80030806, "framedemo-write", "a file name");
  const std::string path = the_run->out + "/" + file;
  const bool ok = the_run->write(path);
  // The process's cpu time so far: what a picture costs from the start.
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  std::printf("%s%s, cpu %.1f ms\n", path.c_str(), ok ? "" : " could not be written",
              cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6);
  if (!ok) ++failures;
  return get_integer(ok ? 1 : 0, nullptr);
}

}  // namespace

std::string query_form_of(const std::string& text) {
  const std::vector<std::string> words = words_of(text);
  if (words.empty()) return "";
  std::string data;
  for (std::size_t i = 1; i < words.size(); ++i) data += (i > 1 ? " " : "") + words[i];
  return "(qualifier \"qnp://localhost:8080/qz_metadata\" () \"" + words[0] + "\" () \"" + data + "\")";
}

int run_query_script(const query_run& run) {
  std::string script = kDefaultScript;
  if (!run.script.empty()) {
    std::ifstream in(run.script);
    std::stringstream content;
    content << in.rdbuf();
    if (!in) {
      std::fprintf(stderr, "framedemo: cannot read %s\n", run.script.c_str());
      return 1;
    }
    script = content.str();
  }
  const std::string form = query_form_of(run.query);
  if (form.empty()) {
    std::fprintf(stderr, "framedemo: --query needs a word\n");
    return 1;
  }
  script = replace_all(script, "@QUERY@", form);
  script = replace_all(script, "@TITLE@", replace_all(run.query, "\"", ""));
  script = replace_all(script, "@SERVER@", run.server);
  if (!run.cache.empty()) {
    set_rcache_dir_path(run.cache.c_str(), "cache");
    enable_rcache(15);
  }
  the_run = &run;
  failures = 0;
  qnisp_env* env = new_env(radar_env());
  // Bound in Env0 like the radar's own environment, so that the collector
  // keeps it while the script waits.
  const std::vector<l_char> bound_name = {'f', 'r', 'a', 'm', 'e', 'd', 'e', 'm', 'o', 0};
  set_env(Env0, bound_name.data(), get_env(env));
  register_native(env, "framedemo-wait-loaded", &framedemo_wait_loaded, 1, nullptr, 1, 1);
  register_native(env, "framedemo-write", &framedemo_write, 1, nullptr, 2, 2);
  stream* out = s_open_string_write(&utf8_cm);
  eval_text(env, script.c_str(), run.script.empty() ? "framedemo-query.qn" : run.script.c_str(), out);
  // Each step's value on a line: an error value among them fails the run.
  const char* printed = s_get_string(out);
  const std::string results(printed != nullptr ? printed : "", printed != nullptr ? s_get_string_length(out) : 0);
  s_close(out);
  std::printf("script results:\n%s", results.c_str());
  if (results.find("%E") != std::string::npos) ++failures;
  the_run = nullptr;
  return failures == 0 ? 0 : 1;
}
