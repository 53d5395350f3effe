// Query threads through the clipboard: copy writes the query form with id
// "0", paste adds new threads with new ids each time, the edit-command
// bits follow the selection and the clipboard's text, the converted
// threads are cached once and taken out by paste, and text from other
// programs (no query, too large, too many threads, nested too deep) is
// only read and leaves paste unavailable.
#include "tests/app/mapframe/query_test_support.h"

#include "app/mapframe/query/vdata_qthread.h"
#include "lang/heap/gc.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/lock.h"
#include "tests/toolkit/qt/controls_support.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/clipboard/clipboard.h"
#include "viewer/radar/query_thread.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace query_test;
using Ids = std::vector<std::int32_t>;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The length given is the string's size, so the terminating zero is not counted. The tests that
// look for "nothing" afterwards depend on a copy or cut replacing this text.
void put_text(const std::string& text) {
  VClipboard::set_data_type(kScrapText, static_cast<std::int32_t>(text.size()), text.data(), true);
}

// The bytes are copied into a string before release_data gives the clipboard data back, so the
// result outlives the call. A null answer becomes an empty string. Zero bytes at the end are
// dropped, so a text stored with a terminator compares equal to the same text stored without one.
std::string clipboard_text() {
  std::int32_t length = 0;
  const char* bytes = VClipboard::get_data_type(kScrapText, length);
  std::string out = bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(length)) : std::string();
  VClipboard::release_data();
  while (!out.empty() && out.back() == 0) out.pop_back();
  return out;
}

// Sends an edit command straight to the list's focus handler, with no menu or key press. The tests
// below use 204 for cut, 208 for copy, 216 for paste and 232 for clear. The handler takes the
// address of the number, not its value.
void command(VqzQueryIndicate* list, int type) {
  qind_focus_obey_command(list->work()->focus, list, &type);
}

// Looks up the converted threads without converting anything, so a null result means that nothing
// is cached at this moment. The lookup runs under cb_lock. The callers just compare the returned
// address and never read through it.
Vdata* cached_threads() {
  i_lock_task(cb_lock);
  Vdata* found = check_clipboard_variation(&VIM_VdataQThread);
  i_unlock_task(cb_lock, "test");
  return found;
}

struct Bound {
  VqzQueryIndicate* list;
  RadarFrame* frame;
};

// The frame has no threads when it is bound, so the list starts empty. Threads that a test adds
// later arrive through the condition callback registered by kQindFrame, and those without an id
// are numbered from 100.
Bound bound_list() {
  Bound b{make_list(), new RadarFrame};
  _VqzQueryIndicateStatus st;
  st.frame = b.frame;
  b.list->set_queryindicate_status(&st, kQindFrame);
  return b;
}

