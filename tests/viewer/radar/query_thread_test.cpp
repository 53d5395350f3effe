// Query threads of a radar: insert, delete, set and replace with their
// condition events, the valid-id list and ids shared by all radars.
#include "tests/viewer/radar/radar_test_support.h"

#include "viewer/radar/query_thread.h"
#include "viewer/radar/radar_matrix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using radar_test::in_task;
using radar_test::LStr;
using radar_test::read;
using radar_test::utf8;

namespace {

// Plain copies of the change's fields, so the checks made after the call do not depend on how long
// the change record lives.
struct event {
  std::int32_t id;
  std::uint32_t flags, mask;
  bool has_url;
};
std::vector<event> g_events;

// arg is the radar itself, as registered in SetUp. Asking it for its threads from inside the event
// exercises a call back into the radar, and the list it returns is the caller's to free.
void record_condition(query_thread* change, void* arg) {
  g_events.push_back({change->id, change->flags, change->mask, change->url.has_value()});
  // radar_lock is free here.
  free_query_thread(rc_get_q_thread(static_cast<radar*>(arg)));
}

// Leaves id and mask at their defaults: an insert fills in the id, and a thread without a mask
// makes a set take the whole content. The caller keeps ownership, so the tests free their threads
// even after inserting them.
query_thread* url_thread(const char* url) {
  auto* t = new query_thread;
  t->flags = kQueryActive;
  t->url = LStr(url).c_str();
  return t;
}

// Gives each test a fresh running radar with the recording listener attached. g_events is shared
// by the whole file, so it has to be emptied before each test.
struct QueryThreads : ::testing::Test {
  radar* r = nullptr;
  void SetUp() override {
    radar_test::start();
    g_events.clear();
    ASSERT_TRUE(in_task([&] {
      r = new_radar(nullptr);
      radar_status(r, kRadarRunning);
      rc_set_condition_event(r, &record_condition, r);
    }));
  }
  void TearDown() override { ASSERT_TRUE(in_task([&] { detach_radar(r); })); }
  int count() {
    int n = 0;
    for (radar_qt* e = r->qt_list; e != nullptr; e = e->next) ++n;
    return n;
  }
};

}  // namespace

// The result counts the threads in the chain, not the new ones: a repeated thread still answers 1
// while the list and the events stay as they were.
TEST_F(QueryThreads, InsertMakesThreadsOnceAndRaisesOneEventEach) {
  ASSERT_TRUE(in_task([&] {
    query_thread* chain = url_thread("qnp://h/a.crd");
    chain->next = url_thread("qnp://h/b.crd");
    EXPECT_EQ(rc_insert_q_thread(r, chain), 2);
    // The insert writes the assigned ids back into the caller's chain.
    EXPECT_NE(chain->id, 0);
    EXPECT_NE(chain->next->id, chain->id);
    EXPECT_EQ(count(), 2);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_TRUE(g_events[0].has_url);
    EXPECT_EQ(r->flags & kRadarReloadQuery, kRadarReloadQuery);
    EXPECT_EQ(r->hold, 1);
    // The same content again: nothing new, no event, the existing id.
    r->flags = 0;
    r->hold = 0;
    // A separate object with equal content, so the match cannot come from the pointer.
    query_thread* again = url_thread("qnp://h/a.crd");
    EXPECT_EQ(rc_insert_q_thread(r, again), 1);
    EXPECT_EQ(again->id, chain->id);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(g_events.size(), 2u);
    // An empty chain does nothing at all.
    r->flags = 0;
    r->hold = 0;
    EXPECT_EQ(rc_insert_q_thread(r, nullptr), 0);
    EXPECT_EQ(r->flags, 0);
    EXPECT_EQ(r->hold, 0);
    free_query_thread(again);
    free_query_thread(chain);
  }));
}

