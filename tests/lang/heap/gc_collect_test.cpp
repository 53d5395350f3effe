// Collections: what is reclaimed and what is kept, the marking of every
// value type, deep data, the order of roots and finalisers, and the
// marking sites.
#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/gc_hooks.h"
#include "lang/heap/gc_url.h"
#include "lang/heap/heap.h"
#include "runtime/url/url.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lang_test::in_task;
using lang_test::LStr;

// The collection is finished when this returns, so a test can check its effects on the next line.
void collect() { gc_tick_notin_tick(nullptr, 0); }

// Only the address is looked up and the block is not read, so a pointer to a freed block may be
// passed. Ask before allocating again, since a new block could take the same address.
bool on_heap(const void* block) { return heap_holds(block); }

TEST(Collector, ReclaimsWhatNoRootReaches) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* bound = list(n_get_string("bound"), get_floating(1.5, LStr("cm")), nullptr);
    set_env(Env1, LStr("collector-test-kept"), bound);
    // Only a C++ local refers to this list, and the collector does not count locals as roots.
    qn_sexp* lost = list(n_get_string("lost"), nullptr);
    std::int64_t before = malloc_count;
    collect();
    EXPECT_TRUE(on_heap(bound));
    // The unit text is a block of its own, reached through the floating value, so it shows that
    // marking goes on past the list's cells.
    EXPECT_TRUE(on_heap(as_floating(get_el(bound, 1))->unit));
    EXPECT_FALSE(on_heap(lost));
    EXPECT_LT(malloc_count, before);
    EXPECT_EQ(free_count, gc_last_cycle.last_freed);
    // The binding was the only thing keeping the list, so the next collection has to free it.
    del_env(Env1, LStr("collector-test-kept"));
    collect();
    EXPECT_FALSE(on_heap(bound));
  }));
}

int g_pointer_marks = 0;
// The call to gc_text is what keeps the block; counting alone would leave it unmarked and it would
// be freed.
void mark_target(void* target) {
  ++g_pointer_marks;
  gc_text(target);
}

TEST(Collector, MarksWhatEachTypeRefersTo) {
  ASSERT_TRUE(in_task([] {
    // A frame pushed with a null root holds what is allocated until its gc_pop, so values that are
    // not linked to anything yet survive a collection during the set-up.
    gc_push(nullptr, nullptr, "types");
    qn_sexp* detail = n_get_string("detail");
    qn_sexp* error = get_error(nullptr, 1, kErrNotFound, LStr("f"), detail);
    qn_sexp* symbol = n_get_symbol("sym");
    set_attribute(symbol, LStr("name"), LStr("value"));
    void* target = mmalloc(16, &gc_text);
    qn_sexp* pointer = get_ptr(target, &mark_target);
    qn_sexp* raw = get_raw("abc", 3);
    qnisp_env* bound = new_env(nullptr);
    qnisp_env* user = new_env(nullptr);
    // The user environment is handed over as an integer, yet the collector must still treat it as
    // a reference; the check on `user` below covers this.
    qn_sexp* func = get_func_prim_sp(nullptr, 1, bound, reinterpret_cast<std::intptr_t>(user), 1, 1);
    as_function(func)->parameters = list(n_get_symbol("x"), nullptr);
    qnisp_env* left = new_env(nullptr);
    qnisp_env* right = new_env(Env0);
    set_env(left, LStr("in-left"), n_get_string("left value"));
    set_default_env(right, n_get_symbol("default"));
    qn_sexp* pair_env = get_env(new_env_pair(left, right));
    qn_sexp* all = list(error, symbol, pointer, raw, func, pair_env, nullptr);
    gc_pop(nullptr, nullptr);
    gc_push(all, &gc_qz_sexp, "holder");  // only the list is rooted now

    g_pointer_marks = 0;
    collect();
    EXPECT_TRUE(on_heap(as_string(detail)->text));
    EXPECT_TRUE(on_heap(as_error(error)->function_name));
    EXPECT_TRUE(on_heap(as_symbol(symbol)->fields->value));
    // The count is reset just before the collection, so 1 means that the value's own marker ran
    // exactly once in that cycle.
    EXPECT_EQ(g_pointer_marks, 1);
    EXPECT_TRUE(on_heap(target));
    EXPECT_TRUE(on_heap(as_raw(raw)->data));
    EXPECT_TRUE(on_heap(bound));
    EXPECT_TRUE(on_heap(user));
    EXPECT_TRUE(on_heap(as_function(func)->parameters));
    EXPECT_TRUE(on_heap(left));
    EXPECT_TRUE(on_heap(right));
    EXPECT_TRUE(on_heap(as_table(right)->default_entry->value));
    EXPECT_TRUE(on_heap(get_env_symbol(left, LStr("in-left"))));
    // With the holder gone nothing reaches the list. The pointer's target and one environment of
    // the pair stand for the rest.
    gc_pop(nullptr, nullptr);
    collect();
    EXPECT_FALSE(on_heap(target));
    EXPECT_FALSE(on_heap(left));
  }));
}

