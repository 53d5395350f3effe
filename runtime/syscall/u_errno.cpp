/*
 * Translates in two passes: errors the program names get its numbers first, then any other number
 * that collides with one of those is shifted away.
 */
#include "runtime/syscall/u_errno.h"

#include <cerrno>

int map_system_errno(int e) {
  switch (e) {
    case ENOENT: return U_ENOENT;
    case EINTR: return U_EINTR;
    case EINVAL: return U_EINVAL;
    case EMFILE: return U_EMFILE;
    case EPIPE: return U_EPIPE;
    case EAGAIN: return U_EWOULDBLOCK;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return U_EWOULDBLOCK;
#endif
    case ETIMEDOUT: return U_ETIMEDOUT;
    case ECONNREFUSED: return U_ECONNREFUSED;
    default: break;
  }
  // Where EAGAIN is 11 and 35 means something else, 35 becomes 1035 instead of reading as
  // U_EWOULDBLOCK.
  switch (e) {
    case U_ENOENT: case U_EINTR: case U_EINVAL: case U_EMFILE: case U_EPIPE:
    case U_EWOULDBLOCK: case U_ETIMEDOUT: case U_ECONNREFUSED:
      return e + U_ERRNO_MOVED;
    default:
      return e;
  }
}
