// One log entry: what a report says, when, at which level and layer, and
// where it was made; and the eleven fields that conditions test and save
// paths expand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct qn_sexp;

// Texts are UTF-8; byte order of UTF-8 is the order of the character
// codes, so comparisons of texts are comparisons of codes.
struct log_entry {
  std::uint32_t time = 0;  // program clock seconds
  std::int32_t level = 0;  // 0 TEST .. 5 MESSAGE
  std::int32_t layer = 0;  // 0 NANE .. 6 UI
  // The place the entry was made: for an own entry no scheme, the site name
  // as host and the agent name as server segment; for a fetched entry the
  // parts of the URL of its form, with the printed URL kept whole.
  std::optional<std::string> proto, server, agent, database, resource;
  std::int32_t port = 0;
  std::string url_text;  // the printed URL of a fetched entry, else empty
  std::optional<std::string> user, key, data;
  // A waiting entry keeps its own copy of the address and mask of the wait
  // action that queued it: the actions may be replaced while it waits.
  std::uint32_t wait_ip = 0, wait_mask = 0;
  // Reported by the log task while it relayed an entry (a connection to an
  // unreachable log server failing, say): such an entry is not relayed
  // again, or each failure would be sent on into the next one for ever.
  bool made_by_relay = false;
};

enum log_field : int {
  kFieldTime = 0,
  kFieldLevel,
  kFieldProto,
  kFieldServer,
  kFieldPort,
  kFieldAgent,
  kFieldDatabase,
  kFieldResource,
  kFieldUser,
  kFieldKey,
  kFieldData,
  kFieldCount
};

extern const char* const kLogFieldNames[kFieldCount];
extern const char* const kLogLevelNames[6];
extern const char* const kLogLayerNames[7];

// The field of that name, or -1.
int log_field_of(const std::string& name);
bool log_field_is_number(int field);
std::int32_t log_number_field(const log_entry& entry, int field);
const std::optional<std::string>& log_text_field(const log_entry& entry, int field);

// The level's name, "SYSTEM" for a level outside 0 to 5; the layer's name,
// "NANE" outside 0 to 6.
const char* log_level_name(int level);
const char* log_layer_name(int layer);
// The number of a level or layer name, or -1.
int log_level_of(const std::string& name);
int log_layer_of(const std::string& name);

// The entry form (Log (time T) (level L) (URL U) [(layer Y)] [(user S)]
// [(data D)]): U is empty for an entry without scheme.
qn_sexp* log_entry_form(const log_entry& entry);
// An entry filled from such a form; elements of a wrong type end the
// filling (what was read stays). Such forms come from other processes, so
// their texts are cut (at a character boundary) to these many bytes: a
// full queue of them stays within a few tens of megabytes.
constexpr std::size_t kMaxForeignLogData = 64 * 1024;
constexpr std::size_t kMaxForeignLogUser = 1024;
constexpr std::size_t kMaxForeignLogURL = 2048;
log_entry log_entry_from_form(qn_sexp* form);
