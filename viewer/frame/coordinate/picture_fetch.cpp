/*
 * Loads mark pictures over the network into a single shared cache. The cache is built on first use
 * with four callbacks: load a URL's bytes, mark a layer dirty, adjust a frame's fetch count and
 * wake the task. A single task runs the cache's fetch loop, and each load sends its request
 * through the one session that start_picture_fetch opened. That session must be open before the
 * task is created, because fetch_picture reads it without any check.
 */
#include "viewer/frame/coordinate/picture_fetch.h"

#include "builtins/session/session_switch.h"
#include "host/session/session_qnp.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/sleep_wake.h"
#include "runtime/scheduler/task.h"
#include "runtime/url/url.h"
#include "viewer/frame/frame.h"
#include "viewer/frame/layer.h"

namespace {

int g_session = 0;
int g_gets = 0;

std::string bytes_of(const l_char* text) {
  const char* bytes = text != nullptr ? n_string(&utf8_cm, text) : nullptr;
  return bytes != nullptr ? bytes : std::string();
}

// One Get of the picture's path at its server; the raw pieces joined.
bool fetch_picture(const std::string& url_text, std::vector<unsigned char>* bytes) {
  std::vector<l_char> text(url_text.begin(), url_text.end());
  text.push_back(0);
  url_t url{};
  if (get_url2(&url, text.data()) != 0) {
    free_url(&url);
    return false;
  }
  GcScope scope("fetch_picture");
  l_char* path = get_url_filepath(&url);
  qn_sexp* body = list(list(n_get_symbol("Get"), n_get_string(bytes_of(path).c_str())));
  d_f_ree(path);
  qnp_request request;
  request.env = Env0;
  request.url = &url;
  request.agent = LIT("standard");
  request.user = LIT("user");
  request.method = LIT("Get");
  request.forms = body;
  // The request points at the local url, so free_url has to wait until this call has returned.
  qn_sexp* reply = remote_session(g_session, request);
  free_url(&url);
  ++g_gets;
  if (get_type(reply) != SEXP_PAIR) return false;
  // The reply holds the value of each form: here one list of raw pieces.
  qn_sexp* pieces = get_type(as_pair(reply)->car) == SEXP_PAIR ? as_pair(reply)->car : reply;
  // When the reply's first element is itself a list, the pieces come from there; otherwise the
  // reply is taken as the piece list. Elements that are not raw are skipped.
  for (qn_sexp* cell = pieces; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
    qn_sexp* piece = as_pair(cell)->car;
    if (get_type(piece) != SEXP_RAW) continue;
    bytes->insert(bytes->end(), as_raw(piece)->data, as_raw(piece)->data + as_raw(piece)->length);
  }
  // An empty result counts as a failure. The pieces are appended, so the caller should pass an
  // empty vector.
  return !bytes->empty();
}

void fetch_task(void*) { ri_fetch_loop(&picture_cache()); }

}  // namespace

raw_image_cache& picture_cache() {
  static raw_image_cache instance{{
      &fetch_picture,
      [](void* frame, std::int32_t layer) {
        // The marks' content bit with the others a plane layer redraws.
        win_flame_dirty(static_cast<daviri_flame*>(frame), layer, nullptr, 0x3800, 0);
      },
      [](void* frame, int delta) {
        // The count is changed under the frame's lock.
        auto* f = static_cast<daviri_flame*>(frame);
        wf_lock(f);
        f->image_fetches += delta;
        wf_unlock(f);
      },
      [] { wakeup_task(&picture_cache()); },
  }};
  return instance;
}

void start_picture_fetch() {
  static bool started = false;
  if (started) return;
  started = true;
  g_session = open_session(1);
  create_task(&fetch_task, nullptr, 4, "fetch_task");
}

int picture_gets() { return g_gets; }