TEST(Collector, DeepAndLongDataDoNotDeepenTheStack) {
  ASSERT_TRUE(in_task([] {
    gc_push(nullptr, nullptr, "deep");
    // Deep enough nesting to overflow a task's stack if marking recursed,
    // and as many cells along the cdr axis.
    qn_sexp* nested = n_get_symbol("bottom");
    qn_sexp* longest = nullptr;
    gc_pop(nullptr, nullptr);
    lock_mem();  // building without check points: no collection can run
    // Each new cell takes the previous one as its car, so the symbol ends up under 200000 levels
    // of nesting.
    for (int i = 0; i < 200000; ++i) nested = cons(nested, nullptr);
    // Each integer goes on the front, so the first one made, 0, sits in the last cell. The check
    // on `last` relies on that.
    for (int i = 0; i < 200000; ++i) longest = cons(get_integer(i, nullptr), longest);
    unlock_mem();
    qn_sexp* both = cons(nested, longest);
    gc_push(both, &gc_qz_sexp, "deep");
    collect();  // on this task's fiber stack
    qn_sexp* bottom = nested;
    while (get_type(bottom) == SEXP_PAIR) bottom = as_pair(bottom)->car;
    EXPECT_TRUE(on_heap(bottom));
    EXPECT_TRUE(on_heap(as_symbol(bottom)->name));
    qn_sexp* last = longest;
    while (as_pair(last)->cdr != nullptr) last = as_pair(last)->cdr;
    EXPECT_EQ(as_integer(as_pair(last)->car)->value, 0);
    EXPECT_TRUE(on_heap(as_pair(last)->car));
    gc_pop(nullptr, nullptr);
    collect();
  }));
}

// A stand-in reader context: one collected block the reader's marker
// reaches through value headers and delays.
int g_context_marks = 0;
// The context is marked as a plain block and its fields are not read, which is why the test can
// use 32 raw bytes as a qz_file.
void mark_context(qz_file* context) {
  ++g_context_marks;
  gc_text(context);
}

TEST(Collector, ReaderContextsAreMarkedThroughTheReaderHook) {
  ASSERT_TRUE(in_task([] {
    gc_set_reader_marker(&mark_context);
    gc_push(nullptr, nullptr, "contexts");
    auto* context = static_cast<qz_file*>(mmalloc(32, &gc_text));
    auto* context2 = static_cast<qz_file*>(mmalloc(32, &gc_text));
    qn_sexp* read = n_get_string("read");
    // The two contexts are reached by different routes: this one through the source field of a
    // string value, context2 through the delay's from field.
    read->source = context;
    auto* delay = static_cast<qn_delay*>(alloc_sexp(SEXP_DELAY));
    delay->kind = kDelayListRest;
    delay->from.context = context2;
    delay->open_tag = n_get_symbol("tag");
    qn_sexp* both = list(read, delay, nullptr);
    gc_pop(nullptr, nullptr);
    gc_push(both, &gc_qz_sexp, "contexts");
    g_context_marks = 0;
    collect();
    // One call per context is the least that can be right; the bound leaves room for a context
    // that is reached more than once.
    EXPECT_GE(g_context_marks, 2);
    EXPECT_TRUE(on_heap(context));
    EXPECT_TRUE(on_heap(context2));
    EXPECT_TRUE(on_heap(delay->open_tag));
    gc_pop(nullptr, nullptr);
    collect();
    EXPECT_FALSE(on_heap(context));
    // The hook is global, so it is cleared to keep later collections in this binary from calling
    // mark_context.
    gc_set_reader_marker(nullptr);
  }));
}

