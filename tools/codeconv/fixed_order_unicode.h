// UTF-16 and UTF-32 in a named byte order and without a byte-order mark,
// as iconv reads and writes "UTF-16LE" or "UCS-4BE": U+FEFF is a character
// here, not a mark. Code managers of the converter only; the runtime's
// UTF-16 and UCS-4 managers keep reading the mark.
#pragma once

#include "runtime/charcode/code_manager.h"

extern const code_manager utf16le_cm;
extern const code_manager utf16be_cm;
extern const code_manager utf32le_cm;
extern const code_manager utf32be_cm;
