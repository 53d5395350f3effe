// QN values: the common 16-byte header, the twelve types, their
// constructors and accessors, attribute chains, error values and the list
// operations.
//
// Every value is a block of the collected heap (lang/heap/heap.h). The null
// pointer is the value null and the empty list; a block whose type word is
// 0 reads as null too. Values are never freed by their users: code that
// keeps a new value only in local variables while it allocates more holds
// it in an open check point (lang/heap/gc.h).
//
// Layout on 64-bit (every offset in bytes):
//   header   0 source (qz_file*, 8)   8 line (int32)   12 type (uint16)
//            14 flags (uint16)                                  = 16 bytes
// The type and flags words are 16 bits each so that the header stays at 16
// bytes with an 8-byte source pointer; type codes need 4 bits and the reader
// uses bit 0 of the flags (and bit 1 of an error's); a symbol keeps the environment bucket of its
// name in the high byte (lang/values/env.h, symbol_bucket), a primitive the slot of
// its builtin's shortcuts (lang/eval/eval_shortcut.h) and a lambda whether its
// parameters are all distinct (lang/eval/eval_apply.cpp). Bodies follow the header in the order of
// their fields, each field at its natural alignment:
//   null 16, error 64, pair 32, symbol 32, string 24, integer 32,
//   floating 32, function 64, delay 64 (see below), pointer 32, raw 32,
//   environment 24; a reader placeholder 32 (see qn_delay).
// A delay value is overwritten in place by whatever it turns into, so its
// block is as large as the largest value type (checked at compile time in
// value_size.cpp).
#pragma once

#include "runtime/lstring.h"

#include <cstdint>

struct qz_file;     // reader context (lang/read*)
struct qnisp_env;   // environment (lang/values/env.h)
struct qn_sym_field;

enum sexp_type : std::uint16_t {
  SEXP_NULL = 0,
  SEXP_ERROR = 1,
  SEXP_PAIR = 2,
  SEXP_SYMBOL = 3,
  SEXP_STRING = 4,
  SEXP_INTEGER = 5,
  SEXP_FLOATING = 6,
  SEXP_FUNCTION = 7,
  SEXP_DELAY = 8,
  SEXP_POINTER = 9,
  SEXP_RAW = 10,
  SEXP_ENV = 11,
};
constexpr int kSexpTypeCount = 12;

// Header flag: the value was read as text between tags at the XML level.
constexpr std::uint16_t kSexpFlagText = 1;
// Header flag of an error in a block too small for one (a reader
// placeholder whose list was broken off): the block is a qn_error_link and
// the error's fields are those of the error it links to (as_error).
constexpr std::uint16_t kSexpFlagErrorLink = 2;

// The header every value starts with.
struct qn_sexp {
  qz_file* source;     // reader context the value was read from, or null
  std::int32_t line;   // line within that source, 0 without one
  std::uint16_t type;  // sexp_type
  std::uint16_t flags;
};
static_assert(sizeof(qn_sexp) == 16, "the value header is 16 bytes");

struct qn_error : qn_sexp {
  l_char* site;             // site text of the offending form's context
  l_char* file;             // file name of that context
  std::int32_t error_line;  // line of the offending form
  l_char* function_name;
  std::uint32_t code;       // 0x800GCCNN
  qn_sexp* detail;          // a string or a list starting with a message
};

struct qn_pair : qn_sexp {
  qn_sexp* car;
  qn_sexp* cdr;
};

struct qn_symbol : qn_sexp {
  l_char* name;  // the text never changes; the evaluator may point the
                 // symbol at another copy of the same text
  qn_sym_field* fields;  // attribute chain, may be null; shared, never changed
};

struct qn_string : qn_sexp {
  l_char* text;  // never null: the empty string is a single 0 code
};

struct qn_integer : qn_sexp {
  l_char* unit;  // null or empty: no unit
  std::int64_t value;
};

struct qn_floating : qn_sexp {
  l_char* unit;
  double value;
};

// A primitive's native function: the environment of the form, the form
// (with evaluated arguments when the function asks for them), the bound
// object, the head's attribute chain and the user data word.
using qn_native_func = qn_sexp* (*)(qnisp_env* env, qn_sexp* form, qnisp_env* bound,
                                    qn_sym_field* attributes, std::intptr_t user_data);

enum : std::uint8_t { kFuncPrimitive = 1, kFuncLambda = 2 };
// A maximum form length of 255 (read as -1) means no limit.
constexpr int kFormLengthUnlimited = 255;

