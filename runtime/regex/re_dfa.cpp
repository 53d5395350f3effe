// The subset construction. Each deterministic state stands for a set of
// nondeterministic states closed under empty transitions; its transitions
// cover the intervals into which the ranges of its members' transitions cut
// the code space, and neighbouring intervals that lead to the same state
// are merged into one transition.
#include "runtime/regex/re_tree.h"

#include "runtime/memory/d_alloc.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace {

using state_ids = std::vector<int>;

struct builder {
  std::vector<fa_state*> nfa;                 // by index
  std::map<state_ids, fa_state*> known;       // set -> deterministic state
  std::vector<state_ids> sets;                // deterministic index -> set
  std::vector<fa_state*> dfa;                 // deterministic index -> state
  automaton* result = nullptr;
  std::vector<char> seen;                     // closure work marks
};

// The empty closure of the given states, as sorted indices.
state_ids get_empty_closure(builder& b, const state_ids& from) {
  state_ids out;
  std::vector<int> stack(from.begin(), from.end());
  for (int i : from) b.seen[i] = 1;
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    out.push_back(i);
    const fa_state* s = b.nfa[i];
    for (int k = 0; k < s->count; ++k) {
      const fa_transition& t = s->transitions[k];
      if (t.low != 0 || t.high != 0) continue;
      const int j = t.target->index;
      if (!b.seen[j]) {
        b.seen[j] = 1;
        stack.push_back(j);
      }
    }
  }
  for (int i : out) b.seen[i] = 0;
  std::sort(out.begin(), out.end());
  return out;
}

// The deterministic state of a set, made when it is new; null when making
// it would pass the state limit.
fa_state* get_state_set(builder& b, state_ids&& set) {
  auto found = b.known.find(set);
  if (found != b.known.end()) return found->second;
  if (static_cast<int>(b.dfa.size()) >= FA_MAX_DFA_STATES) return nullptr;
  std::int32_t flags = 0;
  for (int i : set) flags |= b.nfa[i]->flags & FA_ACCEPT;
  fa_state* s = new_state(b.result, flags);
  s->index = static_cast<int>(b.dfa.size());
  b.dfa.push_back(s);
  b.known.emplace(set, s);
  b.sets.push_back(std::move(set));
  return s;
}

// Fills the state's transitions: the members' ranges cut the codes into
// intervals; each interval's targets, closed, give the next state.
bool get_goto(builder& b, int index) {
  struct edge {
    std::uint32_t low, high;
    int target;
  };
  std::vector<edge> edges;
  std::vector<std::uint64_t> cuts;
  for (int i : b.sets[index]) {
    const fa_state* s = b.nfa[i];
    for (int k = 0; k < s->count; ++k) {
      const fa_transition& t = s->transitions[k];
      if (t.low == 0 && t.high == 0) continue;
      const std::uint32_t low = std::max<std::uint32_t>(t.low, 1);
      if (low > t.high) continue;
      edges.push_back({low, t.high, t.target->index});
      cuts.push_back(low);
      cuts.push_back(static_cast<std::uint64_t>(t.high) + 1);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  fa_state* self = b.dfa[index];
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const std::uint32_t low = static_cast<std::uint32_t>(cuts[c]);
    const std::uint32_t high = static_cast<std::uint32_t>(cuts[c + 1] - 1);
    state_ids targets;
    for (const edge& e : edges) {
      if (e.low <= low && high <= e.high) targets.push_back(e.target);
    }
    if (targets.empty()) continue;
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    fa_state* next = get_state_set(b, get_empty_closure(b, targets));
    if (next == nullptr) return false;
    fa_transition* prev = self->count > 0 ? &self->transitions[self->count - 1] : nullptr;
    if (prev != nullptr && prev->target == next && prev->high + 1 == low) {
      prev->high = high;
    } else {
      set_goto(self, low, high, next);
    }
  }
  return true;
}

// The runner's dense table of the codes below 128.
void fill_dense(automaton* fa, const std::vector<fa_state*>& states) {
  const int n = static_cast<int>(states.size());
  fa->state_count = n;
  fa->ascii_next = static_cast<std::int32_t*>(d_alloc(n * 128 * static_cast<int>(sizeof(std::int32_t))));
  fa->accepting = static_cast<unsigned char*>(d_alloc(n));
  fa->states = static_cast<fa_state**>(d_alloc(n * static_cast<int>(sizeof(fa_state*))));
  for (int i = 0; i < n; ++i) {
    const fa_state* s = states[i];
    std::int32_t* row = fa->ascii_next + i * 128;
    for (int c = 0; c < 128; ++c) row[c] = -1;
    for (int k = 0; k < s->count; ++k) {
      const fa_transition& t = s->transitions[k];
      for (std::uint32_t c = t.low; c <= t.high && c < 128; ++c) row[c] = t.target->index;
    }
    fa->accepting[i] = (s->flags & FA_ACCEPT) != 0;
    fa->states[i] = states[i];
  }
}

}  // namespace

automaton* get_dfa(automaton* nfa) {
  builder b;
  fa_state* start = nullptr;
  for (fa_state* s = nfa->first; s != nullptr; s = s->next) {
    s->index = static_cast<int>(b.nfa.size());
    b.nfa.push_back(s);
    if (start == nullptr && (s->flags & FA_START)) start = s;
  }
  if (start == nullptr) return nullptr;
  b.seen.assign(b.nfa.size(), 0);
  b.result = new_automaton();
  fa_state* first = get_state_set(b, get_empty_closure(b, {start->index}));
  first->flags |= FA_START;
  b.result->start = first;
  for (std::size_t i = 0; i < b.dfa.size(); ++i) {
    if (!get_goto(b, static_cast<int>(i))) {
      free_automaton(b.result);
      return nullptr;
    }
  }
  fill_dense(b.result, b.dfa);
  return b.result;
}
