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
  qn_sexp* (*remote)(int handle, const url_t* url, qn_sexp* forms, qn_sexp* where);
};

int open_http(int) { return 1; }
void close_http(int) {}
qn_sexp* remote_http(int, const url_t* url, qn_sexp* forms, qn_sexp* where) {
  return remote_session_http(url, forms, where);
}

// The protocols in the order they are looked up.
const protocol kProtocols[] = {
    {"http", &open_http, &close_http, &remote_http},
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

qn_sexp* remote_session(int id, const url_t* url, qn_sexp* forms, qn_sexp* where) {
  auto& list = sessions();
  auto found = std::find_if(list.begin(), list.end(), [id](const session_record& s) { return s.id == id; });
  if (found == list.end()) return session_error(where, "invalid session id(session)", get_integer(id, nullptr));
  std::string scheme = url->scheme != nullptr ? n_string(std_cm, url->scheme) : "";
  const protocol_link* chosen = nullptr;
  for (const protocol_link& link : found->links)
    if (scheme == link.kind->name) chosen = &link;
  protocol_link link{};
  if (chosen == nullptr) {
    const protocol* kind = nullptr;
    for (const protocol& p : kProtocols)
      if (scheme == p.name) kind = &p;
    if (kind == nullptr) return session_error(where, "invalid session protocol", n_get_string(scheme.c_str()));
    int handle = kind->open(found->kind);
    if (handle < 0) return session_error(where, "cannot connect the protocol", n_get_string(scheme.c_str()));
    found->links.insert(found->links.begin(), protocol_link{kind, handle});
    link = found->links.front();
  } else {
    link = *chosen;
  }
  return link.kind->remote(link.handle, url, forms, where);
}
