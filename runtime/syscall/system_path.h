// Paths inside the program are byte text in the default code manager's
// encoding (std_cm); the system takes and gives file names in UTF-8. These
// conversions run at the system-call boundary, once per path.
#pragma once

// A program path in UTF-8 for the system: JIS X 0208 characters become
// their Unicode characters, and an escape "&Cx%x;" that the program's
// encoding had to write for a character it cannot carry becomes that
// character again. Debug-allocated; null for null.
char* path_to_system(const char* program_path);

// A system path (UTF-8) in the program's encoding: a character the
// encoding cannot carry takes its JIS X 0208 equivalent when there is one
// and the encoding carries that, else the escape "&Cx%x;". Debug-allocated;
// null for null.
char* path_from_system(const char* system_path);
