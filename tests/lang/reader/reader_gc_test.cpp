// Reader contexts and the collector: a context nothing reaches is deleted
// and its stream closed; a context being read survives with what it holds;
// values being read are kept by the context until the data hold them.
#include "tests/lang/reader/reader_support.h"

#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/reader/read.h"
#include "runtime/scheduler/task.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using reader_test::dump;

// Opens a reader over a pipe in a task without a check point, so that
// nothing but the reader's own structures keeps what it makes.
struct unrooted_reader {
  stream* ends[2] = {nullptr, nullptr};
  qn_sexp* data = nullptr;
  bool started = false;
  bool done = false;
  std::string seen;
};

void open_unrooted(void* argument) {
  auto* r = static_cast<unrooted_reader*>(argument);
  s_open_fpipe(r->ends);
  r->data = n_init_parse(r->ends[1], "pipe", nullptr);
  r->done = true;
}

void read_unrooted(void* argument) {
  auto* r = static_cast<unrooted_reader*>(argument);
  s_open_fpipe(r->ends);
  r->data = n_init_parse(r->ends[1], "pipe", nullptr);
  r->started = true;
  r->seen = dump(r->data);
  r->done = true;
}

bool run(void (*body)(void*), unrooted_reader* r) {
  reader_test::start();
  keldar_test::RuntimeHarness& harness = keldar_test::RuntimeHarness::get();
  create_task(body, r, 3, "unrooted_reader");
  return harness.run_until([r] { return r->done; });
}

TEST(ReaderGc, UnreachableContextIsDeletedAndItsStreamClosed) {
  unrooted_reader r;
  ASSERT_TRUE(run(&open_unrooted, &r));
  ASSERT_TRUE(keldar_test::RuntimeHarness::get().run_task([&] {
    const int before = qz_file_count();
    EXPECT_EQ(s_exist(r.ends[1]), 1);
    gc_tick_notin_tick(nullptr, 0);
    EXPECT_EQ(s_exist(r.ends[1]), 0);
    EXPECT_LT(qz_file_count(), before);
    s_close(r.ends[0]);
  }));
}

TEST(ReaderGc, ContextBeingReadIsKept) {
  // Nothing reaches the reader: while it waits for its first token, the
  // collector must keep the context (and the placeholder it completes).
  unrooted_reader r;
  reader_test::start();
  create_task(&read_unrooted, &r, 3, "unrooted_reader");
  keldar_test::RuntimeHarness& harness = keldar_test::RuntimeHarness::get();
  ASSERT_TRUE(harness.run_until([&] { return r.started; }));
  ASSERT_TRUE(harness.run_task([&] {
    sleep_sec(1);
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 1000; ++k) n_get_string("garbage");
      gc_tick_notin_tick(nullptr, 0);
    }
    EXPECT_EQ(s_exist(r.ends[1]), 1);
    const char text[] = "(one \"two\") rest";
    s_write(r.ends[0], text, static_cast<std::int32_t>(std::strlen(text)));
    s_close(r.ends[0]);
  }));
  ASSERT_TRUE(harness.run_until([&] { return r.done; }));
  EXPECT_EQ(r.seen, "((sym:one str:\"two\") str:t\"rest\")");
}

TEST(ReaderGc, ValuesInTheMakingAreKeptByTheContext) {
  // The data are rooted by this test's task; the reader is another task
  // without roots, stopped in the middle of a tag's attributes, where the
  // tag symbol is held by the context alone.
  unrooted_reader r;
  reader_test::start();
  keldar_test::RuntimeHarness& harness = keldar_test::RuntimeHarness::get();
  ASSERT_TRUE(harness.run_task([&] {
    GcScope scope("reader_gc_test");
    create_task(&read_unrooted, &r, 3, "unrooted_reader");
    while (!r.started) sleep_sec(0);
    gc_set(r.data, &gc_qz_sexp);
    const char head[] = "(one \"two\" <t a=\"1\" ";
    s_write(r.ends[0], head, static_cast<std::int32_t>(std::strlen(head)));
    sleep_sec(1);
    EXPECT_NE(reader_test::context_of(r.data)->tag, nullptr);
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 1000; ++k) n_get_string("garbage");
      gc_tick_notin_tick(nullptr, 0);
    }
    const char tail[] = "b=\"2\">3</t> 4km) rest";
    s_write(r.ends[0], tail, static_cast<std::int32_t>(std::strlen(tail)));
    s_close(r.ends[0]);
    while (!r.done) sleep_sec(0);
    EXPECT_EQ(r.seen, "((sym:one str:\"two\" (sym:t[a=1 b=2] int:3) int:4[km]) str:t\"rest\")");
  }));
}

