// Meta fetch: one form a data server publishes about a URL without making
// a resource of it: its meta form (kind "meta"), its data document (kind
// "data", e.g. a base-unit script) or another view named by the kind (the
// radar's "lump"). Meta and data forms are kept in memory in the meta
// cache and on disk in the resource cache; other kinds are asked for
// every time. Error values are never cached.
#pragma once

#include "lang/values/value.h"
#include "runtime/lstring.h"

struct url_t;

// Sends a request body (a list holding one (Get PATH) form) to the URL's
// server for the session and answers the reply or an error value; `where`
// positions errors. The default goes through the session switch with user
// "user" and method "Get".
using meta_remote_fn = qn_sexp* (*)(int session, const url_t* url, qn_sexp* body, qn_sexp* where);
// Installs another transport (tests count requests with one); null puts
// the session switch back.
void set_meta_remote(meta_remote_fn remote);

// Waits for a load of the URL text that is under way elsewhere (the
// resource loader's), true when it waited; installed by the loader. Meta
// fetches call it before asking a server, so that a meta the loader is
// fetching already is asked for once.
using meta_pending_fn = bool (*)(const l_char* url_text);
void set_meta_pending_wait(meta_pending_fn wait);
// Calls the installed wait (false without one).
bool wait_meta_pending(const l_char* url_text);

// The form of the kind for the URL text, or the error value of a failed
// request. The result is registered in the caller's collector check
// point. A URL that does not parse gives 0x80040503 from "loadmeta". A
// meta form not kept in memory while the URL is being loaded is taken
// from that load once it ends.
qn_sexp* load_meta(int session, const char* kind, const l_char* url_text);
// The same without waiting for a load under way: for callers that hold
// something that load may itself wait for (a unit placeholder).
qn_sexp* load_meta_alone(int session, const char* kind, const l_char* url_text);
// The request form (Get PATH) with mode=KIND on its head, PATH the URL's
// request path (directory, file, query and fragment) as a string.
qn_sexp* meta_request_form(const url_t* url, const char* kind);