// Thread 12 keeps its id in the frame because add() numbers a thread only when its id is 0. The
// two pastes then get 100 and 101 from next_id, which makes three different ids.
TEST(QueryClipboard, CopyPutsTheFormWithIdZeroAndPastingTwiceAddsTwoNewThreads) {
  ASSERT_TRUE(run([] {
    Bound b = bound_list();
    b.frame->add(url_thread("qnp://h/roads.crd", "Roads", 12));
    ASSERT_EQ(ids(b.list), (Ids{12}));
    row_at(b.list, 0)->focused = 1;
    command(b.list, 208);
    const std::string text = clipboard_text();
    EXPECT_TRUE(has(text, "id=\"0\"")) << text;
    // Neither the URL nor the title contains "12", so finding it anywhere in the text would mean
    // that the row's id had been written.
    EXPECT_FALSE(has(text, "12")) << text;
    EXPECT_TRUE(has(text, "qnp://h/roads.crd") && has(text, "Roads")) << text;
    command(b.list, 216);
    command(b.list, 216);
    // Both pastes reach the frame with id 0. The choice of a new id is the frame's, not the
    // list's.
    EXPECT_EQ(b.frame->count("insert 0"), 2);
    Ids now = ids(b.list);
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(std::set<std::int32_t>(now.begin(), now.end()).size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(texts(row_at(b.list, i))[2], "qnp://h/roads.crd");
  }));
}

TEST(QueryClipboard, CutCopiesThenDeletesAndClearOnlyDeletes) {
  ASSERT_TRUE(run([] {
    Bound b = bound_list();
    b.frame->add(url_thread("qnp://h/a.crd"));
    b.frame->add(url_thread("qnp://h/b.crd"));
    // Known text goes in first, so finding a.crd on the clipboard afterwards proves that the cut
    // wrote it.
    put_text("nothing");
    row_at(b.list, 1)->focused = 1;  // a.crd, the older row
    command(b.list, 204);
    EXPECT_TRUE(has(clipboard_text(), "qnp://h/a.crd"));
    // add() gave a.crd 100 and b.crd 101, and a reported thread goes to the head of the list. Row
    // 1 is therefore thread 100, and b.crd stays as 101.
    EXPECT_EQ(b.frame->count("delete 100"), 1);
    EXPECT_EQ(ids(b.list), (Ids{101}));
    // The text is reset because the cut has just left a.crd there. Clear must leave this new text
    // as it is.
    put_text("nothing");
    row_at(b.list, 0)->focused = 1;
    command(b.list, 232);
    EXPECT_EQ(clipboard_text(), "nothing");
    EXPECT_EQ(ids(b.list), Ids{});
    EXPECT_TRUE(b.frame->threads.empty());
  }));
}

TEST(QueryClipboard, TheEditBitsFollowTheSelectionAndTheClipboardText) {
  struct Case {
    bool focused;
    const char* clipboard;
    std::uint32_t bits;
  } cases[] = {
      {false, "plain words", 0},
      {true, "plain words", VEDIT_CUT | VEDIT_COPY | VEDIT_CLEAR},
      {false, "([query active=\"on\"] (URL \"qnp://h/x.crd\"))", VEDIT_PASTE},
      {true, "(OR ([query active=\"on\"] (URL \"qnp://h/x.crd\")) ([query active=\"on\"] (URL \"qnp://h/y.crd\")))",
       VEDIT_CUT | VEDIT_COPY | VEDIT_CLEAR | VEDIT_PASTE},
      // The outer one-element list is removed.
      {false, "(([query active=\"on\"] (URL \"qnp://h/x.crd\")))", VEDIT_PASTE},
  };
  ASSERT_TRUE(run([&] {
    VqzQueryIndicate* list = make_list();
    insert(list, {url_thread("qnp://h/a.crd")});
    for (const Case& c : cases) {
      // Focus is set in both directions on each pass, because the same row serves all cases and
      // would otherwise keep the selection of the case before.
      row_at(list, 0)->focused = c.focused;
      put_text(c.clipboard);
      // The status call recomputes the bits from the current selection and clipboard. It has to
      // run before editable_flags() is read, or the bits of the previous case would be seen.
      qind_focus_command_status(list->work()->focus, list, nullptr);
      EXPECT_EQ(list->work()->focus->editable_flags(), c.bits) << c.clipboard;
    }
  }));
}

TEST(QueryClipboard, TwoAvailabilityChecksConvertOnceAndPasteTakesTheVariationOut) {
  ASSERT_TRUE(run([] {
    VqzQueryIndicate* list = make_list();
    put_text("([query title=\"T\"] (URL \"qnp://h/x.crd\"))");
    ASSERT_TRUE(VdataQThread::clipboard_available(true));
    Vdata* first = cached_threads();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(VdataQThread::clipboard_available(true));
    // The same address after a second check shows that the text was not converted again.
    EXPECT_EQ(cached_threads(), first);
    // Paste takes the cached threads out (the caller owns them).
    VdataQThread* taken = VdataQThread::new_from_clipboard();
    EXPECT_EQ(taken, first);
    EXPECT_EQ(cached_threads(), nullptr);
    delete taken;
    // The next check converts the text again.
    ASSERT_TRUE(VdataQThread::clipboard_available(true));
    // This is compared with null and not with the first address, since the allocator may hand out
    // the freed address again.
    EXPECT_NE(cached_threads(), nullptr);
    command(list, 216);
    // This list has no frame, so it numbers the pasted thread itself and starts at 1.
    EXPECT_EQ(ids(list), (Ids{1}));
    // A new text replaces the cached threads.
    put_text("(a b c)");
    EXPECT_FALSE(VdataQThread::clipboard_available(true));
    EXPECT_EQ(cached_threads(), nullptr);
  }));
}

// Reserves the full size up front, since the largest text built here repeats its part 100000
// times.
std::string repeated(const std::string& part, int times) {
  std::string out;
  out.reserve(part.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(QueryClipboard, TextOfOtherProgramsIsOnlyReadAndLeavesPasteUnavailable) {
  // The cases cover lists that are not queries, a bare number, a URL that is not a string,
  // 10485760 plain characters, 100000 queries in one OR, 200000 nested lists, and a query whose
  // outer list is never closed.
  const std::string hostile[] = {
      "(a b c)",
      "12",
      "([query active=\"on\"] (URL 5))",
      // Would run a program if it were evaluated.
      "(shell \"touch /tmp/qind-never\")",
      std::string(10 << 20, 'x'),
      "(OR " + repeated("([query active=\"on\"] (URL \"qnp://h/x.crd\")) ", 100000) + ")",
      repeated("(", 200000) + repeated(")", 200000),
      "([query active=\"on\"] (URL \"qnp://h/x.crd\")",
  };
  ASSERT_TRUE(run([&] {
    VqzQueryIndicate* list = make_list();
    for (const std::string& text : hostile) {
      put_text(text);
      EXPECT_FALSE(VdataQThread::clipboard_available(true)) << text.substr(0, 60);
      // Paste is sent although the check has just said no, so the command itself must also refuse
      // the text and add no row.
      command(list, 216);
      EXPECT_EQ(ids(list), Ids{}) << text.substr(0, 60);
    }
  }));
}

TEST(QueryClipboard, AnIdOfAnotherFramesThreadIsPastedAsANewThread) {
  ASSERT_TRUE(run([] {
    Bound b = bound_list();
    b.frame->add(url_thread("qnp://h/mine.crd"));  // 100
    put_text("([query id=\"100\" title=\"other\"] (URL \"qnp://h/other.crd\"))");
    // The pasted id 100 equals that of a row already in the list. If it were kept, the paste would
    // become an update that overwrites mine.crd. Instead the thread goes out with id 0 and comes
    // back as 101.
    command(b.list, 216);
    EXPECT_EQ(b.frame->count("set"), 0);
    EXPECT_EQ(b.frame->count("insert 0"), 1);
    EXPECT_EQ(ids(b.list), (Ids{101, 100}));
    EXPECT_EQ(texts(row_at(b.list, 1))[2], "qnp://h/mine.crd");
  }));
}

TEST(QueryClipboard, DataCopiesDropIdsAndTheValueKeepsThem) {
  ASSERT_TRUE(run([] {
    query_thread t = url_thread("qnp://h/a.crd", "A", 12);
    t.mask = kQueryActive;
    // Starts at 1 so that the 0 checked below must have been written by the constructor.
    int error = 1;
    VdataQThread data(&t, &error);
    EXPECT_EQ(error, 0);
    // The source thread has id 12 and a mask, and the copy inside the data object has both
    // cleared. A pasted copy therefore cannot address an existing row or be taken for a flag
    // change.
    EXPECT_EQ(data.threads()->id, 0);
    EXPECT_EQ(data.threads()->mask, 0u);
    char* text = data.get_VdataString(&error);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(has(text, "id=\"0\"")) << text;
    // The returned text belongs to the caller and goes back through the d_ allocator, not through
    // delete.
    d_f_ree(text);
    // A null chain gives error -1 but still leaves an object that can be asked for its threads. It
    // answers null with the same error.
    VdataQThread none(static_cast<const query_thread*>(nullptr), &error);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(none.get_VdataQThread(&error), nullptr);
    EXPECT_EQ(error, -1);
  }));
}

}  // namespace
