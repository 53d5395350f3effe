/*
 * Turns rule text into flat arrays of 32-bit code words. The text is stripped of blanks, split
 * into rules at commas and then into conditions, actions and values, whose words are parsed one by
 * one. A malformed rule shape is skipped, while an unreadable word fails the whole text.
 */
#include "toolkit/blocks/marshal_rules.h"

#include <cstdlib>

namespace {

// Empty pieces are kept, so "a::b" gives three words and b stays in the third slot. Empty text
// gives one empty piece.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Reads the part's words into `out` from `first`, at most `count` of them.
bool read_part(const std::string& part, std::uint32_t* out, int count) {
  // Slots without a word keep the VM_NONE they were filled with; surplus words are not even
  // parsed.
  std::vector<std::string> words = split(part, ':');
  for (int i = 0; i < count && i < static_cast<int>(words.size()); ++i)
    if (!vm_parse_code_word(words[i], &out[i])) return false;
  return true;
}

}  // namespace

// "CV#1F" gives 0x4800001F, and "E" alone gives 0x13FFFFFF, an enable without a value. On failure
// *out is untouched.
bool vm_parse_code_word(const std::string& word, std::uint32_t* out) {
  std::uint32_t bits = 0;
  std::size_t i = 0;
  for (; i < word.size(); ++i) {
    switch (word[i]) {
      case 'C': bits |= VM_OWN; continue;
      case 'E': bits |= VM_ENABLE; continue;
      case 'I': bits |= VM_INITIAL; continue;
      case 'V': bits |= VM_SHOW; continue;
      case 'e': bits |= VM_DISABLE; continue;
      case 'v': bits |= VM_HIDE; continue;
      default: break;
    }
    break;
  }
  std::string rest = word.substr(i);
  std::uint32_t value = VM_NONE;
  if (rest.empty() || rest == "X") {
    value = VM_NONE;
  } else {
    const char* text = rest.c_str();
    int base = 0;
    if (rest[0] == '#') ++text, base = 16;
    // strtoull would accept a sign and wrap "-1" to a huge number, so signs are refused first.
    if (*text == '\0' || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    unsigned long long n = std::strtoull(text, &end, base);
    if (end == nullptr || *end != '\0') return false;  // an unknown letter or stray characters
    // Only the low 26 bits count: 67108864 becomes 0, and 67108863 is the same as VM_NONE.
    value = static_cast<std::uint32_t>(n) & VM_VALUE_MASK;
  }
  *out = bits | value;
  return true;
}

bool vm_parse_rules(const std::string& raw, int n_obj, int n_val, std::vector<std::vector<std::uint32_t>>* rules) {
  rules->clear();
  if (raw.size() > kMarshalRuleTextLimit || n_obj < 0 || n_val < 0) return false;
  std::string text;
  text.reserve(raw.size());
  // Blanks vanish even inside a word, so "1 2" reads as 12. The cast keeps bytes above 127 from
  // counting as negative.
  for (char c : raw)
    if (static_cast<unsigned char>(c) > 32) text.push_back(c);
  for (const std::string& rule_text : split(text, ',')) {
    std::size_t arrow = rule_text.find("->");
    if (arrow == std::string::npos) continue;
    std::string left = rule_text.substr(0, arrow);
    std::string right = rule_text.substr(arrow + 2);
    // Further "->" parts are not used.
    if (std::size_t more = right.find("->"); more != std::string::npos) right.resize(more);
    std::size_t slash = right.find('/');
    if (slash == std::string::npos) continue;
    std::string actions = right.substr(0, slash);
    std::string values = right.substr(slash + 1);
    if (std::size_t more = values.find('/'); more != std::string::npos) values.resize(more);
    if (std::size_t cut = left.find('/'); cut != std::string::npos) left.resize(cut);
    // Stored as conditions, values, actions, though the text puts actions before values. With two
    // slots and one value, "C5:X->X:E7/2" gives C5, none, 2, none, E7.
    std::vector<std::uint32_t> rule(static_cast<std::size_t>(2 * n_obj + n_val), VM_NONE);
    if (!read_part(left, rule.data(), n_obj) || !read_part(values, rule.data() + n_obj, n_val) ||
        !read_part(actions, rule.data() + n_obj + n_val, n_obj))
      return false;
    rules->push_back(std::move(rule));
  }
  return !rules->empty();
}
