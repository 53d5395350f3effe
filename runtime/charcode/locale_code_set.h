// The code manager of the locale's code set, for the standard streams of
// the command-line tools.
#pragma once

struct code_manager;

// The code manager of a code-set name as the C library's nl_langinfo
// (CODESET) gives it ("UTF-8", "SHIFT_JIS", "EUC-JP"; case and the
// hyphens and underscores ignored); Shift-JIS, the standard code manager,
// for any name that no code manager here stands for (the C locale's
// "ANSI_X3.4-1968", the ISO 8859 sets) and for none.
code_manager* code_set_cm(const char* code_set);

// The code manager of the code set of the user's locale (LC_ALL, LC_CTYPE
// and LANG as setlocale(LC_ALL, "") reads them). The program's own locale
// is left as it was, so that numbers and the C library's texts keep the
// C locale's forms.
code_manager* locale_cm();
