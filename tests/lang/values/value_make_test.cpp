// Constructors: the type, type name, block size and fields of every kind
// of value, and the header each constructor leaves.
#include "lang/values/env.h"
#include "lang/heap/gc.h"
#include "lang/heap/heap.h"
#include "lang/values/value.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using lang_test::in_task;
using lang_test::LStr;
using lang_test::text_of;

// Only its address matters: the function values made here store it and are never applied.
qn_sexp* never_called(qnisp_env*, qn_sexp*, qnisp_env*, qn_sym_field*, std::intptr_t) { return nullptr; }
// The pointer value's target is a static int outside the collected heap, so there is nothing to
// mark.
void no_mark(void*) {}

// The value is made through a function, so that allocation happens inside the task and its GcScope
// and not while the table is being built.
struct constructor_case {
  const char* what;
  std::function<qn_sexp*()> make;
  int type;
  const char* type_name;
  int block_size;
  std::function<void(qn_sexp*)> check;
};

TEST(ValueConstructors, TypeNameSizeAndFieldsOfEveryType) {
  // Static storage lets the lambdas below use these without a capture and keeps the addresses
  // valid for the comparisons.
  static const unsigned char bytes[3] = {1, 2, 250};
  static int target = 7;
  std::vector<constructor_case> cases = {
      {"get_integer", [] { return get_integer(-5000000000LL, LStr("cm")); }, SEXP_INTEGER, "integer", 32,
       [](qn_sexp* v) {
         // The number needs more than 32 bits, so narrowing it to int anywhere on the way would
         // fail here.
         EXPECT_EQ(as_integer(v)->value, -5000000000LL);
         EXPECT_EQ(text_of(as_integer(v)->unit), "cm");
       }},
      {"n_get_integer", [] { return n_get_integer(-7, "m^2"); }, SEXP_INTEGER, "integer", 32,
       [](qn_sexp* v) {
         EXPECT_EQ(as_integer(v)->value, -7);
         EXPECT_EQ(text_of(as_integer(v)->unit), "m^2");
       }},
      {"get_integer without unit", [] { return get_integer(3, nullptr); }, SEXP_INTEGER, "integer", 32,
       [](qn_sexp* v) { EXPECT_EQ(as_integer(v)->unit, nullptr); }},
      {"get_floating", [] { return get_floating(2.5, LStr("dot/mm")); }, SEXP_FLOATING, "floating", 32,
       [](qn_sexp* v) {
         EXPECT_EQ(as_floating(v)->value, 2.5);
         EXPECT_EQ(text_of(as_floating(v)->unit), "dot/mm");
       }},
      {"get_string", [] { return get_string(LStr("abc")); }, SEXP_STRING, "string", 24,
       [](qn_sexp* v) { EXPECT_EQ(text_of(as_string(v)->text), "abc"); }},
      {"get_string(null)", [] { return get_string(nullptr); }, SEXP_STRING, "string", 24,
       [](qn_sexp* v) {
         // A null text becomes an empty string, so readers of a string value find a terminator and
         // not a null pointer.
         ASSERT_NE(as_string(v)->text, nullptr);
         EXPECT_EQ(as_string(v)->text[0], 0);
       }},
      {"n_get_string", [] { return n_get_string("xyz"); }, SEXP_STRING, "string", 24,
       [](qn_sexp* v) { EXPECT_EQ(text_of(as_string(v)->text), "xyz"); }},
      {"get_symbol", [] { return get_symbol(LStr("define")); }, SEXP_SYMBOL, "symbol", 32,
       [](qn_sexp* v) {
         EXPECT_EQ(text_of(as_symbol(v)->name), "define");
         EXPECT_EQ(as_symbol(v)->fields, nullptr);
       }},
      {"n_get_symbol", [] { return n_get_symbol("row"); }, SEXP_SYMBOL, "symbol", 32,
       [](qn_sexp* v) { EXPECT_EQ(text_of(as_symbol(v)->name), "row"); }},
      {"get_func_prim", [] { return get_func_prim(&never_called, 1, Env0, 2, 255); }, SEXP_FUNCTION,
       "function", 64,
       [](qn_sexp* v) {
         qn_function* f = as_function(v);
         EXPECT_EQ(f->kind, kFuncPrimitive);
         EXPECT_EQ(f->eval_args, 1);
         EXPECT_EQ(f->min_length, 2);
         EXPECT_EQ(f->max_length, -1);  // 255: no limit
         EXPECT_EQ(f->bound, Env0);
         // The plain constructor leaves user_data at 0; get_func_prim_sp, tested next, is the one
         // that sets it.
         EXPECT_EQ(f->user_data, 0);
         EXPECT_EQ(f->native, &never_called);
       }},
      {"get_func_prim_sp", [] { return get_func_prim_sp(&never_called, 0, nullptr, 0x1234, 1, 3); },
       SEXP_FUNCTION, "function", 64,
       [](qn_sexp* v) {
         EXPECT_EQ(as_function(v)->eval_args, 0);
         // user_data sits between the environment and the length limits in the argument list, so a
         // swapped argument would show here.
         EXPECT_EQ(as_function(v)->user_data, 0x1234);
         EXPECT_EQ(as_function(v)->max_length, 3);
       }},
      {"get_ptr", [] { return get_ptr(&target, &no_mark); }, SEXP_POINTER, "pointer", 32,
       [](qn_sexp* v) {
         EXPECT_EQ(as_pointer(v)->target, &target);
         EXPECT_EQ(as_pointer(v)->mark, &no_mark);
       }},
      {"get_raw", [] { return get_raw(bytes, 3); }, SEXP_RAW, "raw", 32,
       [](qn_sexp* v) {
         ASSERT_EQ(as_raw(v)->length, 3);
         EXPECT_NE(as_raw(v)->data, bytes);  // copied
         EXPECT_EQ(std::memcmp(as_raw(v)->data, bytes, 3), 0);
         // The data block's header records exactly the 3 bytes asked for, with no terminator and
         // no rounding.
         EXPECT_EQ(mem_header_of(as_raw(v)->data)->size, 3);
       }},
      {"get_env", [] { return get_env(Env1); }, SEXP_ENV, "environment", 24,
       [](qn_sexp* v) { EXPECT_EQ(as_env_value(v)->env, Env1); }},
      {"cons", [] { return cons(nullptr, nullptr); }, SEXP_PAIR, "list", 32,
       [](qn_sexp* v) {
         EXPECT_EQ(as_pair(v)->car, nullptr);
         EXPECT_EQ(as_pair(v)->cdr, nullptr);
       }},
      {"get_error", [] { return get_error(nullptr, 12, kErrTypeMismatch, LStr("car"), nullptr); }, SEXP_ERROR,
       "error", 64,
       [](qn_sexp* v) {
         EXPECT_EQ(as_error(v)->code, kErrTypeMismatch);
         // The 12 is the error's own line field; the line in the common header stays 0, as the
         // loop below checks for every case.
         EXPECT_EQ(as_error(v)->error_line, 12);
       }},
  };
  ASSERT_TRUE(in_task([&] {
    GcScope scope("constructors");
    for (const constructor_case& c : cases) {
      SCOPED_TRACE(c.what);
      qn_sexp* v = c.make();
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(get_type(v), c.type);
      // The table is indexed by the type number, so its order must follow the SEXP constants; a
      // pair is called "list" there.
      EXPECT_STREQ(type_table[get_type(v)], c.type_name);
      EXPECT_EQ(get_sexp_size(c.type), c.block_size);
      // The size table and the block really allocated must agree, since over_write_sexp depends on
      // a value fitting its target.
      EXPECT_EQ(mem_header_of(v)->size, c.block_size);
      // A new value has no position and no flags; the reader, inherit or cons gives it a position
      // later.
      EXPECT_EQ(v->source, nullptr);
      EXPECT_EQ(v->line, 0);
      EXPECT_EQ(v->flags, 0);
      c.check(v);
    }
  }));
}

