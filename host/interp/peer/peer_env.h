// The peer environment: what a peer's forms see (see peer_env.cpp).
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"

#include <cstdint>

// The code of the error a refused builtin gives a peer.
constexpr std::uint32_t kErrNotAllowedForPeer = 0x80040d10;

// The table of refused names (made once).
qnisp_env* peer_env();
void gc_peer_env();
int peer_refused_count();
qn_sexp* not_allowed_for_peer(const qn_sexp* where, const char* name);

// Evaluations for peers running now on any task; the break hook looks at
// the heads of forms only while it is above zero.
extern std::int32_t peer_evaluations;
// The refusal of a form whose head names a refused builtin, when the
// calling task serves a peer; null otherwise.
qn_sexp* peer_head_check(qn_sexp* form);

struct qn_interpreter;
bool serves_peer(const qn_interpreter* qni);

// A boundary environment is a table without parent that its maker filled
// only with what a peer may call (a data server's request environment).
// Requests evaluated in it or in a table below it are not given the
// refusal table or the head check: the environment itself is the limit,
// and it may bind names the refusal table holds (a server's own Get).
// At most kPeerBoundaryMax are kept; false when the table is full or the
// environment has a parent.
constexpr int kPeerBoundaryMax = 16;
bool set_peer_boundary_env(qnisp_env* env);
bool below_peer_boundary(qnisp_env* env);

// Counts an evaluation for a peer while it runs (nothing for a local
// interpreter).
class PeerEvaluation {
 public:
  explicit PeerEvaluation(const qn_interpreter* qni) : counted_(serves_peer(qni)) {
    if (counted_) ++peer_evaluations;
  }
  ~PeerEvaluation() {
    if (counted_) --peer_evaluations;
  }
  PeerEvaluation(const PeerEvaluation&) = delete;
  PeerEvaluation& operator=(const PeerEvaluation&) = delete;

 private:
  bool counted_;
};