TEST_F(QueryThreads, InactiveThreadsAreLeftOutOfTheValidIds) {
  ASSERT_TRUE(in_task([&] {
    query_thread* off = sexp_to_q_thread(read("([query active=\"off\"] (URL \"qnp://h/off.crd\"))"));
    ASSERT_NE(off, nullptr);
    rc_insert_q_thread(r, off);
    // With no active thread the answer is null, not an array holding just the terminator.
    EXPECT_EQ(get_valid_qt_id_list(r), nullptr);
    query_thread* on = url_thread("qnp://h/on.crd");
    rc_insert_q_thread(r, on);
    std::int32_t* ids = get_valid_qt_id_list(r);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids[0], on->id);
    // The array ends with a 0, which is why no thread may have the id 0.
    EXPECT_EQ(ids[1], 0);
    free_q_thread_array(ids);
    free_query_thread(on);
    free_query_thread(off);
  }));
}

// The request names another URL as well, which must be ignored because its active attribute limits
// the change to that one flag.
TEST_F(QueryThreads, SetWithActiveOffChangesOnlyTheFlag) {
  ASSERT_TRUE(in_task([&] {
    query_thread* t = url_thread("qnp://h/a.crd");
    rc_insert_q_thread(r, t);
    g_events.clear();
    // Set beforehand so that the check below can see it cleared: of the three bits tested there,
    // the other two must be on and this one off.
    r->flags = kRadarCurrentLayer;
    const std::string form =
        "([query id=\"" + std::to_string(t->id) + "\" active=\"off\"] (URL \"qnp://h/other.crd\"))";
    query_thread* request = sexp_to_q_thread(read(form));
    ASSERT_NE(request, nullptr);
    // The result counts the threads really changed, hence 0 when the flag already has the
    // requested value.
    EXPECT_EQ(rc_set_q_thread(r, request), 1);
    radar_qt* entry = _search_q_thread(r, t->id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->thread->flags & kQueryActive, 0u);
    EXPECT_EQ(utf8(entry->thread->url->c_str()), "qnp://h/a.crd");
    // A flag change forces a window-management pass.
    EXPECT_EQ(r->flags & (kRadarForcedPass | kRadarCurrentLayer | kRadarReloadQuery), kRadarForcedPass | kRadarReloadQuery);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].id, t->id);
    EXPECT_EQ(g_events[0].mask, kQueryActive);
    EXPECT_EQ(g_events[0].flags, 0u);
    EXPECT_FALSE(g_events[0].has_url);
    // The same request again changes nothing.
    EXPECT_EQ(rc_set_q_thread(r, request), 0);
    // An unknown id is skipped.
    request->id = t->id + 1000;
    EXPECT_EQ(rc_set_q_thread(r, request), 0);
    free_query_thread(request);
    free_query_thread(t);
  }));
}

TEST_F(QueryThreads, SetWithoutMaskTakesTheContentAndEmptiesTheMatrices) {
  ASSERT_TRUE(in_task([&] {
    query_thread* t = url_thread("qnp://h/a.crd");
    rc_insert_q_thread(r, t);
    radar_qt* entry = _search_q_thread(r, t->id);
    // The underscore functions here run with radar_lock held. It is released before
    // rc_set_q_thread, whose event calls back into the radar.
    i_lock_task(radar_lock);
    const float rect[4] = {0, 0, 10, 10};
    // Called for the matrix it leaves in the entry; the returned list is not needed and is freed
    // at once.
    _free_radar_matrix_list(_get_radar_matrix(r, entry, rect, 1, 1.0f));
    // A starting value that differs from the expected 2 x reso, so the later check proves that the
    // set wrote it.
    entry->matrix->loaded = 0;
    i_unlock_task(radar_lock, "test");
    g_events.clear();
    query_thread* change = url_thread("qnp://h/b.crd");
    // The id picks the thread to change, and the entry keeps it while its URL is replaced.
    change->id = t->id;
    EXPECT_EQ(rc_set_q_thread(r, change), 1);
    EXPECT_EQ(utf8(entry->thread->url->c_str()), "qnp://h/b.crd");
    EXPECT_EQ(entry->thread->id, t->id);
    EXPECT_EQ(entry->matrix->loaded, 2 * entry->matrix->reso);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_TRUE(g_events[0].has_url);
    free_query_thread(change);
    free_query_thread(t);
  }));
}

