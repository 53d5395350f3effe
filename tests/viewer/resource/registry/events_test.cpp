// Events of the registry and the resource builtins, waking a waiter on a
// new entry, visible resolutions, and the collector keeping what entries
// and the meta cache hold.
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "tests/runtime/scheduler/spawn.h"
#include "tests/viewer/resource/registry/registry_fixture.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/vector/pdb_lock.h"
#include "runtime/scheduler/sleep_wake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks what the registry does to the world around it: the events it raises, the tasks it wakes,
// the forms it keeps alive and the locks it takes for a collection. Events are caught by a native
// named qv-event placed in the environments the registry sends to, which appends to g_events.
// Timing cases spawn tasks and poll flags with a bounded number of sleeps, so a lost wake-up fails
// a check instead of hanging. Tables changed for a test are put back at its end, because they are
// shared by the tests that follow.
class ResourceEventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registry_test::start(); }
};

// Global because a native function has no captures. It is cleared before each step so that a
// comparison sees the events of that step alone.
std::vector<std::string> g_events;

// Records (qv-event ID "EVENT") as "ID EVENT".
qn_sexp* record_event(qnisp_env*, qn_sexp* form, qnisp_env*, qn_sym_field*, std::intptr_t) {
  char id[32];
  // Written in the same 0x form as hex() below, so recorded and expected lines compare as plain
  // strings; id 3 becomes "0x3".
  std::snprintf(id, sizeof id, "%#llx", static_cast<long long>(as_integer(item(form, 1))->value));
  std::string text;
  for (const l_char* c = as_string(item(form, 2))->text; *c != 0; ++c) text += static_cast<char>(*c);
  g_events.push_back(std::string(id) + " " + text);
  return nullptr;
}

std::string hex(std::int32_t rid) {
  char id[32];
  std::snprintf(id, sizeof id, "%#x", static_cast<unsigned>(rid));
  return id;
}

TEST_F(ResourceEventsTest, CreationRaisesStatusEventsInTheTypeEnvAndInsertCoordOnId3) {
  ASSERT_TRUE(eval_test::in_task([] {
    // The type environment hangs under Env0, while the one for id 3 has no parent and can answer
    // nothing but qv-event.
    qnisp_env* vector_env = new_env(Env0);
    qnisp_env* hide_env = new_env(nullptr);
    register_native(vector_env, "qv-event", &record_event, 1, nullptr, 3, 3);
    register_native(hide_env, "qv-event", &record_event, 1, nullptr, 3, 3);
    // Kept so that the vector type's environment can be put back at the end; otherwise later tests
    // would go on recording into g_events.
    qnisp_env* saved = qv_resource_env[kResourceVector];
    set_qv_resource(kResourceVector, vector_env);
    set_qv_sp_resource(3, hide_env);
    g_events.clear();
    eval_test::run("(qv-new-resource 3 \"qnp://h:2/ev.pdb\" \"qnp://h:2/ev.qn\" (quote (meta (mr ((0 0) (1 1))))))");
    registry_test::Url url("qnp://h:2/ev.pdb");
    resource_entry* vector = search_resource_by_entry(url);
    ASSERT_NE(vector, nullptr);
    // The accepted meta resets the incremental status first, then the
    // initial one; events go to the type env of the rid's type.
    EXPECT_EQ(g_events, (std::vector<std::string>{hex(vector->rid) + " incremental-status",
                                                  hex(vector->rid) + " initial-status"}));
    g_events.clear();
    // A coordinate's events go to Env0 here (no coordinate env is set in
    // this binary unless the coordinate type made one); the new
    // coordinate is announced on id 3.
    eval_test::run("(qv-new-resource 1 \"qnp://h:2/ev.crd\" \"qnp://h:2/ev.crd\" (quote (meta ([file type=\"2d;pitagolas\"]) ([file type=\"e2d\"]) (mr ((0 0) (1 1))) (v (resolution 1 100))))))");
    // Must be an ASSERT: calling back() on an empty vector is undefined. Only the last event is
    // compared, since whether the status events before it are recorded depends on the coordinate
    // environment.
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events.back(), "0x3 insert-coord");
    g_events.clear();
    // A failed meta records its error: "initial-status" once more.
    eval_test::run("(qv-new-resource 3 \"qnp://h:2/ev.pdb\" \"qnp://h:2/ev.qn\" (quote (meta (modify 2))))");
    EXPECT_EQ(g_events, (std::vector<std::string>{hex(vector->rid) + " initial-status"}));
    EXPECT_EQ(vector->initial_status, kStatusError);
    // qv-set-status raises "set-status" unless target="self".
    g_events.clear();
    std::string rid = std::to_string(vector->rid);
    eval_test::run("([qv-resource rid=\"" + rid + "\"] ([qv-set-status indicate=\"auto\"]))");
    // On and auto exclude each other: setting auto must also have cleared on, which a new vector
    // starts with.
    EXPECT_EQ(vector->flags & (kEntryIndicateOn | kEntryIndicateAuto), kEntryIndicateAuto);
    eval_test::run("([qv-resource rid=\"" + rid + "\"] ([qv-set-status indicate=\"off\" target=\"self\"]))");
    EXPECT_EQ(vector->flags & (kEntryIndicateOn | kEntryIndicateAuto), 0u);
    eval_test::run("([qv-resource rid=\"" + rid + "\"] ([qv-set-status indicate=\"on\" target=\"all\"]))");
    // target="all" leaves the entry's own flags alone and only raises the event. So three calls
    // give two events: auto raises one, off with "self" raises none, on with "all" raises one.
    EXPECT_EQ(vector->flags & (kEntryIndicateOn | kEntryIndicateAuto), 0u);
    EXPECT_EQ(g_events, (std::vector<std::string>{hex(vector->rid) + " set-status", hex(vector->rid) + " set-status"}));
    EXPECT_EQ(eval_test::run("([qv-resource rid=\"" + rid + "\"] ([qv-set-status indicate=\"dim\"]))"),
              "%E(L1 \"qv-set-status\" 0x80040503 (\"invalid parameter\" \"indicate\"))");
    set_qv_resource(kResourceVector, saved);
    set_qv_sp_resource(3, nullptr);
  }));
}

