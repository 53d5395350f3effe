// Whole-text matching of a few patterns by the deterministic automaton
// (parse_dfa_str) beside PCRE2's interpreter (no JIT; anchored at both
// ends, the same acceptance question) on the same 1 MiB texts, in the same
// run; throughput counts one byte per character for both (bytes_per_second
// beside each other; the aim is to stay within 2x of PCRE2). Then
// code_convert conversions per second over the JIS X 0208 characters.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "runtime/charset/charset.h"
#include "runtime/regex/regex.h"

#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct pattern_case {
  const char* name;
  const char* ours;    // the engine's syntax
  const char* pcre;    // the same language for PCRE2
  const char* alphabet;
};

const pattern_case kCases[] = {
    {"letters", "[a-z ]*", "[a-z ]*", "abcdefghijklmnopqrstuvwxyz "},
    {"words", "([a-z]+ )*[a-z]*", "(?:[a-z]+ )*[a-z]*", "abcdefgh "},
    {"alternation", "(ab|cd|ef|a|c|e)*", "(?:ab|cd|ef|a|c|e)*", "ace"},
    {"classes_and_marks", "([a-c]*x)+[a-c]*", "(?:[a-c]*x)+[a-c]*", "abcabcx"},
};

constexpr std::size_t kTextLength = 1 << 20;

const std::string& text_for(const pattern_case& c) {
  static std::map<std::string, std::string> texts;
  auto it = texts.find(c.name);
  if (it != texts.end()) return it->second;
  std::mt19937 rng(18);
  const std::string alphabet = c.alphabet;
  std::string t;
  t.reserve(kTextLength);
  // Random characters of the alphabet; a word never follows a space
  // directly with another space, and the alternation's text mixes the
  // two-letter words in, so that every text is accepted whole.
  const bool words = std::string(c.name) == "words";
  const bool pairs = std::string(c.name) == "alternation";
  while (t.size() < kTextLength) {
    if (pairs && rng() % 2 == 0) {
      static const char* kPairs[] = {"ab", "cd", "ef"};
      t += kPairs[rng() % 3];
      continue;
    }
    const char ch = alphabet[rng() % alphabet.size()];
    if (words && ch == ' ' && (t.empty() || t.back() == ' ')) continue;
    t += ch;
  }
  return texts.emplace(c.name, t).first->second;
}

void BM_parse_dfa_str(benchmark::State& state, const pattern_case* c) {
  const std::string& text = text_for(*c);
  std::vector<l_char> codes(text.begin(), text.end());
  codes.push_back(0);
  std::vector<l_char> pattern(c->ours, c->ours + std::strlen(c->ours));
  pattern.push_back(0);
  automaton* fa = get_fa(pattern.data());
  if (fa == nullptr) {
    state.SkipWithError("pattern refused");
    return;
  }
  int result = 0;
  for (auto _ : state) {
    int first, last;
    result = parse_dfa_str(&first, &last, fa, codes.data(), 0);
    benchmark::DoNotOptimize(result);
  }
  if (result != static_cast<int>(text.size())) state.SkipWithError("text not accepted");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
  free_automaton(fa);
}

void BM_pcre2_interpreted(benchmark::State& state, const pattern_case* c) {
  const std::string& text = text_for(*c);
  int error;
  PCRE2_SIZE offset;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c->pcre), PCRE2_ZERO_TERMINATED,
                                 PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_DOTALL, &error, &offset, nullptr);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  pcre2_match_context* mc = pcre2_match_context_create(nullptr);
  pcre2_set_depth_limit(mc, 100000000);
  pcre2_set_heap_limit(mc, 100000000);
  pcre2_set_match_limit(mc, 1000000000);
  int rc = 0;
  for (auto _ : state) {
    rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, mc);
    benchmark::DoNotOptimize(rc);
  }
  if (rc < 0) state.SkipWithError("PCRE2 did not match");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
  pcre2_match_context_free(mc);
  pcre2_match_data_free(md);
  pcre2_code_free(re);
}

void BM_code_convert(benchmark::State& state, l_char target) {
  std::vector<l_char> jis;
  for (int row = 0x21; row <= 0x74; ++row) {
    for (int cell = 0x21; cell <= 0x7E; ++cell) jis.push_back(static_cast<l_char>(0xC0010000u | row << 8 | cell));
  }
  std::int64_t hits = 0;
  for (auto _ : state) {
    for (l_char c : jis) hits += code_convert(c, target) != LC_NONE;
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * jis.size());
}

}  // namespace

int main(int argc, char** argv) {
  for (const pattern_case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("parse_dfa_str/") + c.name).c_str(), BM_parse_dfa_str, &c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("pcre2_interpreted/") + c.name).c_str(), BM_pcre2_interpreted, &c)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("code_convert/jis_to_mac_japanese", BM_code_convert, static_cast<l_char>(0xC0220000u));
  benchmark::RegisterBenchmark("code_convert/jis_to_unicode", BM_code_convert, static_cast<l_char>(0));
  benchmark::RegisterBenchmark("code_convert/jis_to_big5", BM_code_convert, static_cast<l_char>(0xC0210000u));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
