/*
 * Matches a code manager to its whole-buffer runs by the record's address, so a copy of a built-in
 * record gets null.
 */
#include "runtime/charcode/codec_runs.h"

const codec_runs* find_codec_runs(const code_manager* cm) {
  if (cm == &sjis_cm) return &sjis_runs;
  if (cm == &euc_cm) return &euc_runs;
  if (cm == &utf8_cm) return &utf8_runs;
  if (cm == &jis_cm) return &jis_runs;
  if (cm == &ascii_cm) return &ascii_runs;
  if (cm == &int_cm) return &int_runs;
  if (cm == &utf16_cm) return &utf16_runs;
  if (cm == &ucs4_cm) return &ucs4_runs;
  return nullptr;
}
