/*
 * Turns an encoding name, in any case, into the converter that reads and writes that encoding.
 * find_encoding folds the name to upper case and compares it whole with two tables: the first
 * yields a code_manager, the second the reason why a recognised name is turned down. A name in
 * neither table leaves the result as it was constructed.
 */
#include "tools/codeconv/encoding_names.h"

#include "tools/codeconv/fixed_order_unicode.h"

#include <cctype>
#include <string>

namespace {

struct alias {
  const char* name;  // upper case
  const code_manager* cm;
};

// Only names of the very encoding each manager reads and writes.
const alias kAliases[] = {
    {"ASCII", &ascii_cm},
    {"US-ASCII", &ascii_cm},
    {"SHIFT_JIS", &sjis_cm},
    {"SHIFT-JIS", &sjis_cm},
    {"SHIFTJIS", &sjis_cm},
    {"SJIS", &sjis_cm},
    {"MS_KANJI", &sjis_cm},
    {"CSSHIFTJIS", &sjis_cm},
    {"EUC-JP", &euc_cm},
    {"EUCJP", &euc_cm},
    {"EUC_JP", &euc_cm},
    {"UJIS", &euc_cm},
    {"CSEUCPKDFMTJAPANESE", &euc_cm},
    {"ISO-2022-JP", &jis_cm},
    {"ISO2022JP", &jis_cm},
    {"ISO_2022_JP", &jis_cm},
    {"CSISO2022JP", &jis_cm},
    {"UTF-8", &utf8_cm},
    {"UTF8", &utf8_cm},
    {"UTF-16", &utf16_cm},
    {"UTF16", &utf16_cm},
    {"UTF-16LE", &utf16le_cm},
    {"UTF16LE", &utf16le_cm},
    {"UTF-16BE", &utf16be_cm},
    {"UTF16BE", &utf16be_cm},
    {"UCS-4", &ucs4_cm},
    {"UCS4", &ucs4_cm},
    {"UTF-32", &ucs4_cm},
    {"UTF32", &ucs4_cm},
    {"UCS-4LE", &utf32le_cm},
    {"UCS4LE", &utf32le_cm},
    {"UTF-32LE", &utf32le_cm},
    {"UTF32LE", &utf32le_cm},
    {"UCS-4BE", &utf32be_cm},
    {"UCS4BE", &utf32be_cm},
    {"UTF-32BE", &utf32be_cm},
    {"UTF32BE", &utf32be_cm},
    {"INTERNAL", &int_cm},
};

// A name that is known but has no converter, so the user can be told why instead of only that it
// was not found.
struct refused {
  const char* name;
  const char* reason;
};

// The reasons begin with a verb because they are meant to follow the encoding's name in a
// sentence.
constexpr const char* kNotShiftJis =
    "is the Windows code page 932, not Shift-JIS: its tables differ (NEC and IBM rows, other "
    "mappings of some symbols), and no table for it is built in";
constexpr const char* kNotEucJp =
    "is a Windows variant of EUC-JP whose tables differ, and no table for it is built in";

// Entries must be in upper case to match the folded key. A name also listed in kAliases would
// never be refused, since that table is searched first.
const refused kRefused[] = {
    {"CP932", kNotShiftJis},       {"WINDOWS-31J", kNotShiftJis}, {"MS932", kNotShiftJis},
    {"IBM-943", kNotShiftJis},     {"IBM943", kNotShiftJis},      {"SJIS-WIN", kNotShiftJis},
    {"SJIS-OPEN", kNotShiftJis},   {"CSWINDOWS31J", kNotShiftJis}, {"EUC-JP-MS", kNotEucJp},
    {"EUCJP-MS", kNotEucJp},       {"EUCJP-WIN", kNotEucJp},      {"EUCJP-OPEN", kNotEucJp},
    {"CP51932", kNotEucJp},
};

// The name must not be null. The cast to unsigned char is needed because std::toupper is undefined
// for negative values, which bytes above 0x7f have where char is signed.
std::string upper(const char* name) {
  std::string s(name);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// "utf8" becomes "UTF8" and gives utf8_cm; "cp932" becomes "CP932", misses the aliases and gets a
// refusal with no converter set. Blanks are not trimmed, so " UTF8" matches nothing.
encoding_lookup find_encoding(const char* name) {
  encoding_lookup found;
  if (name == nullptr) return found;
  const std::string key = upper(name);
  for (const alias& a : kAliases) {
    if (key == a.name) {
      found.cm = a.cm;
      return found;
    }
  }
  for (const refused& r : kRefused) {
    if (key == r.name) found.refusal = r.reason;
  }
  return found;
}

// Written out by hand, not built from the tables, so a new alias has to be added here as well.
const char* encoding_names_help() {
  return "  ASCII        US-ASCII\n"
         "  SHIFT_JIS    SHIFT-JIS SHIFTJIS SJIS MS_KANJI CSSHIFTJIS\n"
         "  EUC-JP       EUCJP EUC_JP UJIS CSEUCPKDFMTJAPANESE\n"
         "  ISO-2022-JP  ISO2022JP ISO_2022_JP CSISO2022JP\n"
         "  UTF-8        UTF8\n"
         "  UTF-16       UTF16 (byte-order mark read; written with one, in host order)\n"
         "  UTF-16LE     UTF16LE (no mark)\n"
         "  UTF-16BE     UTF16BE (no mark)\n"
         "  UCS-4        UCS4 UTF-32 UTF32 (byte-order mark read; written with one, in host order)\n"
         "  UTF-32LE     UTF32LE UCS-4LE UCS4LE (no mark)\n"
         "  UTF-32BE     UTF32BE UCS-4BE UCS4BE (no mark)\n"
         "  INTERNAL     the internal codes, four bytes each\n"
         "Names are taken in any case. CP932 (WINDOWS-31J) and the Windows EUC-JP are refused:\n"
         "their tables differ from Shift-JIS and EUC-JP.\n";
}
