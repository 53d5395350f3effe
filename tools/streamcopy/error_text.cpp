/*
 * Turns the program's error numbers into words by mapping them to the system's errno for strerror,
 * with connect failures worded separately first.
 */
#include "tools/streamcopy/error_text.h"

#include "runtime/syscall/u_errno.h"

#include <cerrno>
#include <cstring>

int system_errno_of(int e) {
  switch (e) {
    case U_ENOENT: return ENOENT;
    case U_EINTR: return EINTR;
    case U_EINVAL: return EINVAL;
    case U_EMFILE: return EMFILE;
    case U_EPIPE: return EPIPE;
    case U_EWOULDBLOCK: return EAGAIN;
    case U_ETIMEDOUT: return ETIMEDOUT;
    case U_ECONNREFUSED: return ECONNREFUSED;
    default: break;
  }
  // Numbers from U_ERRNO_MOVED up are system numbers shifted by that amount; lower ones pass
  // unchanged.
  return e >= U_ERRNO_MOVED ? e - U_ERRNO_MOVED : e;
}

const char* connect_error_text(int e) {
  // The connect calls give these three numbers their own meanings.
  switch (e) {
    case U_ECONNREFUSED: return "connection refused";
    case U_ETIMEDOUT: return "timed out or unreachable";
    case U_ENOENT: return "the host name does not resolve";
    case 0:
    case -1: return "failed";
    default: return error_text(e);
  }
}

const char* error_text(int e) {
  // Zero and negative values carry no errno to name.
  if (e <= 0) return "failed";
  return std::strerror(system_errno_of(e));
}
