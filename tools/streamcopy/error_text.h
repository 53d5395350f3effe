// Words for the program's error numbers (runtime/syscall/u_errno.h) in
// qnstream's messages. The program keeps its own numbers for a few errors
// (61 is "refused" there, ENODATA on Linux), so printing one as a system
// number or passing it to strerror would name the wrong error.
#pragma once

// The system's errno for a program error number.
int system_errno_of(int program_errno);
// What went wrong with a connect to a host, for "cannot connect: ...".
const char* connect_error_text(int program_errno);
// What went wrong with a file or stream call.
const char* error_text(int program_errno);
