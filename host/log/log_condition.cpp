/*
 * Decides whether a log entry passes a condition and turns option keywords into flag bits.
 * log_entry_matches asks log_test_passes about each field and stops at the first failure, so a
 * condition whose tests are all of kind none matches every entry. Ranges of numbers and of texts
 * share in_range.
 */
#include "host/log/log_condition.h"

namespace {

// Texts compare code by code; a missing text is below every text.
int compare_texts(const std::string& a, const std::string& b) { return a.compare(b) < 0 ? -1 : a == b ? 0 : 1; }

// cmp gives -1, 0 or 1. A strict side also refuses equality: for 3 < x, x = 3 gives c = 0 and
// fails, while 3 <= x passes.
template <typename T, typename Cmp>
bool in_range(const log_field_test& t, const T& x, const T& low, const T& high, Cmp cmp) {
  if (t.has_low) {
    int c = cmp(low, x);
    if (t.low_strict ? c >= 0 : c > 0) return false;
  }
  if (t.has_high) {
    int c = cmp(x, high);
    if (t.high_strict ? c >= 0 : c > 0) return false;
  }
  return true;
}

struct option_word {
  const char* name;
  std::uint32_t flag;
};

const option_word kOptionWords[] = {
    {"unlock", kLogOptUnlock}, {"lock", 0},        {"time", kLogOptTime}, {"level", kLogOptLevel},
    {"URL", kLogOptURL},       {"layer", kLogOptLayer}, {"user", kLogOptUser}, {"key", kLogOptKey},
    {"data", kLogOptData},     {"all", kLogOptAll},
};

}  // namespace

bool log_test_passes(const log_field_test& t, int field, const log_entry& entry) {
  if (t.kind == log_test_kind::none) return true;
  if (log_field_is_number(field)) {
    std::int32_t x = log_number_field(entry, field);
    switch (t.kind) {
      case log_test_kind::equal:
        return x == t.low;
      case log_test_kind::range:
        return in_range(t, x, t.low, t.high, [](std::int32_t a, std::int32_t b) { return a < b ? -1 : a == b ? 0 : 1; });
      default:
        return true;  // beginnings and endings say nothing of numbers
    }
  }
  const std::optional<std::string>& x = log_text_field(entry, field);
  switch (t.kind) {
    case log_test_kind::equal:
      // Two missing texts count as equal; a missing one never equals a present one.
      if (!x || !t.low_text) return !x && !t.low_text;
      return *x == *t.low_text;
    case log_test_kind::begins:
      if (!x || !t.low_text || x->size() < t.low_text->size()) return false;
      return x->compare(0, t.low_text->size(), *t.low_text) == 0;
    case log_test_kind::ends:
      if (!x || !t.low_text || x->size() < t.low_text->size()) return false;
      return x->compare(x->size() - t.low_text->size(), t.low_text->size(), *t.low_text) == 0;
    case log_test_kind::range:
      if (!x) return false;
      // value_or only supplies something to pass for an open side, which in_range skips.
      return in_range(t, *x, t.low_text.value_or(std::string()), t.high_text.value_or(std::string()),
                      &compare_texts);
    default:
      return true;
  }
}

bool log_entry_matches(const log_condition& condition, const log_entry& entry) {
  for (int f = 0; f < kFieldCount; ++f)
    if (!log_test_passes(condition.tests[f], f, entry)) return false;
  return true;
}

std::uint32_t log_option_flags(const std::string& text, bool* failed) {
  *failed = false;
  std::uint32_t flags = 0;
  std::size_t at = 0;
  // One pass over the table, with at as the start of the unread text. "time:user" matches time,
  // moves at to 5 past the colon, then matches user, giving 0x11. In "level:time" time has gone by
  // when level matches, so the table runs out and the text fails.
  for (const option_word& word : kOptionWords) {
    for (;;) {
      std::string name = word.name;
      if (text.compare(at, name.size(), name) != 0) break;
      flags |= word.flag;
      at += name.size();
      if (at == text.size()) return flags;
      if (text[at] != ':') break;
      ++at;  // the same keyword may be tried again on the rest
    }
  }
  *failed = true;
  return flags;
}