struct qn_function : qn_sexp {
  std::uint8_t kind;         // kFuncPrimitive or kFuncLambda
  std::uint8_t eval_args;    // 1: arguments are evaluated before the call
  std::int8_t min_length;    // form length counts the head
  std::int8_t max_length;    // -1: no limit
  std::uint8_t keeps_no_env; // 1: a primitive that keeps no pointer to its
                             // environment past the call (env_note_escape)
  qnisp_env* bound;          // bound object, or null
  std::intptr_t user_data;   // passed to the primitive; the collector marks
                             // it as an environment, so it is one or null
  qn_native_func native;     // primitives
  qn_sexp* parameters;       // lambdas
  qn_sexp* body;             // lambdas
};

// Kinds of delay values; the reader completes kinds 1 and 2, a function
// record kind 3.
enum : std::int32_t { kDelayListRest = 1, kDelayOneDatum = 2, kDelayFunction = 3 };

struct qn_delay;
// The record behind a kind-3 delay, on the collected heap. Its creator may
// extend it with fields of its own after these three words.
struct delay_func {
  // Overwrites the delay in place with its result (over_write_sexp) and
  // returns it.
  qn_sexp* (*produce)(qn_sexp* delay);
  // Marks the record and what it refers to.
  void (*mark)(void* record);
  // Status for check_delay; may be null.
  int (*check)(delay_func* record, void* argument);
};

// Level word of a reader delay whose list is at the S-expression level.
constexpr std::int32_t kDelayLevelSexp = 0x20000;

// The reader's own placeholders are compact: only kind, level and the
// context (kReaderPlaceholderBytes, the size of a pair, which is what
// nearly all of them become), so that a list read from a large document
// costs a pair per element and no more. Their open tags and their order on
// the delay stack are kept by the reader context. open_tag and below exist
// only in a full-size delay block (alloc_sexp(SEXP_DELAY)); the collector
// tells the two apart by the block's size.
struct qn_delay : qn_sexp {
  std::int32_t kind;
  std::int32_t level;     // kinds 1 and 2: kDelayLevelSexp or 0
  union {
    qz_file* context;     // kinds 1 and 2: the reader context read from
    delay_func* record;   // kind 3
  } from;
  qn_sexp* open_tag;      // full-size kinds 1 and 2: tag symbol of the list, or null
  qn_delay* below;        // full-size kinds 1 and 2: next placeholder down
};
constexpr int kReaderPlaceholderBytes = 32;

// An error value in a compact block: the error it stands for.
struct qn_error_link : qn_sexp {
  qn_error* error;
};

using gc_mark_func = void (*)(void* block);

struct qn_pointer : qn_sexp {
  void* target;
  gc_mark_func mark;  // called with the target by the collector; may be null
};

struct qn_raw : qn_sexp {
  std::int32_t length;
  unsigned char* data;  // collected block of `length` bytes
};

struct qn_env_value : qn_sexp {
  qnisp_env* env;
};

// One attribute of a symbol or tag: next, name, value. Chains are shared
// between symbols, so existing nodes are never changed.
struct qn_sym_field {
  qn_sym_field* next;
  l_char* name;
  l_char* value;
};

// Type names by code, each in a 12-byte field.
extern const char type_table[kSexpTypeCount][12];

// ---- Sizes, raw allocation and in-place overwrite ----

// The block size of a value of the type; any other type prints
// "get_sexp_size(1) %i\n" and stops the program.
int get_sexp_size(int type);
// A zero-filled value block of the type with only its type word set,
// registered in the caller's check point. Reader code builds its
// position-carrying allocators on this.
qn_sexp* xx_alloc_sexp(int type, const char* file, int line);
#define alloc_sexp(type) xx_alloc_sexp((type), __FILE__, __LINE__)
// Copies source (its type's size) over target under the heap lock; a null
// source makes target a null value. The target's block must be at least as
// large as the source's type (a delay value always is).
void over_write_sexp(qn_sexp* target, const qn_sexp* source);

// ---- Type access ----

// Completes the delays produced by the reader and by function records.
// The reader installs it; until then get_type answers SEXP_DELAY for a
// delay value.
using realize_hook = qn_sexp* (*)(qn_sexp* value);
void set_realize_hook(realize_hook hook);

// The type code, 0 for null; a delay is completed first.
int get_type_completing(qn_sexp* value);
inline int get_type(qn_sexp* value) {
  if (value == nullptr) return SEXP_NULL;
  if (value->type != SEXP_DELAY) return value->type;
  return get_type_completing(value);
}
int get_type_sexp(qn_sexp* value);
// The type word as stored, without completing a delay.
inline int raw_type(const qn_sexp* value) { return value == nullptr ? static_cast<int>(SEXP_NULL) : static_cast<int>(value->type); }