std::vector<std::string> g_order;
void* g_probe_kept = nullptr;
void* g_probe_lost = nullptr;
bool g_marked_when_finalised = false;
bool g_unmarked_when_finalised = false;

// Joins the hook's name with the value of gc_file at the time of the call, as in "units@gc", so
// one comparison checks both the order and the site in force.
void record(const char* what) {
  g_order.push_back(std::string(what) + "@" + gc_file);
}

TEST(Collector, RootsThenFinalisersInTheirOrder) {
  ASSERT_TRUE(in_task([] {
    gc_set_root(gc_root::interpreters, [] { record("interpreters"); });
    gc_set_root(gc_root::units, [] { record("units"); });
    gc_set_root(gc_root::viewer, [] { record("viewer"); });
    gc_set_root(gc_root::htmldb, [] { record("htmldb"); });
    gc_set_root(gc_root::vobj_utils, [] { record("vobj_utils"); });
    gc_set_finaliser(gc_finaliser::reader_contexts, [] {
      record("sp_reader");
      // The mark bits are read inside the first finaliser. At that point marking is complete but
      // the unmarked block has not been freed, so both probes can still be examined.
      g_marked_when_finalised = mem_is_marked(g_probe_kept);
      g_unmarked_when_finalised = !mem_is_marked(g_probe_lost);
    });
    gc_set_finaliser(gc_finaliser::interpreters, [] { record("sp_interpreters"); });
    gc_set_finaliser(gc_finaliser::loads, [] { record("sp_loads"); });
    gc_push(nullptr, nullptr, "probe");
    g_probe_kept = mmalloc(8, &gc_text);
    gc_pop(nullptr, nullptr);
    // Allocated after the frame was popped and never rooted, unlike the probe above, which is
    // pushed as a root on the next line.
    g_probe_lost = mmalloc(8, &gc_text);
    gc_push(g_probe_kept, &gc_text, "probe");
    // Cleared right before the collection, so calls recorded by a collection during the set-up
    // cannot disturb the expected order.
    g_order.clear();
    collect();
    const std::vector<std::string> expected = {
        "interpreters@gc", "units@gc",           "viewer@gc",        "htmldb@gc",
        "vobj_utils@gc",   "sp_reader@gc_task", "sp_interpreters@gc_task", "sp_loads@gc_task",
    };
    EXPECT_EQ(g_order, expected);
    EXPECT_TRUE(g_marked_when_finalised);
    EXPECT_TRUE(g_unmarked_when_finalised);
    // The hooks outlive this test and write to its globals, so each one is taken out again.
    for (gc_root r : {gc_root::interpreters, gc_root::units, gc_root::viewer, gc_root::htmldb,
                      gc_root::vobj_utils})
      gc_set_root(r, nullptr);
    for (gc_finaliser f : {gc_finaliser::reader_contexts, gc_finaliser::interpreters, gc_finaliser::loads})
      gc_set_finaliser(f, nullptr);
    gc_pop(nullptr, nullptr);
  }));
}

