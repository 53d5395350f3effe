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
  if (fa->ascii_next != nullptr) d_f_ree(fa->ascii_next);
  if (fa->accepting != nullptr) d_f_ree(fa->accepting);
  if (fa->states != nullptr) d_f_ree(fa->states);
  for (fa_state* s = fa->first; s != nullptr;) {
    fa_state* next = s->next;
    if (s->transitions != nullptr) d_f_ree(s->transitions);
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
  for (int i = 0; i < state->count; ++i) {
    const fa_transition& t = state->transitions[i];
    if (t.low <= c && c <= t.high) return t.target;
  }
  return nullptr;
}

// A state that stays itself on the next code is run through without the
// per-step work while it keeps doing so: that loop has no dependency from
// one step to the next but the text, which long runs of letters or of a
// class make the common case.
int parse_dfa_str(int* first, int* last, automaton* fa, const l_char* text, int shortest) {
  *first = -1;
  *last = -1;
  if (fa == nullptr) return -1;
  fa_state* start = fa->start != nullptr ? fa->start : search_state(fa, FA_START);
  if (start == nullptr || fa->ascii_next == nullptr) er_panic("parse_dfa_str");
  const std::int32_t* next = fa->ascii_next;
  const unsigned char* accepting = fa->accepting;
  int shortest_seen = -1, longest_seen = -1;
  int s = start->index;
  int i = 0;
  int result;
  for (;;) {
    if (accepting[s]) {
      if (shortest_seen < 0) shortest_seen = i;
      longest_seen = i;
      if (shortest) {
        result = i;
        break;
      }
    }
    std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    if (c == 0) {
      result = accepting[s] ? i : -1;
      break;
    }
    int to;
    if (c < 128) {
      const std::int32_t* row = next + s * 128;
      to = row[c];
      if (to == s) {
        do {
          c = static_cast<std::uint32_t>(text[++i]);
        } while (c != 0 && c < 128 && row[c] == s);
        continue;
      }
    } else {
      const fa_state* target = get_next_state(fa->states[s], static_cast<l_char>(c));
      to = target != nullptr ? target->index : -1;
    }
    if (to < 0) {
      result = -1;
      break;
    }
    s = to;
    ++i;
  }
  *first = shortest_seen;
  *last = longest_seen;
  return result;
}
