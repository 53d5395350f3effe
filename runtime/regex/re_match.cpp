// Compiling, stepping, running and freeing automata.
#include "runtime/regex/re_tree.h"

#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"

namespace {

// Longer patterns are refused: the tree and the construction recurse once
// per nesting level and element, and a pattern may come from a peer.
constexpr int kMaxPatternCodes = 4096;

}  // namespace

automaton* get_fa(const l_char* pattern) {
  if (pattern == nullptr) return nullptr;
  const int length = l_strlen(pattern);
  if (length > kMaxPatternCodes) return nullptr;
  bool error = false;
  re_tree* tree = make_a_tree(pattern, pattern + length, &error);
  if (error) return nullptr;
  automaton* nfa = make_nfa(tree);
  free_a_tree(tree);
  automaton* dfa = get_dfa(nfa);
  free_automaton(nfa);
  return dfa;
}

void free_automaton(automaton* fa) {
  if (fa == nullptr) return;
  for (fa_state* s = fa->first; s != nullptr;) {
    fa_state* next = s->next;
    if (s->transitions != nullptr) d_f_ree(s->transitions);
    if (s->ascii != nullptr) d_f_ree(s->ascii);
    for (fa_state_set* m = s->state_set; m != nullptr;) {
      fa_state_set* after = m->next;
      d_f_ree(m);
      m = after;
    }
    d_f_ree(s);
    s = next;
  }
  d_f_ree(fa);
}

fa_state* search_state(automaton* fa, std::int32_t flags) {
  if (fa == nullptr) return nullptr;
  for (fa_state* s = fa->first; s != nullptr; s = s->next) {
    if (s->flags & flags) return s;
  }
  return nullptr;
}

fa_state* get_next_state(fa_state* state, l_char code) {
  const std::uint32_t c = static_cast<std::uint32_t>(code);
  if (state->ascii != nullptr && c < 128) return state->ascii[c];
  for (int i = 0; i < state->count; ++i) {
    const fa_transition& t = state->transitions[i];
    if (t.low <= c && c <= t.high) return t.target;
  }
  return nullptr;
}

int parse_dfa_str(int* first, int* last, automaton* fa, const l_char* text, int shortest) {
  *first = -1;
  *last = -1;
  if (fa == nullptr) return -1;
  fa_state* s = fa->start != nullptr ? fa->start : search_state(fa, FA_START);
  if (s == nullptr) er_panic("parse_dfa_str");
  int i = 0;
  for (; text[i] != 0; ++i) {
    if (s->flags & FA_ACCEPT) {
      if (*first < 0) *first = i;
      *last = i;
      if (shortest) return i;
    }
    s = get_next_state(s, text[i]);
    if (s == nullptr) return -1;
  }
  if (s->flags & FA_ACCEPT) {
    if (*first < 0) *first = i;
    *last = i;
    return i;
  }
  return -1;
}