TEST_F(QueryThreads, DeleteAndReplace) {
  ASSERT_TRUE(in_task([&] {
    // On an empty radar a delete of everything answers 0 without an event.
    EXPECT_EQ(rc_delete_q_thread(r, -1), 0);
    EXPECT_TRUE(g_events.empty());
    // An unknown id answers -1, unlike -1 as the argument, which means every thread and answers
    // the number removed.
    EXPECT_EQ(rc_delete_q_thread(r, 5), -1);
    query_thread* chain = url_thread("qnp://h/a.crd");
    chain->next = url_thread("qnp://h/b.crd");
    rc_insert_q_thread(r, chain);
    g_events.clear();
    EXPECT_EQ(rc_delete_q_thread(r, chain->id), 1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].id, chain->id);
    EXPECT_FALSE(g_events[0].has_url);  // a deleted thread reports its id only
    EXPECT_EQ(count(), 1);
    g_events.clear();
    // One thread is left from the delete above, so 1 is removed; the second call finds none and
    // answers 0.
    EXPECT_EQ(rc_replace_q_thread(r, nullptr), 1);  // only deletions
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(rc_replace_q_thread(r, nullptr), 0);
    // The chain is still the caller's and can go in again, this time with one event per thread.
    EXPECT_EQ(rc_replace_q_thread(r, chain), 2);
    EXPECT_EQ(g_events.size(), 2u);
    g_events.clear();
    EXPECT_EQ(rc_delete_q_thread(r, -1), 2);
    // Deleting everything raises a single event with the id -1, however many threads went.
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].id, -1);
    free_query_thread(chain);
  }));
}

TEST_F(QueryThreads, IdsWrapPastTheLargestSkippingIdsInUse) {
  ASSERT_TRUE(in_task([&] {
    // The counter holds the last id given, so the next insert gets one more. It is shared by all
    // radars and set directly here to reach the wrap.
    q_thread_id = 0x7FFFFFFF - 2;
    query_thread* a = url_thread("qnp://h/a.crd");
    rc_insert_q_thread(r, a);
    EXPECT_EQ(a->id, 0x7FFFFFFF - 1);
    q_thread_id = 0;
    // Each thread needs its own URL, since equal content would get the existing id back instead of
    // a new one.
    query_thread* b = url_thread("qnp://h/b.crd");
    rc_insert_q_thread(r, b);
    EXPECT_EQ(b->id, 1);
    query_thread* c = url_thread("qnp://h/c.crd");
    rc_insert_q_thread(r, c);
    EXPECT_EQ(c->id, 2);
    // From the top: 0x7FFFFFFF, then 1 and 2 are in use, so 3.
    q_thread_id = 0x7FFFFFFF - 1;
    query_thread* d = url_thread("qnp://h/d.crd");
    rc_insert_q_thread(r, d);
    EXPECT_EQ(d->id, 0x7FFFFFFF);
    query_thread* e = url_thread("qnp://h/e.crd");
    rc_insert_q_thread(r, e);
    EXPECT_EQ(e->id, 3);
    for (query_thread* t : {a, b, c, d, e}) free_query_thread(t);
  }));
}

TEST(QueryRecords, OrderOfContent) {
  radar_test::start();
  ASSERT_TRUE(in_task([] {
    query_thread a, b;
    EXPECT_EQ(_cmp_q_thread(&a, &b), 0);
    b.title = LStr("t").c_str();
    EXPECT_LT(_cmp_q_thread(&a, &b), 0);  // absent before present
    // Equal titles again, so that the end time alone decides the next comparison.
    a.title = LStr("t").c_str();
    w3c_dtf_to_qz_time(&b.end, "2000");
    EXPECT_LT(_cmp_q_thread(&a, &b), 0);  // unset before set
    EXPECT_GT(_cmp_q_thread(&b, &a), 0);
    a.id = 3;
    a.flags = 1;
    a.end = b.end;
    EXPECT_EQ(_cmp_q_thread(&a, &b), 0);  // id and flags take no part
    // The array may move as it grows, so the result replaces the old pointer. Adding 4, 9 and 4
    // again gives 4, 9, 0: the duplicate is dropped.
    std::int32_t* ids = insert_q_thread_id(nullptr, 4);
    ids = insert_q_thread_id(ids, 9);
    ids = insert_q_thread_id(ids, 4);
    EXPECT_EQ(ids[0], 4);
    EXPECT_EQ(ids[1], 9);
    EXPECT_EQ(ids[2], 0);
    free_q_thread_array(ids);
  }));
}