TEST(ValueConstructors, TextsAreCopiedOntoTheHeap) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("copies");
    LStr name("abc");
    qn_sexp* s = get_symbol(name);
    EXPECT_NE(as_symbol(s)->name, name.get());
    // Three characters and the terminator make four units, and the size is counted in bytes.
    EXPECT_EQ(mem_header_of(as_symbol(s)->name)->size, 4 * static_cast<int>(sizeof(l_char)));
  }));
}

TEST(ValueTypes, NullAndTypeWordZeroReadAsNull) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("null");
    EXPECT_EQ(get_type(nullptr), SEXP_NULL);
    // A real block can also read as null, so code must ask get_type and not merely compare the
    // pointer with nullptr.
    qn_sexp* v = alloc_sexp(SEXP_NULL);
    EXPECT_EQ(get_type(v), SEXP_NULL);
    EXPECT_EQ(get_sexp_size(SEXP_NULL), 16);
    EXPECT_STREQ(type_table[SEXP_NULL], "null");
  }));
}

TEST(ValueTypes, UnknownTypeSizeStopsTheProgram) {
  // The call runs in a child process, so stopping the program does not end the test run. The
  // pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(get_sexp_size(12), "get_sexp_size\\(1\\) 12");
}

TEST(ValueCons, PositionComesFromTheCarElseTheCdr) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("cons");
    // An address that is only stored and compared, never read through.
    auto* fake_context = reinterpret_cast<qz_file*>(0x1000);
    qn_sexp* a = get_integer(1, nullptr);
    qn_sexp* b = get_integer(2, nullptr);
    b->source = fake_context;
    b->line = 9;
    // At this point a has no source, so the pair falls back to b's position.
    qn_sexp* from_cdr = cons(a, b);
    EXPECT_EQ(from_cdr->source, fake_context);
    EXPECT_EQ(from_cdr->line, 9);
    a->source = fake_context;
    a->line = 4;
    EXPECT_EQ(cons(a, b)->line, 4);
    EXPECT_EQ(cons_inh_2(a, b)->line, 9);
    qn_sexp* c = get_integer(3, nullptr);
    inherit(c, a);
    EXPECT_EQ(c->line, 4);
    // Fake contexts must not reach a collection.
    a->source = b->source = c->source = nullptr;
    from_cdr->source = nullptr;
  }));
}

