// The generated part of the equivalence tables (gen_charset.py writes it
// at build time): the table records over the embedded entry blob and the
// composite pairs.
#pragma once

#include "runtime/charset/charset.h"

extern const ct_entry charset_entries[];
extern const code_table charset_tables[];
extern const int charset_table_count;
extern const int charset_entry_count;
