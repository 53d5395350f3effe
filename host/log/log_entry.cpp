/*
 * Lets conditions and save paths reach an entry's fields by name, and turns an entry into a Lisp
 * form and back. A field name becomes a number through log_field_of, and log_field_is_number then
 * tells whether log_number_field or log_text_field holds the value. log_entry_form and
 * log_entry_from_form are the two directions of the form; they share the level and layer tables,
 * so a name written by one is found by the other.
 */
#include "host/log/log_entry.h"

#include "lang/builtin/support.h"
#include "runtime/charcode/code_manager.h"
#include "lang/values/value.h"

// Indexed by log_field, so the order must follow that enum: kFieldPort is 4, and the fifth name is
// URL.port.
const char* const kLogFieldNames[kFieldCount] = {
    "time", "level", "URL.proto", "URL.server", "URL.port", "URL.agent", "URL.database", "URL.resource",
    "user", "key",  "data"};
const char* const kLogLevelNames[6] = {"TEST", "DEBUG", "WARNING", "ERROR", "SYSTEM", "MESSAGE"};
const char* const kLogLayerNames[7] = {"NANE", "LIB", "QNoHTTP", "STREAM", "QN", "QZ", "UI"};

int log_field_of(const std::string& name) {
  for (int i = 0; i < kFieldCount; ++i)
    if (name == kLogFieldNames[i]) return i;
  return -1;
}

bool log_field_is_number(int field) {
  return field == kFieldTime || field == kFieldLevel || field == kFieldPort;
}

std::int32_t log_number_field(const log_entry& entry, int field) {
  switch (field) {
    case kFieldTime:
      return static_cast<std::int32_t>(entry.time);
    case kFieldLevel:
      return entry.level;
    case kFieldPort:
      return entry.port;
    default:
      return 0;
  }
}

const std::optional<std::string>& log_text_field(const log_entry& entry, int field) {
  // Number fields and unknown ones get this empty text. It is static because the result is a
  // reference that must outlive the call; the other results live as long as the entry.
  static const std::optional<std::string> none;
  switch (field) {
    case kFieldProto:
      return entry.proto;
    case kFieldServer:
      return entry.server;
    case kFieldAgent:
      return entry.agent;
    case kFieldDatabase:
      return entry.database;
    case kFieldResource:
      return entry.resource;
    case kFieldUser:
      return entry.user;
    case kFieldKey:
      return entry.key;
    case kFieldData:
      return entry.data;
    default:
      return none;
  }
}

const char* log_level_name(int level) { return level >= 0 && level <= 5 ? kLogLevelNames[level] : "SYSTEM"; }
const char* log_layer_name(int layer) { return layer >= 0 && layer <= 6 ? kLogLayerNames[layer] : "NANE"; }

int log_level_of(const std::string& name) {
  for (int i = 0; i < 6; ++i)
    if (name == kLogLevelNames[i]) return i;
  return -1;
}

int log_layer_of(const std::string& name) {
  for (int i = 0; i < 7; ++i)
    if (name == kLogLayerNames[i]) return i;
  return -1;
}

namespace {

qn_sexp* utf8_string(const std::string& text) { return get_string(to_l_string(&utf8_cm, text.c_str())); }

std::string text_of(qn_sexp* value) {
  const char* bytes = n_string(&utf8_cm, as_string(value)->text);
  return bytes == nullptr ? std::string() : std::string(bytes);
}

// A shorter symbol ends the loop at its closing 0, which equals no character of the name, so
// nothing past it is read. The last test turns away a longer symbol, such as times for time.
bool symbol_is(qn_sexp* v, const char* name) {
  if (raw_type(v) != SEXP_SYMBOL) return false;
  const l_char* text = as_symbol(v)->name;
  for (; *name != 0; ++text, ++name)
    if (*text != static_cast<unsigned char>(*name)) return false;
  return *text == 0;
}

// The text cut to at most `limit` bytes without splitting a UTF-8 character.
std::string cut_text(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back while the first byte cut off is a continuation byte. With limit 4 and "abc"
  // followed by a two-byte character, byte 4 is a continuation and byte 3 is not, so "abc"
  // remains.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

qn_sexp* pair_of(const char* name, qn_sexp* value) { return List(n_get_symbol(name), value, kListEnd); }

}  // namespace

qn_sexp* log_entry_form(const log_entry& entry) {
  // Room for Log, three fixed elements and three optional ones; a further element needs a larger
  // array.
  qn_sexp* items[7];
  int n = 0;
  items[n++] = n_get_symbol("Log");
  items[n++] = pair_of("time", get_integer(entry.time, LIT("sec")));
  items[n++] = pair_of("level", n_get_string(log_level_name(entry.level)));
  items[n++] = pair_of("URL", utf8_string(entry.url_text));
  // Layer 0 can be left out because log_entry_from_form starts from 0.
  if (entry.layer != 0) items[n++] = pair_of("layer", n_get_string(log_layer_name(entry.layer)));
  if (entry.user) items[n++] = pair_of("user", utf8_string(*entry.user));
  if (entry.data) items[n++] = pair_of("data", utf8_string(*entry.data));
  return list_of(items, n);
}

log_entry log_entry_from_form(qn_sexp* form) {
  log_entry entry;
  auto element = [&](const char* name) -> qn_sexp* {
    // Searches from the start for each name, so the elements may stand in any order and the first
    // of a name counts. Items that are not pairs are passed over.
    for (qn_sexp* cell = cdr(form); get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
      qn_sexp* e = as_pair(cell)->car;
      if (get_type(e) != SEXP_PAIR) continue;
      qn_sexp* head = as_pair(e)->car;
      if (symbol_is(head, name)) return car(cdr(e));
    }
    return nullptr;
  };
  // Level and layer may be written as names or numbers.
  auto name_or_number = [](qn_sexp* v, int (*lookup)(const std::string&), std::int32_t* out) {
    // A number is stored as it stands, even outside the table: level 9 is later shown as SYSTEM by
    // log_level_name.
    if (get_type(v) == SEXP_INTEGER) {
      *out = static_cast<std::int32_t>(as_integer(v)->value);
      return true;
    }
    if (get_type(v) != SEXP_STRING) return false;
    int n = lookup(text_of(v));
    if (n < 0) return false;
    *out = n;
    return true;
  };
  // The checks run in this fixed order whatever the order in the form, and a missing element keeps
  // its default. A number as user thus ends the filling with time to layer read, and user and data
  // unset.
  if (qn_sexp* v = element("time")) {
    if (get_type(v) != SEXP_INTEGER) return entry;
    entry.time = static_cast<std::uint32_t>(as_integer(v)->value);
  }
  if (qn_sexp* v = element("level"))
    if (!name_or_number(v, &log_level_of, &entry.level)) return entry;
  if (qn_sexp* v = element("URL")) {
    if (get_type(v) != SEXP_STRING) return entry;
    // Only the printed URL is set here. While proto is unset, format_log_line prints the server,
    // port and agent instead of this text.
    entry.url_text = cut_text(text_of(v), kMaxForeignLogURL);
  }
  if (qn_sexp* v = element("layer"))
    if (!name_or_number(v, &log_layer_of, &entry.layer)) return entry;
  if (qn_sexp* v = element("user")) {
    if (get_type(v) != SEXP_STRING) return entry;
    entry.user = cut_text(text_of(v), kMaxForeignLogUser);
  }
  if (qn_sexp* v = element("data")) {
    if (get_type(v) != SEXP_STRING) return entry;
    entry.data = cut_text(text_of(v), kMaxForeignLogData);
  }
  return entry;
}
