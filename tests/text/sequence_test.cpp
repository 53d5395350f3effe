// Text sequences: order keys, positions, copy-out, references, the module
// table, closing while the layout task runs, and labels from many tasks
// while the collector takes the engine.
#include "tests/text/text_support.h"

#include "lang/heap/gc.h"
#include "runtime/scheduler/task.h"
#include "text/html/tr_html.h"

#include <gtest/gtest.h>

using namespace text_test;

namespace {

// The zeroed ring is the sentinel and has key 0. A buffer at the end gets the previous key plus
// 10, and one in between gets the midpoint, (10 + 20) / 2 = 15.
TEST(OrderKeys, EndMidpointAndShift) {
  tr_char_buf ring{};
  ring.next = ring.prev = &ring;
  tr_char_buf a{}, b{}, c{}, d{};
  // The buffer is linked in before it is given a key, because tr_assign_key receives just the ring
  // and the buffer and has to find the neighbours through the links.
  auto insert_after = [&](tr_char_buf* prev, tr_char_buf* r) {
    r->prev = prev;
    r->next = prev->next;
    prev->next->prev = r;
    prev->next = r;
    tr_assign_key(&ring, r);
  };
  insert_after(&ring, &a);
  EXPECT_EQ(a.key, 10u);
  insert_after(&a, &b);
  EXPECT_EQ(b.key, 20u);
  insert_after(&a, &c);
  EXPECT_EQ(c.key, 15u);
  b.key = 16;  // keys 15 and 16 around the gap
  // No whole number lies between 15 and 16, so the new buffer takes 16 and the one after it is
  // pushed up to 17.
  insert_after(&c, &d);
  EXPECT_EQ(d.key, 16u);
  EXPECT_EQ(b.key, 17u);
}

TEST(Sequence, PositionsAndCopyOut) {
  in_engine([] {
    tr_sequence* s = sequence_with_box(-1, -1);
    append(s, U"abcde");
    tr_lock(s);
    tr_char_buf* first = tr_first_buf(s);
    EXPECT_EQ(first->key, 10u);
    tr_unlock(s);
    append(s, U"f");  // at the end: the same buffer grows
    tr_lock(s);
    EXPECT_EQ(tr_first_buf(s), tr_last_buf(s));
    EXPECT_EQ(first->count, 6);
    tr_unlock(s);
    // Index 0 of the first buffer: a new buffer before it.
    tr_ptr out;
    const std::uint32_t xyz[] = {'x', 'y', 'z', 'w'};
    // The lock is not held over the insertion, here or in append(). The position handed back lies
    // just after the new text, which is index 0 of the old first buffer.
    tr_insert_string(&out, s, first, 0, 4, default_style(), nullptr, nullptr, 160, xyz);
    tr_lock(s);
    tr_char_buf* head = tr_first_buf(s);
    ASSERT_NE(head, first);
    EXPECT_EQ(head->count, 4);
    EXPECT_LT(head->key, first->key);
    EXPECT_EQ(out.buf, first);
    EXPECT_EQ(out.index, 0);
    // (buffer of 4, index 7) with 6 after it: (second buffer, 3).
    tr_ptr p{head, 7};
    // Index 7 runs past the 4 codes of the first buffer, and 7 - 4 = 3 is the index in the next.
    _tr_ptr_regulation(s, &p);
    EXPECT_EQ(p.buf, first);
    EXPECT_EQ(p.index, 3);
    tr_ptr before{head, -1};
    _tr_ptr_regulation(s, &before);
    EXPECT_EQ(before.buf, nullptr);
    tr_ptr end{first, 6};
    // The place after the last code is a valid position and stays as it is. Stepping on from there
    // gives a null buffer.
    _tr_ptr_regulation(s, &end);
    EXPECT_EQ(end.buf, first);
    EXPECT_EQ(tr_ptr_next(s, end).buf, nullptr);
    EXPECT_EQ(tr_ptr_cmp(tr_ptr{nullptr, 0}, tr_ptr{head, 0}), -1);
    tr_unlock(s);
    std::uint32_t codes[10] = {};
    // Three codes remain in the first buffer after index 1 and six follow in the second, so 9 are
    // copied although 10 would fit. The first code of the second buffer lands at index 3.
    EXPECT_EQ(tr_copyout(s, head, 1, codes, 10), 9);
    EXPECT_EQ(codes[0], 'y');
    EXPECT_EQ(codes[3], 'a');
    EXPECT_EQ(tr_copyout(s, first, 6, codes, 10), 0);
    EXPECT_EQ(tr_copyout(s, head, 0, codes, -1), -1);
    tr_close_sequence(s);
  });
}

TEST(Sequence, ReferencesWrapFrom32767To1) {
  in_engine([] {
    tr_sequence* s = sequence_with_box(-1, -1);
    tr_lock(s);
    // Setting the counter by hand brings the wrap within two calls.
    s->last_ref = 32766;
    tr_attr* attrs = nullptr;
    _tr_set_attr_reference(s, &attrs, nullptr);
    EXPECT_EQ(_tr_find_attr(attrs, TR_ATTR_REFERENCE)->value, 32767);
    // The attribute list already holds a reference, and looking it up afterwards must find the new
    // value. The number after 32767 is 1, not 0.
    _tr_set_attr_reference(s, &attrs, nullptr);
    EXPECT_EQ(_tr_find_attr(attrs, TR_ATTR_REFERENCE)->value, 1);
    _tr_free_attr(attrs);
    tr_unlock(s);
    tr_close_sequence(s);
  });
}

TEST(Modules, CodesChooseTheirModule) {
  in_engine([] {
    struct row {
      std::uint32_t code;
      int size;
      tr_lang* lang;
    };
    tr_sequence* s = sequence_with_box(-1, -1);
    // The size decides as well as the code: the object code is a black box with size -1, but with
    // an ordinary size it goes to the en module as a character.
    for (const row& r : {row{0x3042, 160, &ja_render}, row{'a', 160, &en_render}, row{10, 160, &ctl_render},
                         row{13, 160, &ctl_render}, row{0xC0012422u, 160, &ja_render},
                         row{TR_OBJECT_CODE, -1, &black_box_render}, row{TR_OBJECT_CODE, 160, &en_render}}) {
      const tr_char_element c{r.code, r.size, nullptr, nullptr};
      EXPECT_EQ(_tr_search_lang(s, &c), r.lang) << std::hex << r.code;
    }
    tr_close_sequence(s);
  });
}

int laid_width(const std::u32string& text) {
  tr_sequence* s = sequence_with_box(-1, -1);
  append(s, text);
  // Layout runs in a task of its own, so the picture is taken after the sequence has settled.
  tr_wait_stable_sequence(s);
  sp_string_pic pic;
  EXPECT_EQ(sp_get_sequence_pic(&pic, s), 0);
  const int w = pic.x1 - pic.x0;
  sp_free_pieces(&pic);
  tr_close_sequence(s);
  return w;
}

TEST(Sequence, UnconvertibleCodeIsDrawnAsASubstitute) {
  in_engine([] {
    // The converters' code for an unconvertible character takes the room
    // of a missing-glyph box between its neighbours; it is not an object.
    const int plain = laid_width(U"ab");
    const int with_box = laid_width(std::u32string(U"a") + static_cast<char32_t>(TR_OBJECT_CODE) + U"b");
    // The margin of 3 keeps a substitute with almost no width from passing.
    EXPECT_GT(with_box, plain + 3);
  });
}

TEST(Sequence, CloseWaitsForTheRunningTask) {
  in_engine([] {
    tr_sequence* s = sequence_with_box(200, -1);
    set_en_space(U" ");
    std::u32string text;
    for (int i = 0; i < 300; ++i) text += U"word ";
    append(s, text);
    // 1500 codes in a box of 200 give the layout task enough work. This check shows that it is
    // still pending when the sequence is closed.
    EXPECT_EQ(s->task_state, 1);
    tr_close_sequence(s);  // must not free what the task still uses
    set_en_space(U"");
  });
}

// done counts attempts, failed ones included, so the waiting loop still ends when labels are lost.
// The failures show up in lost.
struct label_job {
  int done = 0;
  int lost = 0;
};

void label_task(void* argument) {
  auto* job = static_cast<label_job*>(argument);
  for (int i = 0; i < 125; ++i) {
    qn_sexp* content = List(n_get_string("label"), n_get_integer(i, nullptr), kListEnd);
    sp_string_pic pic;
    if (get_onmap_string_pic(&pic, default_style(), content) != 0 || pic.pieces == nullptr) ++job->lost;
    sp_free_pieces(&pic);
    ++job->done;
  }
}

TEST(Concurrency, LabelsFromEightTasksWhileTheCollectorTakesTheEngine) {
  in_engine([] {
    label_job jobs[8];
    for (label_job& j : jobs) create_task(&label_task, &j, 3, "label_task");
    int total = 0;
    // Eight tasks of 125 labels make 1000. The limit on rounds turns a stuck task into a failed
    // check instead of an endless wait.
    for (int round = 0; round < 100000 && total < 1000; ++round) {
      if (round % 2 == 0) {
        gc_lock_text_render();
        gc_text_render();
        // A negative count marks the collector as the holder of the engine, with no label task
        // inside.
        EXPECT_LT(tr_rw_lock_count, 0);
        gc_unlock_text_render();
      } else {
        // A whole collection, which takes the engine in its lock order.
        gc_tick_notin_tick(nullptr, 0);
      }
      // Gives the label tasks a turn between two collections.
      sleep_sec(0);
      // The done counts are running totals, so the sum starts from zero in each round.
      total = 0;
      for (label_job& j : jobs) total += j.done;
    }
    EXPECT_EQ(total, 1000);
    for (label_job& j : jobs) EXPECT_EQ(j.lost, 0);
    EXPECT_EQ(sq_list, nullptr) << "every label's sequence closed";
  });
}

}  // namespace
