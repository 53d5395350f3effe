// Reads records from standard input and answers each on standard output:
//   P <hex code> ...   compiles a pattern; answers "ok" or "error"
//   T <hex code> ...   runs the last pattern over a text; answers
//                      "<result> <first> <last> <shortest result>"
// The oracle script drives it with random patterns and texts.
#include "runtime/regex/regex.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main() {
  std::ios::sync_with_stdio(false);
  automaton* fa = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string tag, word;
    in >> tag;
    std::vector<l_char> codes;
    while (in >> word) codes.push_back(static_cast<l_char>(std::strtoul(word.c_str(), nullptr, 16)));
    codes.push_back(0);
    if (tag == "P") {
      free_automaton(fa);
      fa = get_fa(codes.data());
      std::cout << (fa != nullptr ? "ok" : "error") << '\n';
    } else if (tag == "T") {
      int first, last, f2, l2;
      const int whole = parse_dfa_str(&first, &last, fa, codes.data(), 0);
      const int shortest = parse_dfa_str(&f2, &l2, fa, codes.data(), 1);
      std::cout << whole << ' ' << first << ' ' << last << ' ' << shortest << '\n';
    }
  }
  free_automaton(fa);
  return 0;
}
