#include "viewer/resource/meta/load_meta.h"

#include "builtins/session/session_switch.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/report.h"
#include "runtime/url/url.h"
#include "store/rcache/rs_cache.h"
#include "viewer/resource/meta/meta_text.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/serialise/rs_forms.h"

#include <cstring>
#include <string>

namespace {

constexpr std::uint32_t kErrMetaUrl = 0x80040503;

qn_sexp* switch_remote(int session, const url_t* url, qn_sexp* body, qn_sexp* where) {
  qnp_request request;
  request.env = Env0;
  request.url = url;
  request.user = to_l_string(std_cm, "user");
  request.method = to_l_string(std_cm, "Get");
  request.forms = body;
  request.where = where;
  return remote_session(session, request);
}

meta_remote_fn meta_remote = &switch_remote;
meta_pending_fn meta_pending = nullptr;

std::u32string url_key(const l_char* text) {
  std::u32string key;
  for (; *text != 0; ++text) key.push_back(static_cast<char32_t>(*text));
  return key;
}

// Kinds kept in the two caches, and their letter in the meta cache.
bool cached_kind(const char* kind) { return std::strcmp(kind, "meta") == 0 || std::strcmp(kind, "data") == 0; }
char cache_letter(const char* kind) { return kind[0]; }

// A form kept on disk: the look-up flag picks the meta or the data file;
// whichever of the three the request brings back is taken.
qn_sexp* from_disk(const url_t* url, const l_char* url_text, const char* kind) {
  rs_cache_request request;
  int flags = std::strcmp(kind, "data") == 0 ? kRsData : kRsMeta;
  if (get_rs_resource_cache(&request, url_key(url_text), flags) != 0) return nullptr;
  const std::optional<std::string>* bytes = request.meta ? &request.meta : request.data ? &request.data : &request.third;
  if (!*bytes) return nullptr;
  qn_sexp* form = rs_form_from_file_bytes(**bytes);
  if (get_type(form) == SEXP_NULL || get_type(form) == SEXP_ERROR) return nullptr;
  new_meta_cache(url, form, cache_letter(kind));
  return form;
}

void to_disk(const l_char* url_text, const char* kind, qn_sexp* form) {
  rs_cache_request request;
  request.url = url_key(url_text);
  if (std::strcmp(kind, "meta") == 0)
    request.meta = rs_form_file_bytes(form);
  else
    request.data = rs_form_file_bytes(form);
  set_rs_resource_cache(&request);
}

void log_failure(const char* kind, const l_char* url_text, qn_sexp* error) {
  log_printf(LOG_ERROR, LOG_QZ, nullptr, "loadmeta(%i)(%s) %ls = \n", static_cast<int>(reinterpret_cast<std::intptr_t>(get_tid())), kind,
             reinterpret_cast<const wchar_t*>(url_text));
  log_printf(LOG_ERROR, LOG_QZ, nullptr, "loadmeta %s\n", meta_form_text(error).c_str());
}

}  // namespace

void set_meta_remote(meta_remote_fn remote) { meta_remote = remote != nullptr ? remote : &switch_remote; }

qn_sexp* meta_request_form(const url_t* url, const char* kind) {
  qn_sexp* head = n_get_symbol("Get");
  set_attribute(head, to_l_string(std_cm, "mode"), to_l_string(std_cm, kind));
  l_char* path = get_url_filepath(url);
  qn_sexp* form = list(head, get_string(path));
  d_f_ree(path);
  return form;
}

void set_meta_pending_wait(meta_pending_fn wait) { meta_pending = wait; }

bool wait_meta_pending(const l_char* url_text) { return meta_pending != nullptr && meta_pending(url_text); }

namespace {

qn_sexp* fetch_meta(int session, const char* kind, const l_char* url_text, bool join) {
  GcScope scope("remote_fetch");
  bool cached = cached_kind(kind);
  if (cached) {
    if (qn_sexp* form = get_meta_cache_str(url_text, kind)) return scope.keep(form);
    // The loader fetches a resource's meta with its data; once that load
    // ends the meta is in memory (the entry's, or the meta cache's when the
    // entry failed after its type was chosen).
    if (join && std::strcmp(kind, "meta") == 0 && wait_meta_pending(url_text)) {
      if (qn_sexp* form = get_meta_cache_str(url_text, kind)) return scope.keep(form);
    }
  }
  url_t url;
  if (get_url2(&url, url_text) != 0 || url.scheme == nullptr) {
    free_url(&url);
    return scope.keep(error_msg_at(nullptr, kErrMetaUrl, "loadmeta", "invalid URL"));
  }
  if (cached) {
    if (qn_sexp* form = from_disk(&url, url_text, kind)) {
      free_url(&url);
      return scope.keep(form);
    }
  }
  qn_sexp* body = list(meta_request_form(&url, kind));
  // A session's answer may be delayed: it is waited for here, so that what
  // is judged and cached is the server's form.
  qn_sexp* result = realize_sexp(meta_remote(session, &url, body, nullptr));
  if (get_type(result) == SEXP_ERROR) {
    log_failure(kind, url_text, result);
  } else if (cached) {
    to_disk(url_text, kind, result);
    new_meta_cache(&url, result, cache_letter(kind));
  }
  free_url(&url);
  return scope.keep(result);
}

}  // namespace

qn_sexp* load_meta(int session, const char* kind, const l_char* url_text) {
  return fetch_meta(session, kind, url_text, true);
}

qn_sexp* load_meta_alone(int session, const char* kind, const l_char* url_text) {
  return fetch_meta(session, kind, url_text, false);
}
