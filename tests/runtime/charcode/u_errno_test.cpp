/*
 * Checks that map_system_errno gives the program's own number for the errors it knows, and that
 * other host errors never come out looking like one of those numbers.
 */
#include "runtime/syscall/u_errno.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(ErrorNumbers, SystemNumbersMapOntoTheProgramsOwn) {
  const struct {
    int system, program;
  } cases[] = {
      {ENOENT, U_ENOENT},          {EINTR, U_EINTR},       {EINVAL, U_EINVAL},
      {EMFILE, U_EMFILE},          {EPIPE, U_EPIPE},       {EAGAIN, U_EWOULDBLOCK},
      {EWOULDBLOCK, U_EWOULDBLOCK}, {ETIMEDOUT, U_ETIMEDOUT}, {ECONNREFUSED, U_ECONNREFUSED},
      {EIO, EIO},                  {EACCES, EACCES},
  };
  for (const auto& c : cases) EXPECT_EQ(map_system_errno(c.system), c.program) << c.system;
  EXPECT_EQ(U_EWOULDBLOCK, 35);
  EXPECT_EQ(U_ETIMEDOUT, 60);
  EXPECT_EQ(U_ECONNREFUSED, 61);
}

TEST(ErrorNumbers, OtherErrorsNeverPoseAsTheProgramsNumbers) {
  // The two numberings overlap, which is why a sweep is needed. On Linux 35 is EDEADLK, yet
  // U_EWOULDBLOCK is also 35, so passing 35 through unchanged would report a deadlock as a call
  // that would block.
  for (int e = 1; e < 200; ++e) {
    const int mapped = map_system_errno(e);
    const bool is_program_number = mapped == U_ENOENT || mapped == U_EINTR || mapped == U_EINVAL ||
                                   mapped == U_EMFILE || mapped == U_EPIPE || mapped == U_EWOULDBLOCK ||
                                   mapped == U_ETIMEDOUT || mapped == U_ECONNREFUSED;
    const bool means_one = e == ENOENT || e == EINTR || e == EINVAL || e == EMFILE || e == EPIPE ||
                           e == EAGAIN || e == ETIMEDOUT || e == ECONNREFUSED;
    EXPECT_EQ(is_program_number, means_one) << e;
  }
}

}  // namespace