TEST_F(ResourceEventsTest, AWaiterOnTheEntryWakesWhenQvNewResourceEndsTheLoad) {
  // The spawned lambdas capture nothing, so what they share with the test has to be static.
  static resource_entry* entry = nullptr;
  static bool woke = false;
  static bool done = false;
  ASSERT_TRUE(eval_test::in_task([] {
    registry_test::Url url("qnp://h:2/wait.pdb");
    // Made before either task starts: the waiter needs the entry's address to sleep on, and the
    // creator must then find this entry and not make another.
    entry = new_resource_entry(kResourceVector, url);
    ASSERT_NE(entry, nullptr);
    keldar_test::spawn("waiter", 3, [] {
      // The loader's wait: sleep on the entry with res_lock released
      // until the initial load has ended.
      i_lock_task(res_lock);
      // The flag is read again after each wake-up, with res_lock held, because being woken does
      // not by itself mean that the load has ended.
      while ((entry->flags & kEntryLoadEnded) == 0) {
        i_sleep_task(entry, res_lock);
        i_lock_task(res_lock);
      }
      i_unlock_task(res_lock, "waiter");
      woke = true;
    });
    keldar_test::spawn("creator", 3, [] {
      // Lets the waiter, spawned first, fall asleep before the load ends. Without the delay it
      // could find the flag already set and the wake-up would go untested.
      sleep_sec(1);
      eval_test::run("(qv-new-resource 3 \"qnp://h:2/wait.pdb\" \"qnp://h:2/wait.qn\""
                     " (quote (meta (mr ((0 0) (1 1))))))");
      done = true;
    });
    // Ends as soon as both tasks are through, or after ten rounds if the wake-up is lost, and the
    // checks below then fail.
    for (int i = 0; i < 10 && !(woke && done); ++i) sleep_sec(1);
  }));
  EXPECT_TRUE(done);
  EXPECT_TRUE(woke);
}

