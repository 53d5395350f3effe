// The parse tree of a pattern and the pieces of the engine that build and
// consume it. Used only inside the regular-expression engine.
#pragma once

#include "runtime/regex/regex.h"

#include <cstdint>

enum re_tree_kind : std::int32_t {
  RE_RANGE = 1,   // low..high
  RE_STAR = 2,    // left*
  RE_PLUS = 3,    // left+
  RE_Q = 4,       // left?
  RE_OR = 5,      // left|right
  RE_AND = 6,     // left right
};

struct re_tree {
  std::int32_t kind;
  std::uint32_t low;   // RE_RANGE
  std::uint32_t high;  // RE_RANGE
  re_tree* left;       // the child of a quantifier, or the left operand
  re_tree* right;      // the right operand
};

// The tree of codes begin..end; null with *error set on a syntax error.
re_tree* make_a_tree(const l_char* begin, const l_char* end, bool* error);
void free_a_tree(re_tree* tree);

// Thompson's construction: a fragment with one start and one accepting
// state.
automaton* make_nfa(const re_tree* tree);

// The subset construction; null when it would exceed FA_MAX_DFA_STATES.
// The nondeterministic automaton is left as it was.
automaton* get_dfa(automaton* nfa);

automaton* new_automaton();
fa_state* new_state(automaton* fa, std::int32_t flags);
void set_goto(fa_state* from, std::uint32_t low, std::uint32_t high, fa_state* to);
