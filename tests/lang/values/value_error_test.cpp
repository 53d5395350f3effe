// Error values: the code scheme, the fields and position of each error,
// and the texts taken from a reader context.
#include "lang/heap/gc.h"
#include "lang/values/value.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

namespace {

using lang_test::in_task;
using lang_test::LStr;
using lang_test::text_of;

// Each row writes a code's three parts as literals, so a mistake made alike in packing and
// unpacking still shows.
struct code_case {
  std::uint32_t code;
  std::uint32_t group, category, number;
};

TEST(ErrorCodes, GroupCategoryAndNumber) {
  const code_case cases[] = {
      {kErrCancelled, 1, 0x14, 0x05},      {kErrBreak, 1, 0x16, 0x08},
      {kErrContinue, 1, 0x16, 0x09},       {kErrNotFunction, 3, 0x02, 0x01},
      {kErrFormLength, 3, 0x05, 0x02},     {kErrMalformed, 3, 0x05, 0x03},
      {kErrUnknownFuncKind, 3, 0x06, 0x04}, {kErrUndefinedSymbol, 3, 0x07, 0x05},
      {kErrTypeMismatch, 3, 0x08, 0x06},   {kErrUnitDimension, 3, 0x08, 0x09},
      {kErrSymbolRequired, 3, 0x09, 0x07}, {kErrDivisionByZero, 3, 0x15, 0x08},
      {kErrUnknownUnitEnv, 4, 0x05, 0x01}, {kErrInvalidParameter, 4, 0x05, 0x03},
      {kErrNotFound, 4, 0x07, 0x0E},       {kErrFileOpen, 4, 0x0A, 0x06},
  };
  for (const code_case& c : cases) {
    SCOPED_TRACE(c.code);
    // Packing and each unpacking step are tested separately; the trace above names the code of the
    // failing row.
    EXPECT_EQ(make_error_code(c.group, c.category, c.number), c.code);
    EXPECT_EQ(error_group(c.code), c.group);
    EXPECT_EQ(error_category(c.code), c.category);
    EXPECT_EQ(error_number(c.code), c.number);
  }
}

TEST(ErrorValues, WithoutContextSiteAndFileAreEmpty) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("errors");
    qn_sexp* detail = list(n_get_string("why"), nullptr);
    qn_error* e = as_error(get_error(nullptr, 41, kErrDivisionByZero, LStr("/"), detail));
    EXPECT_EQ(text_of(e->site), "");
    EXPECT_EQ(text_of(e->file), "");
    // Empty is not enough: the site must also be a real string, never a null pointer.
    ASSERT_NE(e->site, nullptr);
    EXPECT_EQ(e->error_line, 41);
    EXPECT_EQ(text_of(e->function_name), "/");
    EXPECT_EQ(e->code, kErrDivisionByZero);
    // Compared by address, so the error must keep the very list it was given.
    EXPECT_EQ(e->detail, detail);
  }));
}

// A stand-in reader context with the two texts errors take from it.
struct fake_context {
  l_char* site;
  l_char* file;
};

// Both accessors cast the context back to fake_context, so they work only while the pointer handed
// to get_error really points to one.
const l_char* site_of(const qz_file* c) { return reinterpret_cast<const fake_context*>(c)->site; }
const l_char* file_of(const qz_file* c) { return reinterpret_cast<const fake_context*>(c)->file; }

TEST(ErrorValues, ContextGivesSharedSiteAndCopiedFileName) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("errors");
    // The accessors must be in place before get_error runs, because the error takes its texts
    // while it is being made.
    set_reader_context_texts({&site_of, &file_of});
    fake_context context{heap_copy_lstr(LStr("here.example")), heap_copy_lstr(LStr("main.qn"))};
    auto* ctx = reinterpret_cast<qz_file*>(&context);
    qn_error* e = as_error(get_error(ctx, 7, kErrUndefinedSymbol, LStr("eval"), nullptr));
    EXPECT_EQ(e->site, context.site);  // shared
    EXPECT_NE(e->file, context.file);  // copied
    EXPECT_EQ(text_of(e->file), "main.qn");
    EXPECT_EQ(e->error_line, 7);
    // The accessors outlive this test unless they are cleared, and a later context would then be
    // read as a fake_context.
    set_reader_context_texts({nullptr, nullptr});
  }));
}

TEST(ErrorValues, CarAndCdrOfNonPairs) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("car");
    struct access_case {
      qn_sexp* (*op)(qn_sexp*);
      const char* name;
      // Matched letter for letter, spelling included; the two operations word the message
      // differently.
      const char* message;
    };
    const access_case ops[] = {{&car, "car", "type missmatch in parameter"},
                               {&cdr, "cdr", "typemismatch in parameter"}};
    // Null is among the wrong values: car and cdr of an empty list give a type error, not null.
    qn_sexp* wrong[] = {nullptr, get_integer(1, nullptr), n_get_string("s")};
    for (const access_case& op : ops) {
      for (qn_sexp* v : wrong) {
        qn_sexp* e = op.op(v);
        ASSERT_EQ(get_type(e), SEXP_ERROR);
        EXPECT_EQ(as_error(e)->code, kErrTypeMismatch);
        EXPECT_EQ(text_of(as_error(e)->function_name), op.name);
        // The detail is a list with the message string as its first element, so this car acts on a
        // real pair.
        qn_sexp* message = car(as_error(e)->detail);
        ASSERT_EQ(get_type(message), SEXP_STRING);
        EXPECT_EQ(text_of(as_string(message)->text), op.message);
      }
      qn_sexp* error = error_at(nullptr, kErrNotFound, "x", nullptr);
      // The code stays kErrNotFound instead of becoming kErrTypeMismatch, so the first cause
      // survives a chain of car and cdr calls.
      EXPECT_EQ(op.op(error), error);  // an error passes unchanged
    }
  }));
}

TEST(ErrorValues, ErrorAtTakesThePositionOfTheValue) {
  ASSERT_TRUE(in_task([] {
    GcScope scope("position");
    qn_sexp* where = get_integer(1, nullptr);
    where->line = 33;
    // No line is passed here, so the 33 can only have come from the value.
    qn_sexp* e = error_msg_at(where, kErrTypeMismatch, "car", "m");
    EXPECT_EQ(as_error(e)->error_line, 33);
  }));
}

}  // namespace
