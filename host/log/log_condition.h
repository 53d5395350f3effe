// Log conditions: tests on the fields of an entry and the actions run for
// every entry that passes all of a condition's tests.
#pragma once

#include "host/log/log_entry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class log_test_kind { none, equal, begins, ends, range };

// One field's test. A range has a lower and an upper side, each optional
// and each strict (<) or not (<=).
struct log_field_test {
  log_test_kind kind = log_test_kind::none;
  std::int32_t low = 0, high = 0;            // number fields
  std::optional<std::string> low_text, high_text;  // text fields
  bool has_low = false, has_high = false;
  bool low_strict = false, high_strict = false;
};

enum log_action_type : int { kActionSave = 1, kActionConsole = 2, kActionRelay = 3, kActionWait = 4 };

enum : std::uint32_t {
  kLogOptUnlock = 0x80000000u,
  kLogOptTime = 0x01,
  kLogOptLevel = 0x02,
  kLogOptURL = 0x04,
  kLogOptLayer = 0x08,
  kLogOptUser = 0x10,
  kLogOptKey = 0x20,
  kLogOptData = 0x40,
  kLogOptAll = 0x7f,
};

struct log_action {
  int type = 0;
  std::string path;  // save: the file path (before expansion); relay: the server's URL
  std::uint32_t options = 0;
  std::int32_t divide = 0;  // rotated files
  std::int32_t size = 0;    // rotation size in bytes, 0 for none
  std::uint32_t ip = 0, mask = 0;  // network byte order
};

struct log_condition {
  log_field_test tests[kFieldCount];
  std::vector<log_action> actions;  // in the order they run
};

// True when the entry passes every test of the condition.
bool log_entry_matches(const log_condition& condition, const log_entry& entry);
bool log_test_passes(const log_field_test& test, int field, const log_entry& entry);

// The option keywords must come in table order, joined by ":" (so
// "time:level" is read and "level:time" is not). Sets *failed when a
// keyword is out of order or unknown.
std::uint32_t log_option_flags(const std::string& text, bool* failed);
