// The parser: lazy reading, list structure and its errors, the depth
// limit, failures of the stream.
#include "tests/lang/reader/reader_support.h"

#include "host/stream.h"
#include "lang/reader/read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using reader_test::dump;
using reader_test::dump_elements;
using reader_test::in_task;
using reader_test::read_all;

// Feeds texts to the parser and compares dumps of the resulting lists. Most tests hand over a
// whole text through read_all; those that must control when input arrives or fails use a pipe
// instead. The unread part of the data is a delay that is filled in when car, cdr, get_type or
// dump looks into it, so the order of these calls decides how much input is taken.
struct pipe_pair {
  stream* write_end;
  stream* read_end;
};

// The first stream is the one written to, the second the one read from; the tests close both
// themselves.
pipe_pair open_pipe() {
  stream* ends[2] = {nullptr, nullptr};
  EXPECT_EQ(s_open_fpipe(ends), 0);
  return pipe_pair{ends[0], ends[1]};
}

void write_text(stream* s, const char* text) {
  EXPECT_EQ(s_write(s, text, static_cast<std::int32_t>(std::strlen(text))), static_cast<std::int32_t>(std::strlen(text)));
}

TEST(Parser, ReadsOnlyAsFarAsLookedAt) {
  ASSERT_TRUE(in_task([] {
    // The pipe stays open: reading past the first datum would wait for ever.
    pipe_pair p = open_pipe();
    write_text(p.write_end, "(a b) (c d)");
    qn_sexp* data = n_init_parse(p.read_end, "pipe", nullptr);
    ASSERT_EQ(raw_type(data), SEXP_DELAY);
    qn_sexp* first = car(data);
    // Looking at the head turned the delay itself into a pair, so the same pointer now works with
    // as_pair. raw_type shows a delay without reading on.
    EXPECT_EQ(raw_type(as_pair(data)->cdr), SEXP_DELAY);
    EXPECT_EQ(raw_type(first), SEXP_DELAY);
    EXPECT_EQ(dump(first), "(sym:a sym:b)");
    EXPECT_EQ(raw_type(as_pair(data)->cdr), SEXP_DELAY);
    EXPECT_EQ(dump(car(cdr(data))), "(sym:c sym:d)");
    // The end of the input is what completes "e": while the pipe stayed open, more letters could
    // follow and the read would wait.
    write_text(p.write_end, " e");
    s_close(p.write_end);
    EXPECT_EQ(dump_elements(cdr(cdr(data))).at(0), "str:t\"e\"");
    EXPECT_EQ(get_type(cdr(cdr(cdr(data)))), SEXP_NULL);
  }));
}

TEST(Parser, ListsAndTheirErrors) {
  ASSERT_TRUE(in_task([] {
    EXPECT_EQ(get_type(read_all("")), SEXP_NULL);
    // A ")" at the S-expression level with no list open; at the XML level
    // it is a word of text.
    EXPECT_EQ(dump(read_all("(a b) ^)")), "((sym:a sym:b) err:0x80020301:parser:1:(str:\"too many )\"))");
    EXPECT_EQ(dump(read_all("(a b))")), "((sym:a sym:b) str:t\")\")");
    // Each unclosed list gets its error as its tail, not as an element, with the line of its own
    // opening: 2 for the inner list, 1 for the outer.
    EXPECT_EQ(dump(read_all("(a\n(b")),
              "((sym:a (sym:b . err:0x80020402:parser:2:(str:\"no ) for (\")) . "
              "err:0x80020402:parser:1:(str:\"no ) for (\")))");
    // A dot is a plain symbol here, so this is a list of three elements.
    EXPECT_EQ(dump(read_all("(a . b)")), "((sym:a sym:. sym:b))");
    EXPECT_EQ(dump(read_all("^(a ]=)")), "((sym:a err:0x80021005:parser:1:(str:\"token error\") sym:=))");
    EXPECT_EQ(dump(read_all("'(x)")), "(str:t\"'\" (sym:x))");
    EXPECT_EQ(dump(read_all("^''x")), "((sym:quote (sym:quote sym:x)))");
  }));
}

TEST(Parser, NestingBeyondTheLimitBecomesAnError) {
  ASSERT_TRUE(in_task([] {
    const reader_limits saved = get_reader_limits();
    reader_limits limits = saved;
    limits.max_depth = 3;
    set_reader_limits(limits);
    // The fourth level is refused: "(x (y))" and the tag a each become one error inside the third
    // list, their contents are skipped, and q still lands in the second.
    EXPECT_EQ(dump(read_all("((((x (y)) <a>z</a>) q)) after")),
              "((((err:0x80020403:parser:1:(str:\"nesting too deep\" str:\"test.qn\") "
              "err:0x80020403:parser:1:(str:\"nesting too deep\" str:\"test.qn\")) sym:q)) str:t\"after\")");
    EXPECT_EQ(dump(read_all("<a><b><c><d>x</d> y</c></b></a> after")),
              "((sym:a (sym:b (sym:c err:0x80020403:parser:1:(str:\"nesting too deep\" str:\"test.qn\") str:t\"y\"))) "
              "str:t\"after\")");
    // The limits outlive the call that sets them, so they must be put back before the default is
    // tested below.
    set_reader_limits(saved);
    // With the default limit, a text nested a hundred thousand deep reads
    // without deepening the stack and keeps what follows it.
    std::string deep(100000, '(');
    deep += std::string(100000, ')') + " tail";
    qn_sexp* data = read_all(deep);
    ASSERT_EQ(list_length(data), 2);
    qn_sexp* v = car(data);
    int depth = 0;
    while (get_type(v) == SEXP_PAIR) {
      v = car(v);
      ++depth;
    }
    // Each step enters one list, so the count equals the limit and the value left is the error
    // that replaced the next level.
    EXPECT_EQ(depth, get_reader_limits().max_depth);
    ASSERT_EQ(get_type(v), SEXP_ERROR);
    EXPECT_EQ(as_error(v)->code, 0x80020403u);
    EXPECT_EQ(dump(car(cdr(data))), "str:t\"tail\"");
  }));
}

TEST(Parser, FailedStreamEndsTheData) {
  ASSERT_TRUE(in_task([] {
    pipe_pair p = open_pipe();
    // The blank ends the word, so the first element can be read without waiting for more input.
    write_text(p.write_end, "a ");
    qn_sexp* data = n_init_parse(p.read_end, "pipe", nullptr);
    EXPECT_EQ(dump(car(data)), "str:t\"a\"");
    // The stream dies under the reader.
    s_close(p.read_end);
    // The failed read gives one error element and then the list ends, so a caller walking the data
    // still reaches its end.
    EXPECT_EQ(dump(cdr(data)), "(err:0x80010101:lex:1:(str:\"cannot read the file\" str:\"pipe\"))");
    EXPECT_NE(reader_test::context_of(data)->flags & kReadClosed, 0u);
    s_close(p.write_end);
  }));
}

}  // namespace