inline qn_error* as_error(qn_sexp* v) {
  if ((v->flags & kSexpFlagErrorLink) != 0) return static_cast<qn_error_link*>(v)->error;
  return static_cast<qn_error*>(v);
}
inline qn_pair* as_pair(qn_sexp* v) { return static_cast<qn_pair*>(v); }
inline qn_symbol* as_symbol(qn_sexp* v) { return static_cast<qn_symbol*>(v); }
inline qn_string* as_string(qn_sexp* v) { return static_cast<qn_string*>(v); }
inline qn_integer* as_integer(qn_sexp* v) { return static_cast<qn_integer*>(v); }
inline qn_floating* as_floating(qn_sexp* v) { return static_cast<qn_floating*>(v); }
inline qn_function* as_function(qn_sexp* v) { return static_cast<qn_function*>(v); }
inline qn_delay* as_delay(qn_sexp* v) { return static_cast<qn_delay*>(v); }
inline qn_pointer* as_pointer(qn_sexp* v) { return static_cast<qn_pointer*>(v); }
inline qn_raw* as_raw(qn_sexp* v) { return static_cast<qn_raw*>(v); }
inline qn_env_value* as_env_value(qn_sexp* v) { return static_cast<qn_env_value*>(v); }

// ---- Texts on the collected heap ----

// The longest text a value can hold: its characters and the terminating
// zero fill one heap block at most.
constexpr std::int64_t kMaxTextLength = 2147483647 / 4 - 1100;

// A copy of an l-string (null stays null), marked as text.
l_char* heap_copy_lstr(const l_char* text);
// The same for a text whose length data decide: null when it is longer
// than kMaxTextLength or memory is exhausted.
l_char* heap_copy_lstr_or_null(const l_char* text);
// The length of an l-string, counted in 64 bits.
std::int64_t l_strlen64(const l_char* text);
// The error value for a value that cannot be made: ("value too large",
// what, bytes wanted), positioned at `where`, with the function name.
qn_sexp* too_large_error(const qn_sexp* where, const char* function_name, const char* what, std::int64_t bytes);
// Byte text through the standard code manager into a heap l-string.
l_char* heap_copy_nstr(const char* text);

// ---- Constructors (no source, line 0, flags 0) ----

qn_sexp* get_integer(std::int64_t value, const l_char* unit);
qn_sexp* n_get_integer(std::int32_t value, const char* unit);
qn_sexp* get_floating(double value, const l_char* unit);
// A string of a copy of the text (null gives the empty string); the
// "value too large" error value when the text cannot be copied.
qn_sexp* get_string(const l_char* text);
// A string of the two texts one after the other, made in one copy; the
// "value too large" error value when the result would be longer than
// kMaxTextLength or memory is exhausted.
qn_sexp* get_string_joined(const l_char* first, const l_char* second);
qn_sexp* n_get_string(const char* text);
qn_sexp* get_symbol(const l_char* name);
qn_sexp* n_get_symbol(const char* name);
qn_sexp* get_func_prim(qn_native_func native, int eval_args, qnisp_env* bound, int min_length,
                       int max_length);
qn_sexp* get_func_prim_sp(qn_native_func native, int eval_args, qnisp_env* bound,
                          std::intptr_t user_data, int min_length, int max_length);
qn_sexp* get_ptr(void* target, gc_mark_func mark);
qn_sexp* get_raw(const void* bytes, std::int32_t length);
// Takes over a block that is already on the collected heap.
qn_sexp* get_raw_set_data(void* block, std::int32_t length);
qn_sexp* get_env(qnisp_env* env);
// Source and line of the car, or of the cdr when the car has none.
qn_sexp* cons(qn_sexp* car, qn_sexp* cdr);
// Source and line of the cdr.
qn_sexp* cons_inh_2(qn_sexp* car, qn_sexp* cdr);
// Copies source and line from one header to another.
void inherit(qn_sexp* destination, const qn_sexp* source);

// ---- Error values ----

// Error codes 0x800GCCNN: G group, CC category, NN number.
enum : std::uint32_t {
  kErrGroupControl = 1,
  kErrGroupReader = 2,
  kErrGroupEval = 3,
  kErrGroupParameter = 4,
};
constexpr std::uint32_t make_error_code(std::uint32_t group, std::uint32_t category,
                                        std::uint32_t number) {
  return 0x80000000u | (group << 16) | (category << 8) | number;
}
constexpr std::uint32_t error_group(std::uint32_t code) { return (code >> 16) & 0xF; }
constexpr std::uint32_t error_category(std::uint32_t code) { return (code >> 8) & 0xFF; }
constexpr std::uint32_t error_number(std::uint32_t code) { return code & 0xFF; }

