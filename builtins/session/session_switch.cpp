#include "builtins/session/session_switch.h"

#include "builtins/registry/support.h"
#include "runtime/url/url.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct protocol {
  const char* name;
  int (*open)(int kind);
  void (*close)(int handle);
  qn_sexp* (*remote)(int handle, const qnp_request& request);
  qn_sexp* (*version)(int handle, const url_t* url, const l_char* layer);
};

int open_http(int) { return 1; }
void close_http(int) {}
qn_sexp* remote_http(int, const qnp_request& request) {
  return remote_session_http(request.url, request.forms, request.where);
}

// The protocols in the order they are looked up.
const protocol kProtocols[] = {
    {"qnp", &open_session_qnp, &close_session_qnp, &remote_session_qnp, &get_remote_version_qnp},
    {"http", &open_http, &close_http, &remote_http, nullptr},
};

struct protocol_link {
  const protocol* kind;
  int handle;
};

struct session_record {
  int id;
  int kind;
  std::vector<protocol_link> links;
};

// The open sessions, newest first. Nothing between looking a session up
// and using it switches tasks (all tasks share one thread), so the list
// needs no lock; a protocol's close and remote run after the lookup.
std::vector<session_record>& sessions() {
  static std::vector<session_record> list;
  return list;
}

int last_session_id = 0;

qn_sexp* session_error(qn_sexp* where, const char* message, qn_sexp* value) {
  qn_sexp* detail = value != nullptr ? List(n_get_string(message), value, kListEnd) : n_get_string(message);
  return error_at(where, kErrSessionInvalid, "RemoteSession", detail);
}

}  // namespace

int open_session(int kind) {
  int id = last_session_id + 1;
  if (id <= 0) id = 1;
  last_session_id = id;
  sessions().insert(sessions().begin(), session_record{id, kind, {}});
  return id;
}

void close_session(int id) {
  auto& list = sessions();
  auto found = std::find_if(list.begin(), list.end(), [id](const session_record& s) { return s.id == id; });
  if (found == list.end()) return;
  std::vector<protocol_link> links = std::move(found->links);
  list.erase(found);
  for (const protocol_link& link : links) link.kind->close(link.handle);
}

namespace {

// The protocol link of the session for the URL's scheme, opened on first
// use; null with *error set when there is none.
const protocol_link* link_for(int id, const url_t* url, qn_sexp* where, qn_sexp** error) {
  auto& list = sessions();
  auto found = std::find_if(list.begin(), list.end(), [id](const session_record& s) { return s.id == id; });
  *error = nullptr;
  if (found == list.end()) {
    *error = session_error(where, "invalid session id(session)", get_integer(id, nullptr));
    return nullptr;
  }
  std::string scheme = url->scheme != nullptr ? n_string(std_cm, url->scheme) : "";
  const protocol_link* chosen = nullptr;
  for (const protocol_link& link : found->links)
    if (scheme == link.kind->name) chosen = &link;
  if (chosen != nullptr) return chosen;
  const protocol* kind = nullptr;
  for (const protocol& p : kProtocols)
    if (scheme == p.name) kind = &p;
  if (kind == nullptr) {
    *error = session_error(where, "invalid session protocol", n_get_string(scheme.c_str()));
    return nullptr;
  }
  int handle = kind->open(found->kind);
  if (handle < 0) {
    *error = session_error(where, "cannot connect the protocol", n_get_string(scheme.c_str()));
    return nullptr;
  }
  found->links.insert(found->links.begin(), protocol_link{kind, handle});
  return &found->links.front();
}

}  // namespace

qn_sexp* remote_session(int id, const qnp_request& request) {
  url_t empty{};
  const url_t* url = request.url != nullptr ? request.url : &empty;
  qn_sexp* error = nullptr;
  const protocol_link* found = link_for(id, url, request.where, &error);
  if (found == nullptr) return error;
  // The link may go while the protocol works (the session closed by
  // another task): the call works on copies.
  protocol_link link = *found;
  qnp_request copy = request;
  copy.url = url;
  return link.kind->remote(link.handle, copy);
}

qn_sexp* remote_session(int id, const url_t* url, qn_sexp* forms, qn_sexp* where) {
  qnp_request request;
  request.env = Env0;
  request.url = url;
  request.forms = forms;
  request.where = where;
  return remote_session(id, request);
}

int qnp_session_of(int id) {
  url_t qnp{};
  qnp.scheme = const_cast<l_char*>(to_l_string(std_cm, "qnp"));
  qn_sexp* error = nullptr;
  const protocol_link* found = link_for(id, &qnp, nullptr, &error);
  return found != nullptr ? found->handle : 0;
}

qn_sexp* get_remote_version(int id, const url_t* url, const l_char* layer) {
  qn_sexp* error = nullptr;
  const protocol_link* found = link_for(id, url, nullptr, &error);
  if (found == nullptr || found->kind->version == nullptr) return nullptr;
  protocol_link link = *found;
  return link.kind->version(link.handle, url, layer);
}