TEST_F(ResourceEventsTest, VisibleResolution) {
  struct Row {
    const char* v;
    const char* expected;  // the printed error, or "low high"
  };
  // A single number fills visible_low and leaves visible_high at 0; two numbers fill low and then
  // high. The other rows are refused.
  const Row rows[] = {
      {"(v (resolution 10))", "10 0"},
      {"(v (resolution 2 0.5))", "2 0.5"},
      {"(v (resolution \"fine\"))",
       "%E(L1 \"qv-new-resource\" 0x80040503 (\"invalid parameter in the meta info\" \"resolution data-type error\""
       " \"argument\" 4))"},
      {"(v (other 1))", "%E(L1 \"qv-new-resource\" 0x80040503 (\"invalid v element data\" (v (other 1))))"},
  };
  ASSERT_TRUE(eval_test::in_task([&rows] {
    int serial = 0;
    for (const Row& row : rows) {
      std::string url = "qnp://h:2/res" + std::to_string(++serial) + ".pdb";
      std::string printed = eval_test::run("(qv-new-resource 3 \"" + url + "\" \"" + url + "\" (quote (meta (mr ((0 0) (1 1))) " +
                                           row.v + ")))");
      registry_test::Url u(url);
      resource_entry* entry = search_resource_by_entry(u);
      // Holds for the refused rows too: the entry exists even when its meta was turned down, and
      // it then carries kStatusError.
      ASSERT_NE(entry, nullptr);
      if (printed.rfind("%E", 0) == 0) {
        EXPECT_EQ(printed, row.expected) << row.v;
        EXPECT_EQ(entry->initial_status, kStatusError) << row.v;
        continue;
      }
      char both[64];
      // %g drops trailing zeros, so 10 and 0.5 print just as the table writes them.
      std::snprintf(both, sizeof both, "%g %g", entry->visible_low, entry->visible_high);
      EXPECT_EQ(std::string(both), row.expected) << row.v;
    }
  }));
}

TEST_F(ResourceEventsTest, CollectionKeepsEntryFormsAndMetaCacheForms) {
  ASSERT_TRUE(eval_test::in_task([] {
    registry_test::Url url("qnp://h:2/gc.pdb");
    registry_test::Url cached("qnp://h:2/gc-cached.pdb");
    resource_entry* entry = new_resource_entry(kResourceVector, url);
    {
      // The scope ends before the collection, so from then on only the entry and the meta cache
      // hold these forms.
      GcScope scope("made");
      entry->meta = list(n_get_symbol("meta"), n_get_string("kept meta"));
      entry->pending_data = list(n_get_symbol("data"), n_get_string("kept data"));
      new_meta_cache(cached, list(n_get_symbol("meta"), n_get_string("cached")), 'm');
    }
    // A collection: what only the registry holds survives, what nothing
    // holds goes.
    qn_sexp* lost = list(n_get_string("lost"));
    // The address is kept to ask the heap about the very same object after the collection. For
    // lost, too, only the address is tested; it is not read through once it may be gone.
    qn_sexp* meta = entry->meta;
    gc_tick_notin_tick(nullptr, 0);
    EXPECT_FALSE(heap_holds(lost));
    EXPECT_TRUE(heap_holds(meta));
    // A live address is not enough: the contents are read as well, to show that the cells were not
    // reused for something else.
    ASSERT_EQ(get_type(entry->meta), SEXP_PAIR);
    EXPECT_EQ(l_strcmp(as_string(car(cdr(entry->meta)))->text, eval_test::LStr("kept meta")), 0);
    EXPECT_EQ(l_strcmp(as_string(car(cdr(entry->pending_data)))->text, eval_test::LStr("kept data")), 0);
    qn_sexp* form = get_meta_cache_str(eval_test::LStr("qnp://h:2/gc-cached.pdb"), "meta");
    ASSERT_EQ(get_type(form), SEXP_PAIR);
    EXPECT_EQ(l_strcmp(as_string(car(cdr(form)))->text, eval_test::LStr("cached")), 0);
  }));
}

}  // namespace

namespace {

TEST_F(ResourceEventsTest, TwoTasksRunningRawBodiesKeepTheirOwnResources) {
  // Task A starts a raw body for resource a and sleeps inside it; task B
  // runs a raw body for resource b meanwhile; A's note, made after B's
  // body, still goes to a.
  static int finished = 0;
  // Being static, the count would carry over if the test were repeated in one process.
  finished = 0;
  ASSERT_TRUE(eval_test::in_task([] {
    registry_test::Url a_url("qnp://h:2/raw-task-a.pdb"), b_url("qnp://h:2/raw-task-b.pdb");
    static std::string a, b;
    a = std::to_string(new_resource_entry(kResourceVector, a_url)->rid);
    b = std::to_string(new_resource_entry(kResourceVector, b_url)->rid);
    // Task A enters its body at once and sleeps two seconds. Task B waits one second and then runs
    // its whole body, so B's note is made while A is still inside its own.
    keldar_test::spawn("raw a", 3, [] {
      eval_test::run("([qv-resource rid=\"" + a + "\" type=\"raw\"] (Sleep 2) ([note data=\"from a\" fill=\"1\"]))");
      ++finished;
    });
    keldar_test::spawn("raw b", 3, [] {
      sleep_sec(1);
      eval_test::run("([qv-resource rid=\"" + b + "\" type=\"raw\"] ([note data=\"from b\" fill=\"2\"]))");
      ++finished;
    });
    for (int i = 0; i < 10 && finished < 2; ++i) sleep_sec(1);
    EXPECT_EQ(finished, 2);
    // Each list must hold exactly one note; a current resource shared between tasks would have put
    // A's late note under b.
    EXPECT_EQ(eval_test::run("([qv-resource rid=\"" + a + "\"] (qv-get-notes))"),
              "(notes (color \"from a\" () \"#1\" \"#40000000\"))");
    EXPECT_EQ(eval_test::run("([qv-resource rid=\"" + b + "\"] (qv-get-notes))"),
              "(notes (color \"from b\" () \"#2\" \"#40000000\"))");
  }));
}

}  // namespace