enum : std::uint32_t {
  kErrCancelled = 0x80011405,
  kErrBreak = 0x80011608,
  kErrContinue = 0x80011609,
  kErrNotFunction = 0x80030201,
  kErrFormLength = 0x80030502,
  kErrMalformed = 0x80030503,
  kErrUnknownFuncKind = 0x80030604,
  kErrUndefinedSymbol = 0x80030705,
  kErrTypeMismatch = 0x80030806,
  kErrUnitDimension = 0x80030809,
  kErrSymbolRequired = 0x80030907,
  kErrDivisionByZero = 0x80031508,
  kErrUnknownUnitEnv = 0x80040501,
  kErrInvalidParameter = 0x80040503,
  kErrNotFound = 0x8004070E,
  kErrFileOpen = 0x80040A06,
  // A value too long to be made, or memory exhausted while making it.
  kErrTooLarge = 0x80030404,
};

// The reader tells the error constructor a context's site and file name.
struct reader_context_texts {
  const l_char* (*site)(const qz_file* context);
  const l_char* (*file_name)(const qz_file* context);
};
void set_reader_context_texts(const reader_context_texts& texts);

// An error value: site from the context (shared), file a copy of its file
// name (both empty without a context), the function name copied, the
// detail stored as given.
qn_sexp* get_error(qz_file* source, std::int32_t line, std::uint32_t code, const l_char* function_name,
                   qn_sexp* detail);
// The same with byte-text function name, positioned at `where` (its
// source and line; none for null).
qn_sexp* error_at(const qn_sexp* where, std::uint32_t code, const char* function_name, qn_sexp* detail);
// error_at with the detail list (message).
qn_sexp* error_msg_at(const qn_sexp* where, std::uint32_t code, const char* function_name,
                      const char* message);

// ---- Attribute chains ----

const l_char* get_sf_attribute(const qn_sym_field* chain, const l_char* name);
const l_char* get_symbol_field(qn_sexp* value, const l_char* name);
void set_attribute(qn_sexp* symbol, const l_char* name, const l_char* value);
qn_sexp* replace_attribute(qn_sexp* symbol, const l_char* name, const l_char* value);
qn_sym_field* set_sym_field(qn_sym_field* chain, const l_char* name, const l_char* value);
// A new attribute node with copies of name and value.
qn_sym_field* new_sym_field(const l_char* name, const l_char* value, qn_sym_field* next);

// ---- Lists ----

qn_sexp* car(qn_sexp* value);
qn_sexp* cdr(qn_sexp* value);
// A list of the first `count` items.
qn_sexp* list_of(qn_sexp* const* items, int count);
// A list of the arguments up to the first null one after the first; the
// first is always taken, so list(nullptr) is the list of one null.
template <typename... Rest>
qn_sexp* list(qn_sexp* first, Rest... rest) {
  qn_sexp* const items[] = {first, static_cast<qn_sexp*>(rest)...};
  int n = 1;
  while (n < static_cast<int>(sizeof...(Rest)) + 1 && items[n] != nullptr) ++n;
  return list_of(items, n);
}
// The same ended by kListEnd, so that null can be an element.
qn_sexp* const kListEnd = reinterpret_cast<qn_sexp*>(static_cast<std::intptr_t>(-1));
template <typename... Rest>
qn_sexp* List(qn_sexp* first, Rest... rest) {
  qn_sexp* const items[] = {first, static_cast<qn_sexp*>(rest)...};
  int n = 0;
  while (n < static_cast<int>(sizeof...(Rest)) + 1 && items[n] != kListEnd) ++n;
  return list_of(items, n);
}
int list_length(qn_sexp* value);
qn_sexp* list_error(qn_sexp* value);
qn_sexp* append(qn_sexp* a, qn_sexp* b);
qn_sexp* reverse(qn_sexp* value);
qn_sexp* get_el(qn_sexp* value, int n);
// The first element that is a list headed by a symbol of that name whose
// attributes include every given (name, value) pair; `pairs` holds
// 2 * pair_count texts.
qn_sexp* get_el_by_symbol_v(qn_sexp* value, const l_char* name, const l_char* const* pairs, int pair_count);
// Attribute name and value texts follow the name, ended by null.
template <typename... Texts>
qn_sexp* get_el_by_symbol(qn_sexp* value, const l_char* name, Texts... texts) {
  const l_char* const items[] = {static_cast<const l_char*>(texts)..., nullptr};
  int n = 0;
  while (items[n] != nullptr) ++n;
  return get_el_by_symbol_v(value, name, items, n / 2);
}
qn_sexp* get_el_c(qn_sexp* value, const l_char* path, const l_char* default_text);

// Texts of symbols and strings; null for other values.
inline const l_char* symbol_name(qn_sexp* v) {
  return raw_type(v) == SEXP_SYMBOL ? as_symbol(v)->name : nullptr;
}
