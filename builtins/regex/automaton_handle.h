// A compiled automaton owned for the length of one builtin call.
#pragma once

#include "runtime/regex/regex.h"

#include <memory>

struct automaton_free {
  void operator()(automaton* fa) const { free_automaton(fa); }
};
using automaton_handle = std::unique_ptr<automaton, automaton_free>;
