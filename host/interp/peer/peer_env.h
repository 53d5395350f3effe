// The peer environment: what a peer's forms see (see peer_env.cpp).
#pragma once

#include "lang/eval/eval_budget.h"
#include "lang/values/env.h"
#include "lang/values/value.h"

#include <cstdint>
#include <optional>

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

// The owner a peer interpreter's evaluations run under: its own, made at
// the first call and never shared with another interpreter (0 for a local
// interpreter).
std::uint32_t peer_env_owner(qn_interpreter* qni);
// A fresh owner, shared with no interpreter: for evaluations that serve a
// peer without an interpreter of their own (the HTTP agent's requests).
std::uint32_t new_peer_owner();

// Steps one request of a peer may take before it gives the budget error:
// as many as a data form, a few seconds of work.
constexpr std::int64_t kPeerEvalSteps = kDataEvalSteps;
// The priority a peer's request is evaluated at: that of the listeners'
// accept tasks, below every other task of the process, so that a long
// evaluation shares the processor at its switch points with the other
// sessions and the local program instead of starving them.
constexpr std::uint32_t kPeerEvalPriority = 1;

// While a peer's request is evaluated (nothing for a local interpreter):
// counts it, makes the task the peer's owner, so that it changes bindings
// only in environments of that peer (lang/values/env.h), lowers it to
// kPeerEvalPriority and bounds its steps with a budget.
class PeerEvaluation {
 public:
  explicit PeerEvaluation(qn_interpreter* qni);
  // The same under the given owner (0: nothing happens).
  explicit PeerEvaluation(std::uint32_t owner);
  ~PeerEvaluation();
  PeerEvaluation(const PeerEvaluation&) = delete;
  PeerEvaluation& operator=(const PeerEvaluation&) = delete;

 private:
  bool counted_;
  std::uint32_t saved_owner_ = 0;
  std::uint32_t saved_priority_ = 0;
  std::optional<EvalBudget> budget_;
};
