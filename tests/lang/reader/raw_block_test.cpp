// Raw blocks read straight into their value: lengths at and around the
// size given up front, blocks across many refills of a pipe with
// collections in between, and a length that lies about what follows, which
// must cost the heap no more than the bytes given up front.
#include "tests/lang/reader/reader_support.h"

#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "runtime/scheduler/task.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using reader_test::dump;
using reader_test::in_task;
using reader_test::read_all;

// The most a block is given before its bytes arrive.
constexpr std::int64_t kUpfront = 16 << 20;

struct limit_guard {
  reader_limits saved = get_reader_limits();
  explicit limit_guard(std::int64_t max_raw) {
    reader_limits limits = saved;
    limits.max_raw_length = max_raw;
    set_reader_limits(limits);
  }
  ~limit_guard() { set_reader_limits(saved); }
};

// n bytes of every value, in an order no short pattern repeats.
std::string pattern(std::int64_t n) {
  std::string bytes(static_cast<std::size_t>(n), '\0');
  std::uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::string head(std::int64_t length) {
  char text[32];
  std::snprintf(text, sizeof text, "(#%llx#", static_cast<unsigned long long>(length));
  return text;
}

// The first element of the first list read, checked to be a raw value
// holding exactly the bytes.
void expect_raw(qn_sexp* data, const std::string& bytes) {
  qn_sexp* raw = car(car(data));
  ASSERT_EQ(get_type(raw), SEXP_RAW);
  ASSERT_EQ(as_raw(raw)->length, static_cast<std::int32_t>(bytes.size()));
  EXPECT_TRUE(bytes.empty() || std::string(reinterpret_cast<char*>(as_raw(raw)->data), bytes.size()) == bytes);
}

TEST(RawBlockRead, WholeBlocksAroundTheUpfrontSize) {
  ASSERT_TRUE(in_task([] {
    limit_guard limit(64 << 20);
    // Sizes around the reader's 4096-byte buffer, the pool's slabs and the
    // bytes given up front, and one that grows twice past them.
    for (std::int64_t n : {std::int64_t{0}, std::int64_t{1}, std::int64_t{300}, std::int64_t{4095},
                           std::int64_t{4096}, std::int64_t{4097}, std::int64_t{65537}, kUpfront - 1, kUpfront,
                           kUpfront + 1, 3 * kUpfront + 7}) {
      SCOPED_TRACE(n);
      const std::string bytes = pattern(n);
      qn_sexp* data = read_all(head(n) + bytes + " next)");
      expect_raw(data, bytes);
      EXPECT_EQ(dump(car(cdr(car(data)))), "sym:next");
    }
  }));
}

TEST(RawBlockRead, InputEndingEarlyLosesTheBlock) {
  ASSERT_TRUE(in_task([] {
    limit_guard limit(64 << 20);
    const char* lost =
        "((err:0x80021004:lex:1:(str:\"unsutisfied file end\" str:\"test.qn\") . "
        "err:0x80020402:parser:1:(str:\"no ) for (\")))";
    // Declared, then delivered: inside the first buffer, inside the bytes
    // given up front, just short of them, and after the block grew.
    const struct {
      std::int64_t declared, delivered;
    } cases[] = {{1, 0}, {10, 3}, {5000, 4999}, {kUpfront, kUpfront - 1}, {kUpfront + 1, kUpfront},
                 {3 * kUpfront, 2 * kUpfront + 5}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.declared);
      const std::int64_t before = malloc_count;
      EXPECT_EQ(dump(read_all(head(c.declared) + pattern(c.delivered))), lost);
      // The lost block went back at once, not at the next collection.
      EXPECT_LT(malloc_count - before, 1 << 20);
    }
  }));
}

// A reader over a pipe in its own task; the test's task writes to it.
struct pipe_reader {
  stream* ends[2] = {nullptr, nullptr};
  qn_sexp* data = nullptr;
  bool started = false;
  bool done = false;
  std::string first;  // the first raw value's bytes, or the dump otherwise
  std::string rest;   // the dump of the elements after it
};

