// The rule text of a value marshaler: rules separated by ",", each
// "conditions -> actions / values", the words of each part separated by
// ":" one per slot (or value) in order. A word is any of the letters C, E,
// I, V, e, v followed by "#hex", "X", a number (decimal, 0x hex, 0 octal)
// or nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bits of a code word.
enum : std::uint32_t {
  VM_NONE = 0x3ffffff,  // the value part meaning none
  VM_VALUE_MASK = 0x3ffffff,
  VM_INITIAL = 0x04000000,  // I
  VM_OWN = 0x08000000,      // C
  VM_ENABLE = 0x10000000,   // E
  VM_DISABLE = 0x30000000,  // e
  VM_ENABLE_MASK = 0x30000000,
  VM_SHOW = 0x40000000,  // V
  VM_HIDE = 0xc0000000,  // v
  VM_SHOW_MASK = 0xc0000000,
};

// Rule texts longer than this are refused whole: the text comes from
// scripts, and each rule costs an evaluation on every value change.
constexpr std::size_t kMarshalRuleTextLimit = 64 * 1024;

// One code word; false for an unknown letter or a number with trailing
// characters.
bool vm_parse_code_word(const std::string& word, std::uint32_t* out);

// The rules as arrays of n_obj conditions, n_val values and n_obj
// actions. A rule without "->", or without "/" on its right, is left out;
// words beyond the slots have no place and are ignored. False (the error
// "rule format error") when no rule is left, a word cannot be read or the
// text is over the limit.
bool vm_parse_rules(const std::string& text, int n_obj, int n_val, std::vector<std::vector<std::uint32_t>>* rules);
