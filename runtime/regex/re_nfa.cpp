// Thompson's construction: each tree node becomes a fragment with one start
// state (FA_START) and one accepting state (FA_ACCEPT); fragments are joined
// by empty transitions, and joined states lose their flags. Stars and
// optionals get states of their own around the child.
#include "runtime/regex/re_tree.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"

#include <cstring>

automaton* new_automaton() {
  auto* fa = static_cast<automaton*>(d_alloc(sizeof(automaton)));
  std::memset(fa, 0, sizeof(automaton));
  return fa;
}

fa_state* new_state(automaton* fa, std::int32_t flags) {
  auto* s = static_cast<fa_state*>(d_alloc(sizeof(fa_state)));
  std::memset(s, 0, sizeof(fa_state));
  s->flags = flags;
  s->next = fa->first;
  fa->first = s;
  return s;
}

void set_goto(fa_state* from, std::uint32_t low, std::uint32_t high, fa_state* to) {
  if (from->count == from->capacity) {
    const int capacity = from->capacity == 0 ? 2 : from->capacity * 2;
    auto* grown = static_cast<fa_transition*>(d_alloc(capacity * static_cast<int>(sizeof(fa_transition))));
    if (from->count > 0) std::memcpy(grown, from->transitions, from->count * sizeof(fa_transition));
    if (from->transitions != nullptr) d_f_ree(from->transitions);
    from->transitions = grown;
    from->capacity = capacity;
  }
  from->transitions[from->count++] = {low, high, to};
}

namespace {

struct fragment {
  fa_state* start;
  fa_state* accept;
};

void set_empty(fa_state* from, fa_state* to) { set_goto(from, 0, 0, to); }

// Moves every state of `from` onto the head of `into`'s list.
void marge_automaton(automaton* into, automaton* from) {
  if (from->first != nullptr) {
    fa_state* tail = from->first;
    while (tail->next != nullptr) tail = tail->next;
    tail->next = into->first;
    into->first = from->first;
  }
  d_f_ree(from);
}

// A fresh copy of a fragment's states (all of fa's states from the head down
// to the fragment's oldest state `stop`, inclusive), with the transitions
// redirected into the copy.
fragment copy_automaton(automaton* fa, fragment f, fa_state* stop) {
  automaton* copy = new_automaton();
  for (fa_state* s = fa->first;; s = s->next) {
    s->copy = new_state(copy, s->flags);
    if (s == stop) break;
  }
  for (fa_state* s = fa->first;; s = s->next) {
    for (int i = 0; i < s->count; ++i) {
      const fa_transition& t = s->transitions[i];
      set_goto(s->copy, t.low, t.high, t.target->copy);
    }
    if (s == stop) break;
  }
  fragment result{f.start->copy, f.accept->copy};
  for (fa_state* s = fa->first;; s = s->next) {
    s->copy = nullptr;
    if (s == stop) break;
  }
  marge_automaton(fa, copy);
  return result;
}

// Builds the node's fragment into fa. The states a node adds are always the
// ones pushed since its construction began, so a fragment's states are
// fa's list from the head down to the first state made for it.
fragment make_fragment(automaton* fa, const re_tree* t);

fragment make_a_char(automaton* fa, const re_tree* t) {
  fa_state* start = new_state(fa, FA_START);
  fa_state* accept = new_state(fa, FA_ACCEPT);
  set_goto(start, t->low, t->high, accept);
  return {start, accept};
}

// A new start and accepting state around the child. Looping on the child's
// own states instead would let a path that re-enters the child's start
// state from inside (its start already has incoming transitions when it
// begins with a star) leave through the bypass halfway: (a*b)? would accept
// "a".
fragment wrap(automaton* fa, fragment f) {
  fa_state* start = new_state(fa, FA_START);
  fa_state* accept = new_state(fa, FA_ACCEPT);
  set_empty(start, f.start);
  set_empty(f.accept, accept);
  set_empty(start, accept);
  f.start->flags &= ~FA_START;
  f.accept->flags &= ~FA_ACCEPT;
  return {start, accept};
}

fragment make_a_star(automaton* fa, const re_tree* t) {
  fragment f = make_fragment(fa, t->left);
  set_empty(f.accept, f.start);
  return wrap(fa, f);
}

fragment make_a_q(automaton* fa, const re_tree* t) { return wrap(fa, make_fragment(fa, t->left)); }

// The child followed by a starred copy of itself.
fragment make_a_plus(automaton* fa, const re_tree* t) {
  fa_state* before = fa->first;
  fragment f = make_fragment(fa, t->left);
  fa_state* oldest = fa->first;
  while (oldest->next != before) oldest = oldest->next;
  fragment again = copy_automaton(fa, f, oldest);
  set_empty(again.accept, again.start);
  again = wrap(fa, again);
  set_empty(f.accept, again.start);
  f.accept->flags &= ~FA_ACCEPT;
  again.start->flags &= ~FA_START;
  return {f.start, again.accept};
}

fragment make_a_and(automaton* fa, const re_tree* t) {
  fragment left = make_fragment(fa, t->left);
  fragment right = make_fragment(fa, t->right);
  set_empty(left.accept, right.start);
  left.accept->flags &= ~FA_ACCEPT;
  right.start->flags &= ~FA_START;
  return {left.start, right.accept};
}

fragment make_a_or(automaton* fa, const re_tree* t) {
  fragment left = make_fragment(fa, t->left);
  fragment right = make_fragment(fa, t->right);
  fa_state* start = new_state(fa, FA_START);
  fa_state* accept = new_state(fa, FA_ACCEPT);
  set_empty(start, left.start);
  set_empty(start, right.start);
  set_empty(left.accept, accept);
  set_empty(right.accept, accept);
  left.start->flags &= ~FA_START;
  right.start->flags &= ~FA_START;
  left.accept->flags &= ~FA_ACCEPT;
  right.accept->flags &= ~FA_ACCEPT;
  return {start, accept};
}

fragment make_fragment(automaton* fa, const re_tree* t) {
  switch (t->kind) {
    case RE_RANGE: return make_a_char(fa, t);
    case RE_STAR: return make_a_star(fa, t);
    case RE_PLUS: return make_a_plus(fa, t);
    case RE_Q: return make_a_q(fa, t);
    case RE_OR: return make_a_or(fa, t);
    case RE_AND: return make_a_and(fa, t);
    default: er_panic("make_automaton(1)");
  }
}

}  // namespace

automaton* make_nfa(const re_tree* tree) {
  automaton* fa = new_automaton();
  if (tree == nullptr) {
    new_state(fa, FA_START | FA_ACCEPT);  // the empty pattern: the empty text
  } else {
    make_fragment(fa, tree);
  }
  return fa;
}
