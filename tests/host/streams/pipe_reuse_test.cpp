// Pipes keep a node read to its end for the next write: whatever the sizes
// and the order of writes and reads, the reader gets every byte once, in
// order, and the pipe counts what waits.
#include "host/stream.h"
#include "tests/host/streams/stream_test_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using keldar_test::run_stream_task;

namespace {

// n bytes that differ from the bytes of any other call.
std::string bytes_of(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7919 + (i >> 9)) & 0xFF);
  return s;
}

// A step: write that many bytes (>0) or read up to that many (<0).
using steps = std::vector<long>;

TEST(PipeReuse, EveryByteArrivesOnceInOrder) {
  const std::vector<steps> cases = {
      // A node read whole, then a smaller write into it, then a larger one.
      {65536, -65536, 10, -100, 70000, -70000},
      // Reads that cut nodes, writes queued behind a half-read node.
      {65536, -1000, 65536, 5, -200000},
      // Larger than any kept node, then small ones.
      {300000, -300000, 3, -1, 64, -200},
      // Many steady pieces, as a pump writes them.
      {65536, -65536, 65536, -65536, 65536, -65536, 65536, -65536},
  };
  for (const steps& c : cases) {
    run_stream_task([&] {
      stream* ends[2] = {nullptr, nullptr};
      ASSERT_EQ(s_open_fpipe(ends), 0);
      std::string sent;
      std::string got;
      unsigned seed = 1;
      for (long step : c) {
        if (step > 0) {
          const std::string piece = bytes_of(static_cast<std::size_t>(step), seed++);
          ASSERT_EQ(s_write(ends[0], piece.data(), static_cast<std::int32_t>(piece.size())), step);
          sent += piece;
        } else {
          std::string buffer(static_cast<std::size_t>(-step), '\0');
          const std::int64_t waiting = static_cast<std::int64_t>(sent.size() - got.size());
          const std::int32_t n = s_read(ends[1], buffer.data(), static_cast<std::int32_t>(buffer.size()));
          ASSERT_EQ(n, waiting < -step ? waiting : -step);
          got.append(buffer, 0, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(s_get_fpipe_data_size(ends[1]), static_cast<std::int64_t>(sent.size() - got.size()));
      }
      EXPECT_TRUE(got == sent.substr(0, got.size())) << "bytes differ after " << got.size();
      s_close(ends[0]);
      s_close(ends[1]);
    });
  }
}

}  // namespace