// ---- Delay values ----

namespace {

// The base must stay the first member: a delay holds a pointer to the base, and produce casts that
// pointer back to the whole record.
struct produce_record {
  delay_func base;
  qn_sexp* result;
};

qn_sexp* produce(qn_sexp* delay) {
  auto* record = reinterpret_cast<produce_record*>(as_delay(delay)->from.record);
  // The result is written into the delay's own block, so pointers already held to the delay see
  // the finished value without being updated.
  over_write_sexp(delay, record->result);
  return delay;
}

// Marking the block covers only the record itself; the result it points to has to be followed
// separately to stay alive.
void mark_record(void* block) {
  mem_mark(block);
  gc_qz_sexp(reinterpret_cast<produce_record*>(block)->result);
}

// Completes kind-3 delays as the reader's realisation does for them.
qn_sexp* realize_kind3(qn_sexp* value) {
  // The type field is read directly because get_type would call this hook again. The loop goes on
  // when a delay produces another delay.
  while (value != nullptr && value->type == SEXP_DELAY && as_delay(value)->kind == kDelayFunction)
    value = as_delay(value)->from.record->produce(value);
  return value;
}

qn_sexp* make_delay(qn_sexp* result) {
  // The record is a heap block of its own with its own mark function, and the delay refers to it
  // by pointer.
  auto* record = static_cast<produce_record*>(mmalloc(sizeof(produce_record), &mark_record));
  record->base = delay_func{&produce, &mark_record, nullptr};
  record->result = result;
  auto* d = static_cast<qn_delay*>(alloc_sexp(SEXP_DELAY));
  d->kind = kDelayFunction;
  d->from.record = &record->base;
  return d;
}

}  // namespace

TEST(ValueDelay, BlockHoldsTheLargestValue) {
  // A delay is overwritten in place by a result of any type, so its block must be as large as the
  // largest, such as the 64 bytes of an error or a function.
  for (int type = 0; type < kSexpTypeCount; ++type) EXPECT_GE(get_sexp_size(SEXP_DELAY), get_sexp_size(type));
  EXPECT_GE(get_sexp_size(SEXP_DELAY), static_cast<int>(sizeof(qn_delay)));
}

TEST(ValueDelay, GetTypeCompletesADelayIntoAnyType) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("delay");
    // The hook is global to the runtime; it is cleared at the end so that the next test sees
    // delays left incomplete.
    set_realize_hook(&realize_kind3);
    // The results include null and both 64-byte kinds, the smallest and largest contents that the
    // block has to take.
    std::vector<qn_sexp*> results = {
        nullptr,
        get_error(nullptr, 3, kErrNotFound, LStr("remote"), n_get_string("late")),
        get_func_prim_sp(&never_called, 1, Env0, 0, 2, 2),
        cons(n_get_symbol("a"), nullptr),
        get_floating(1.5, LStr("m")),
        get_raw("xy", 2),
    };
    for (qn_sexp* result : results) {
      qn_sexp* d = make_delay(result);
      // raw_type only looks, so the delay is still pending here; the get_type call below is what
      // completes it.
      EXPECT_EQ(raw_type(d), SEXP_DELAY);
      int want = raw_type(result);
      EXPECT_EQ(get_type(d), want);
      EXPECT_EQ(raw_type(d), want);  // completed in place
      if (want == SEXP_FUNCTION) {
        // The function was made with user_data 0, so nothing of the delay's earlier contents may
        // show through.
        EXPECT_EQ(as_function(d)->user_data, 0);
      }
      if (want == SEXP_ERROR) {
        EXPECT_EQ(text_of(as_error(d)->function_name), "remote");
      }
    }
    set_realize_hook(nullptr);
  }));
}

TEST(ValueDelay, WithoutARealiserTheDelayShowsAsDelay) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("delay");
    // No hook is set, so get_type has nothing to complete the delay with and reports the delay's
    // own type.
    qn_sexp* d = make_delay(get_integer(1, nullptr));
    EXPECT_EQ(get_type(d), SEXP_DELAY);
  }));
}

TEST(ValueDelay, OverwritingASmallerBlockStopsInsteadOfOverflowing) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("overwrite");
    // A string block has 24 bytes and an error needs 64, so the copy would run 40 bytes past the
    // end.
    qn_sexp* small = get_string(LStr("s"));
    qn_sexp* big = get_error(nullptr, 0, kErrNotFound, nullptr, nullptr);
    EXPECT_DEATH(over_write_sexp(small, big), "over_write_sexp\\(1\\)");
    // The death test ran in a child, so this block is still intact. Null fits any block: the
    // pointer stays valid and its type now reads as null.
    over_write_sexp(small, nullptr);
    EXPECT_EQ(get_type(small), SEXP_NULL);
  }));
}

}  // namespace