void read_pipe(void* argument) {
  auto* r = static_cast<pipe_reader*>(argument);
  GcScope scope("raw_block_test");
  s_open_fpipe(r->ends);
  r->data = n_init_parse(r->ends[1], "pipe", nullptr);
  gc_set(r->data, &gc_qz_sexp);
  r->started = true;
  qn_sexp* value = car(r->data);
  qn_sexp* first = get_type(value) == SEXP_PAIR ? car(value) : nullptr;
  if (get_type(first) == SEXP_RAW) {
    r->first.assign(reinterpret_cast<char*>(as_raw(first)->data), static_cast<std::size_t>(as_raw(first)->length));
    r->rest = dump(cdr(value));
  } else {
    r->first = dump(r->data);
  }
  r->done = true;
}

void collect() {
  for (int k = 0; k < 1000; ++k) n_get_string("garbage");
  gc_tick_notin_tick(nullptr, 0);
}

void write_text(stream* s, const std::string& text) {
  s_write(s, text.data(), static_cast<std::int32_t>(text.size()));
}

TEST(RawBlockRead, BlockAcrossManyRefillsSurvivesCollections) {
  // Past the bytes given up front, so the block grows (and may move) while
  // collections run between the pieces.
  const std::string bytes = pattern(kUpfront + 300000);
  pipe_reader r;
  reader_test::start();
  keldar_test::RuntimeHarness& harness = keldar_test::RuntimeHarness::get();
  ASSERT_TRUE(harness.run_task([&] {
    limit_guard limit(64 << 20);
    create_task(&read_pipe, &r, 3, "raw_block_reader");
    while (!r.started) sleep_sec(0);
    write_text(r.ends[0], head(static_cast<std::int64_t>(bytes.size())));
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      write_text(r.ends[0], bytes.substr(at, kPiece));
      sleep_sec(0);
      collect();
    }
    write_text(r.ends[0], " next)");
    s_close(r.ends[0]);
    while (!r.done) sleep_sec(0);
  }));
  EXPECT_TRUE(r.first == bytes) << "the block's bytes differ (" << r.first.size() << " bytes)";
  EXPECT_EQ(r.rest, "(sym:next)");
}

TEST(RawBlockRead, LyingLengthCostsOnlyTheUpfrontBytes) {
  // A gigabyte declared, ten bytes sent: while the reader waits for the
  // rest, the heap holds no more than the bytes given up front, and once
  // the input ends the block is lost and its bytes given back.
  pipe_reader r;
  reader_test::start();
  keldar_test::RuntimeHarness& harness = keldar_test::RuntimeHarness::get();
  std::int64_t waiting = 0;
  std::int64_t after = 0;
  ASSERT_TRUE(harness.run_task([&] {
    limit_guard limit(std::int64_t{1} << 30);
    const std::int64_t before = malloc_count;
    create_task(&read_pipe, &r, 3, "raw_block_reader");
    while (!r.started) sleep_sec(0);
    write_text(r.ends[0], head(std::int64_t{1} << 30) + "0123456789");
    sleep_sec(1);
    waiting = malloc_count - before;
    s_close(r.ends[0]);
    while (!r.done) sleep_sec(0);
    after = malloc_count - before;
  }));
  EXPECT_LE(waiting, kUpfront + (1 << 20));
  EXPECT_LT(after, 1 << 20);
  EXPECT_EQ(r.first,
            "((err:0x80021004:lex:1:(str:\"unsutisfied file end\" str:\"pipe\") . "
            "err:0x80020402:parser:1:(str:\"no ) for (\")))");
}

// The bytes of a raw block fill one block, not a tree: they are not
// counted as the readers' input, which lets the heap grow without a
// collection (so a peer's raw values, garbage once answered, would pile
// up). The text around them and what the buffer held still count.
TEST(RawBlockRead, BlockBytesAreNotCountedAsTreeInput) {
  ASSERT_TRUE(in_task([] {
    limit_guard limit(64 << 20);
    constexpr std::int64_t kBytes = 4 << 20;
    const std::string text = head(kBytes) + pattern(kBytes) + " next)";
    const std::int64_t before = gc_reader_bytes;
    qn_sexp* data = read_all(text);
    expect_raw(data, pattern(kBytes));
    const std::int64_t counted = gc_reader_bytes - before;
    EXPECT_GT(counted, 0);
    EXPECT_LT(counted, 64 * 1024) << "of " << text.size() << " bytes read";
  }));
}

}  // namespace
