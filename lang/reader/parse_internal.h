// What the parts of the parser share: the delay-stack actions, parser
// errors and the reading of a printed error's fields.
#pragma once

#include "lang/reader/read.h"

#include <cstdint>

// Sleeps on the channel with the parse lock given up whatever its
// nesting, and takes it back as it was.
void sleep_releasing_parse_lock(const void* channel);

// Gives up the parse lock, whatever its nesting, for as long as it lives,
// when the calling task holds it; it is taken back as it was held. The
// lexer runs with the lock held from token to token and pauses it where it
// may switch (a read from the stream, a control hook), so that the other
// readers apply their tokens meanwhile, as they could between tokens.
class parse_lock_pause {
 public:
  parse_lock_pause();
  ~parse_lock_pause();
  parse_lock_pause(const parse_lock_pause&) = delete;
  parse_lock_pause& operator=(const parse_lock_pause&) = delete;

 private:
  std::int32_t depth_;  // 0: the task did not hold the lock
};

// Pops the top placeholder and turns it in place into a pair whose first
// element is the datum (with the given line); a list rest is followed by a
// new placeholder for the rest. Nothing when the data have ended.
void add_datum(qz_file* ctx, qn_sexp* datum, std::int32_t line);
// A new (compact) placeholder of the kind, not on the stack.
qn_delay* new_placeholder(qz_file* ctx, int kind, std::int32_t level);
// Pushes a placeholder made by new_placeholder, for a list with that open
// tag (or null).
void push_placeholder(qz_file* ctx, qn_delay* placeholder, qn_sexp* open_tag);
// The open tag of the top placeholder's list, or null.
qn_sexp* top_open_tag(const qz_file* ctx);

// An error value of the parser (function name "parser") at the line, with
// the context as its source; the detail is the message followed by the
// given names (null ones are left out).
qn_sexp* parser_error(qz_file* ctx, std::uint32_t code, std::int32_t line, const char* message,
                      const l_char* name1 = nullptr, const l_char* name2 = nullptr);
// Turns a placeholder in place into a parser error.
void placeholder_to_error(qz_file* ctx, qn_sexp* placeholder, std::uint32_t code, std::int32_t line,
                          const char* message);

// The lexer level of a placeholder's level word.
void set_reader_level(qz_file* ctx, std::int32_t level);
// The level of the top placeholder (the XML level when there is none).
void level_from_top(qz_file* ctx);
// Adds the queued lexer errors as data, most recent first, and empties
// the queue.
void deliver_pending(qz_file* ctx);

// Reads the fields of a printed error after its "%E" into the error; on
// any deviation the error keeps the fields read so far, code 0x80021003
// and no detail. Called with the parse lock held; it is released while
// tokens are read.
void parse_error_fields(qz_file* ctx, qn_error* error);