TEST(Collector, SurvivorsTellWhichRootKeptThem) {
  ASSERT_TRUE(in_task([] {
    qn_sexp* bound = n_get_string("site");
    set_env(Env0, LStr("collector-site-test"), bound);
    char label[32] = "dynamic label";
    gc_push(nullptr, nullptr, label);
    qn_sexp* rooted = n_get_string("rooted");
    label[0] = 'X';  // the site must not depend on the caller's buffer
    collect();
    // The header of a survivor names the root that reached it: "gc" for a value bound in Env0, the
    // frame's label for one held by gc_push. Had the frame kept the caller's pointer, the second
    // check would read "Xynamic label".
    EXPECT_STREQ(mem_header_of(bound)->file, "gc");
    EXPECT_STREQ(mem_header_of(rooted)->file, "dynamic label");
    gc_pop(nullptr, nullptr);
    del_env(Env0, LStr("collector-site-test"));
  }));
}

TEST(Collector, ByHandCollectionReportsItsLabel) {
  ASSERT_TRUE(in_task([] {
    testing::internal::CaptureStderr();
    // The label and the number are printed as "close::12", once before the collection and once
    // with END after it.
    gc_tick_notin_tick("close", 12);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "TICK close::12\nTICK close::12 END\n");
  }));
}

TEST(Collector, ABindingStillRootedKeepsTheOlderBindingsOfItsTable) {
  // A binding just made is a root of its task until its check point
  // closes, and a root marks that element alone. Marked before its table,
  // it must not stop the table's walk through the older bindings behind it.
  ASSERT_TRUE(in_task([] {
    gc_push(nullptr, nullptr, "table");
    // The inner frame holds the older bindings only while they are made. Once it is popped they
    // depend on the table alone, while the newest binding, made later in the outer frame, is still
    // a root itself.
    gc_push(nullptr, nullptr, "older bindings");
    qnisp_env* table = new_env(nullptr);
    std::vector<qn_sexp*> older;
    // Goes two past kEnvInlineBindings, so the table holds more bindings than that constant.
    for (int i = 0; i < kEnvInlineBindings + 2; ++i) {
      older.push_back(n_get_string("older"));
      set_env(table, LStr(("older-" + std::to_string(i)).c_str()), older.back());
    }
    gc_pop(nullptr, nullptr);
    // Makes the table the root of the outer frame, which had none until now; it has to happen
    // before the collection, as nothing else keeps the table.
    gc_set(table, &gc_qzlisp_env);
    set_env(table, LStr("newest"), n_get_string("newest"));
    collect();
    for (std::size_t i = 0; i < older.size(); ++i) {
      EXPECT_TRUE(on_heap(older[i])) << i;
      // Looking the name up again shows that the binding itself is still linked into the table,
      // not just that its value survived.
      EXPECT_EQ(get_env_symbol(table, LStr(("older-" + std::to_string(i)).c_str())), older[i]) << i;
    }
    gc_pop(nullptr, nullptr);
  }));
}

// Adapts gcv_url, which takes a url_t, to the void pointer marker that get_ptr expects.
void mark_url(void* url) { gcv_url(static_cast<url_t*>(url)); }

TEST(Collector, UrlRecordTextsAreMarked) {
  ASSERT_TRUE(in_task([] {
    // The record lies outside the collected heap and only its texts are heap blocks, so they live
    // or die by what mark_url reaches.
    static url_t url{};
    gc_push(nullptr, nullptr, "url");
    url.scheme = heap_copy_lstr(LStr("qnp"));
    url.host = heap_copy_lstr(LStr("host"));
    url.file = heap_copy_lstr(LStr("f.qn"));
    url.extra2 = heap_copy_lstr(LStr("x"));
    gc_pop(nullptr, nullptr);
    qn_sexp* holder = get_ptr(&url, &mark_url);
    gc_push(holder, &gc_qz_sexp, "url holder");
    collect();
    for (l_string text : {url.scheme, url.host, url.file, url.extra2}) EXPECT_TRUE(on_heap(text));
    gc_pop(nullptr, nullptr);
    collect();
    EXPECT_FALSE(on_heap(url.scheme));
    // The texts are gone but the static record still holds their addresses, so it is reset.
    url = url_t{};
  }));
}

}  // namespace