TEST(ReaderGc, ALongDocumentReadLazilyTakesAnEntryPerCompletedDelayNotPerValue) {
  // Everything the reader makes hangs from the delay it completes or from
  // its context, so completing the delays of a long document one by one
  // (with collections between them) leaves the caller's check point one
  // entry for each delay completed (the caller may hold the completed
  // cells in locals alone), not one for every value read: an element
  // here is a dozen values, three of them delays. Every element is read
  // back intact all the same.
  constexpr int kElements = 20000;
  std::string text = "<doc>";
  for (int i = 0; i < kElements; ++i) text += "<r id=\"" + std::to_string(i) + "\"><v>" + std::to_string(i) + "</v></r>";
  text += "</doc>";
  ASSERT_TRUE(reader_test::in_task([&] {
    GcScope scope("reader_gc_test long");
    qn_sexp* rest = reader_test::open_text(text);
    gc_set(rest, &gc_qz_sexp);
    ASSERT_EQ(get_type(rest), SEXP_PAIR);
    qn_sexp* doc = as_pair(rest)->car;
    gc_set(doc, &gc_qz_sexp);
    const std::uint32_t entries_before = gc_root_entry_count();
    std::int64_t sum = 0;
    int seen = 0;
    // The document's children follow its head symbol.
    // Item k of a list, each cell completed on the way (null past the end).
    auto item_of = [](qn_sexp* list, int k) -> qn_sexp* {
      for (; get_type(list) == SEXP_PAIR; list = as_pair(list)->cdr)
        if (k-- == 0) return as_pair(list)->car;
      return nullptr;
    };
    for (qn_sexp* cell = as_pair(doc)->cdr; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr) {
      qn_sexp* number = item_of(item_of(as_pair(cell)->car, 1), 1);  // (r (v n))
      ASSERT_EQ(get_type(number), SEXP_INTEGER);
      sum += as_integer(number)->value;
      if (++seen % 5000 == 0) gc_tick_notin_tick(nullptr, 0);
    }
    EXPECT_EQ(seen, kElements);
    EXPECT_EQ(sum, static_cast<std::int64_t>(kElements) * (kElements - 1) / 2);
    EXPECT_LE(gc_root_entry_count() - entries_before, static_cast<std::uint32_t>(kElements) * 4);
    EXPECT_EQ(reader_test::dump(item_of(doc, 1)), "(sym:r[id=0] (sym:v int:0))");
  }));
}

TEST(ReaderGc, DataCompletedForACallerHoldingThemInLocalsAloneSurviveCollections) {
  // A caller walking the data keeps only the cell it is at, in a local:
  // the cell completed for it must stay registered in the caller's check
  // point, with what hangs from it, through collections and the reuse of
  // freed blocks.
  constexpr int kData = 200;
  std::string text;
  for (int i = 0; i < kData; ++i) text += "(d" + std::to_string(i) + " \"text " + std::to_string(i) + "\") ";
  ASSERT_TRUE(reader_test::in_task([&] {
    GcScope scope("reader_gc_test locals");
    qn_sexp* cell = nullptr;
    {
      // Opened in a check point of its own, closed at once: from here the
      // reader's context alone holds the first placeholder.
      GcScope opening("reader_gc_test open");
      cell = reader_test::open_text(text);
    }
    int seen = 0;
    for (; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr, ++seen) {
      qn_sexp* datum = as_pair(cell)->car;
      gc_tick_notin_tick(nullptr, 0);
      for (int k = 0; k < 200; ++k) n_get_string("garbage that takes the freed blocks");
      const std::string n = std::to_string(seen);
      ASSERT_EQ(reader_test::dump(datum), "(sym:d" + n + " str:\"text " + n + "\")");
    }
    EXPECT_EQ(seen, kData);
  }));
}

}  // namespace
