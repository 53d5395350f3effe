// Regular expressions over l-strings: a pattern becomes a tree, the tree a
// nondeterministic automaton (Thompson's construction), and that automaton
// a deterministic one by the subset construction over intervals of the
// 32-bit code space. Callers compile with get_fa, run with parse_dfa_str or
// step one code at a time with search_state and get_next_state, and free
// with free_automaton.
//
// Pattern syntax: a character stands for itself; "." is any code but the
// controls 0-31 and the block 0xDFFF0000-0xDFFFFFFF; "\n", "\r", "\t" are
// line feed, carriage return and tab, a backslash before anything else makes
// it literal; "[...]" is one code of a class of characters and ranges a-b
// (no negation, no escapes); "(...)" groups; "*", "+", "?" repeat the last
// element (a literal when nothing precedes); "|" separates alternatives and
// binds loosest.
#pragma once

#include "runtime/lstring.h"

#include <cstdint>

struct fa_state;

// A transition on the codes low..high (unsigned, inclusive). Both 0 is an
// empty transition, which only nondeterministic automata have.
struct fa_transition {
  std::uint32_t low;
  std::uint32_t high;
  fa_state* target;
};

// A member of the set of nondeterministic states a deterministic one stands
// for (work data of the construction).
struct fa_state_set {
  fa_state* state;
  fa_state_set* next;
};

enum : std::int32_t {
  FA_START = 1,
  FA_ACCEPT = 2,
  FA_MARK_A = 4,  // work marks of the construction
  FA_MARK_B = 8,
};

struct fa_state {
  fa_state* next;  // the automaton's list; new states go to the head
  std::int32_t flags;
  std::int32_t count;  // transitions in use
  fa_transition* transitions;
  fa_state* copy;             // work link while an automaton is copied
  fa_state_set* state_set;    // null: the construction keeps its sets on the side
  std::int32_t capacity;      // transitions allocated
  std::int32_t index;         // number of the state (deterministic: 0 is the start)
};

// Deterministic automata also keep, for the runner, a dense table of the
// targets of the codes below 128 by state number (-1: none) and the
// accepting mark of each state, so that a step on such a code is one load.
struct automaton {
  fa_state* first;
  fa_state* start;          // the start state, so runs skip the search
  std::int32_t state_count;
  std::int32_t* ascii_next;  // state_count x 128, or null
  unsigned char* accepting;  // state_count, or null
  fa_state** states;         // by number, or null
};

// Compiles a pattern into a deterministic automaton owned by the caller;
// null on a syntax error, and also when the deterministic automaton would
// need more than FA_MAX_DFA_STATES states (a pattern such as
// (a|b)*a(a|b)(a|b)... grows exponentially and may come from a peer).
automaton* get_fa(const l_char* pattern);
constexpr int FA_MAX_DFA_STATES = 10000;

// Frees every state with its transitions, and the automaton; null is
// ignored.
void free_automaton(automaton* fa);

// The first state of the list sharing a bit with flags (FA_START finds the
// start state); null when none.
fa_state* search_state(automaton* fa, std::int32_t flags);

// The target of the first transition whose range holds the code; null
// when none.
fa_state* get_next_state(fa_state* state, l_char code);

// Runs the automaton over a prefix of text. Stores through first and last
// the lengths of the shortest and the longest accepted prefixes seen before
// the automaton stopped (-1 when none). With shortest set, returns at the
// first accepted prefix; otherwise returns the whole length when the whole
// text is accepted, else -1. A null automaton gives -1.
int parse_dfa_str(int* first, int* last, automaton* fa, const l_char* text, int shortest);
