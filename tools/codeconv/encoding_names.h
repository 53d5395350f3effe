// The encodings qnconv converts between, found by the names iconv users
// type for them: "SJIS", "Shift_JIS" and "MS_KANJI" all name the Shift-JIS
// code manager. A name iconv knows for a related but different encoding
// (CP932 and its kin, whose tables differ from Shift-JIS) is refused with
// the reason, never mapped onto the nearest manager.
#pragma once

#include "runtime/charcode/code_manager.h"

struct encoding_lookup {
  const code_manager* cm = nullptr;  // null when the name is refused or unknown
  const char* refusal = nullptr;     // why a known but unsupported name is refused
};

encoding_lookup find_encoding(const char* name);

// One line per encoding, its name first and then the other names taken.
const char* encoding_names_help();