namespace {

TEST_F(ResourceEventsTest, CollectorHooksHoldEveryVectorsPdbLockForACollection) {
  ASSERT_TRUE(eval_test::in_task([] {
    init_vector();
    registry_test::Url u1("qnp://h:2/gc-hold-1.pdb"), u2("qnp://h:2/gc-hold-2.pdb"), u3("qnp://h:2/gc-hold-3.pdb");
    resource_entry* v1 = new_resource_entry(kResourceVector, u1);
    resource_entry* v2 = new_resource_entry(kResourceVector, u2);
    // The checks from here to gc_qv_resource_unlock have to stay EXPECT: an ASSERT would return
    // early and leave the locks held for later tests.
    gc_qv_resource_onlock();
    for (resource_entry* v : {v1, v2}) {
      EXPECT_EQ(v->vector.collector_hold, 1);
      EXPECT_EQ(v->vector.lock_depth, 1);
    }
    // A vector made since the pass: the clock refuses (res_lock is free
    // again) until another pass holds it too.
    resource_entry* v3 = new_resource_entry(kResourceVector, u3);
    EXPECT_EQ(gc_qv_resource_clock(), -1);
    EXPECT_EQ(res_lock->lock->holder, nullptr);
    // v1 and v2 go through this second pass as well, yet the single unlock below must bring all
    // three back to 0, so a pass must not count a vector twice.
    gc_qv_resource_onlock();
    EXPECT_EQ(v3->vector.collector_hold, 1);
    EXPECT_EQ(gc_qv_resource_clock(), 0);  // res_lock now held for the collection
    EXPECT_EQ(res_lock->lock->holder, LThread::GetCurrentThread());
    gc_qv_resource_unlock();
    EXPECT_EQ(res_lock->lock->holder, nullptr);
    for (resource_entry* v : {v1, v2, v3}) {
      EXPECT_EQ(v->vector.collector_hold, 0);
      EXPECT_EQ(v->vector.lock_depth, 0);
    }
  }));
}

TEST_F(ResourceEventsTest, ACollectionWaitsForAVectorInTheMiddleOfAStoreOperation) {
  ASSERT_TRUE(eval_test::in_task([] {
    init_vector();
    registry_test::Url url("qnp://h:2/gc-wait.pdb");
    resource_entry* vector = new_resource_entry(kResourceVector, url);
    ASSERT_EQ(lock_pdb_lock(vector, 0), 0);  // this task is inside an operation on the store
    static bool collected = false;
    collected = false;
    // Compared as a difference, since earlier tests may already have run collections.
    const std::uint64_t before = gc_last_cycle.collections;
    create_task(
        [](void*) {
          gc_tick_notin_tick(nullptr, 0);
          collected = true;
        },
        nullptr, 3, "collection");
    // Zero-length sleeps hand the processor to the other task. It gets fifty chances to finish and
    // must still be waiting for the vector's lock, with no collection counted.
    for (int i = 0; i < 50; ++i) sleep_sec(0);
    EXPECT_FALSE(collected);
    EXPECT_EQ(gc_last_cycle.collections, before);
    // Releasing the store lock is the one thing that changes between the two loops, so it must be
    // what lets the collection through.
    unlock_pdb_lock(vector);
    for (int i = 0; i < 200 && !collected; ++i) sleep_sec(0);
    EXPECT_TRUE(collected);
    // Exactly one more: the wait must not have been counted as a cycle of its own.
    EXPECT_EQ(gc_last_cycle.collections, before + 1);
    // everything the collection held is free again
    EXPECT_EQ(vector->vector.lock_depth, 0);
    EXPECT_EQ(vector->vector.collector_hold, 0);
    EXPECT_EQ(res_lock->lock->holder, nullptr);
  }));
}

}  // namespace
