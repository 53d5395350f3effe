// The reader context: everything the lexer and the parser keep about one
// input, so that reading can stop after any token and go on later from
// another task.
//
// A context lives on the collected heap (marked by gc_qz_file). It is
// opened by init_parse over a stream, or by init_delay_func without one,
// and closed when its input ends or fails, or finalised by the collector
// once nothing reaches it.
#pragma once

#include "lang/values/value.h"
#include "runtime/lstring.h"

#include <cstdint>

struct code_manager;
struct stream;

// Reader flags (qz_file::flags); a new context has kReaderDefaultFlags.
enum : std::uint32_t {
  kReadNoLines = 0x01,        // count only the line breaks that end atoms, strings, comments
  kReadClosed = 0x02,         // the input has ended or failed
  kReadDropBreaks = 0x04,     // drop line breaks between words of XML text
  kReadDropBlanks = 0x08,     // drop spaces and tabs between words of XML text
  kReadHtml = 0x10,           // HTML mode
  kReadPlainParens = 0x20,    // ( and ) are ordinary characters
  kReadBracket = 0x10000,     // inside a bracket form: = is a token
  kReadSexp = 0x20000,        // S-expression level (clear: XML level)
  kReadBusy = 0x40000,        // a task is reading from this context
  kReadKeepStream = 0x1000000,  // the stream is not closed with the context
};
constexpr std::uint32_t kReaderDefaultFlags = kReadDropBreaks | kReadDropBlanks;

// Lexer states kept between tokens. The S-expression level is the flag
// kReadSexp; these name where the XML level stands.
enum : std::int32_t {
  kLexXmlItems = 0,  // between items
  kLexXmlAfterWord,  // collecting the blanks after a word
  kLexTagInside,     // between the attributes of a tag
};

constexpr int kReadBufferSize = 4096;
constexpr int kNameCacheSize = 16;

// An entity: a name and the text it expands to (both collected texts).
struct qz_entity {
  qz_entity* next;
  l_char* name;
  l_char* value;
};

// One open expansion of an entity (collected block).
struct qz_entity_frame {
  qz_entity_frame* next;
  qz_entity* entity;
  std::int32_t position;  // next character of the entity's value
  std::int32_t mode;      // entity mode the expansion was opened in
};

using qz_hook = void (*)(qz_file* context);
// Called with (2, data) when the collector marks the context and with
// (1, data) once when the context is closed or detached.
using qz_owner_callback = void (*)(int reason, std::intptr_t data);

// One entry of a context's delay stack: a placeholder and the tag symbol
// of the list it belongs to (null for none).
struct qz_delay_entry {
  qn_delay* placeholder;
  qn_sexp* open_tag;
};

struct qz_file {
  qz_file* next;  // circular list of all contexts (sentinel qz_file_root)
  qz_file* prev;
  l_char* file_name;     // collected text; errors carry it
  l_char* site;          // collected text, empty without a site
  l_char* display_name;  // collected text
  stream* input;         // null once closed
  code_manager* cm;      // decoder of the input
  void* cm_state;
  unsigned char* buffer;  // kReadBufferSize bytes of undecoded input (collected block)
  std::int16_t fill;
  std::int16_t position;
  std::uint32_t last_read_time;  // runtime clock (seconds) of the last stream read
  l_char pushed;                 // the pushed-back character
  std::int32_t pushed_literal;
  std::int32_t state;  // kLex*
  std::uint32_t flags;
  std::int32_t line;
  std::int32_t token_line;
  l_char* token;  // token buffer (collected block), zero-terminated
  std::int32_t token_length;
  std::int32_t token_capacity;
  qn_sexp* current;      // the last value made for this context
  qn_delay* delay_top;   // top placeholder
  qn_sexp* pending;      // list of queued lexer errors, most recent first
  qz_entity* entities;
  qz_entity_frame* entity_stack;
  qz_hook hooks[3];  // characters 11, 12 (form feed) and 14
  void* hook_data;
  qz_owner_callback owner_callback;
  std::intptr_t owner_data;

  // Beyond what every context must hold, what this implementation adds:
  bool has_pushed;       // a character is pushed back (it may be 0)
  bool decoder_clean;    // the decoder's last byte completed a character
  bool ascii_transparent;  // the code manager reads bytes below 0x80 as themselves
  std::int32_t stack_size;  // placeholders on the delay stack (one per open list)
  // The delay stack bottom first, stack_size entries (collected block): the
  // placeholders are compact and keep neither their list's open tag nor
  // the placeholder below them.
  qz_delay_entry* delay_stack;
  std::int32_t delay_capacity;
  std::int32_t skip_depth;  // > 0: inside a list nested too deeply, whose tokens are dropped
  unsigned char* skip_levels;  // the level of each list being dropped (collected block)
  std::int32_t skip_capacity;
  std::int32_t waiters;     // tasks asleep on this context
  bool text_only;           // symbols and strings leave their text in the token buffer, no value
  std::int32_t text_type;   // the type such a token would have had
  qn_symbol* tag;           // the tag symbol the tag layer is assembling
  qn_sexp* work;            // a value being built outside the data, kept reachable
  l_char* name_text;        // a copy of the attribute name being read (collected)
  std::int32_t name_capacity;
  // Tag and attribute names read lately: their texts are shared by the
  // symbols and attributes that bear them (texts are never changed).
  l_char* names[kNameCacheSize];
  std::int32_t next_name;
  bool token_too_long;      // the token being read outgrew the longest token; its text is dropped
  // Longest run of bytes without a line feed that this input may send (0:
  // no bound); an input that sends more ends with the "line too long"
  // error. Set for inputs that come from peers.
  std::int64_t max_line_bytes;
  std::int64_t line_bytes;  // bytes since the last line feed
  // Error values made for this context so far (read errors, limits, error
  // atoms of the text): a reader of the data that must find them walks a
  // datum only when this count has moved.
  std::int64_t errors_made;
};

// The limits of one read, shared by every context.
struct reader_limits {
  std::int64_t max_raw_length;  // longest raw block "#len#" accepted
  std::int32_t max_depth;       // deepest nesting of lists
  std::int32_t max_entity_depth;  // deepest nesting of entity expansions
  // Longest token in characters: one heap block holds a token's text.
  std::int64_t max_token_length = kMaxTextLength;
};
constexpr std::int64_t kDefaultMaxRawLength = 64 * 1024 * 1024;
constexpr std::int32_t kDefaultMaxDepth = 1000;
constexpr std::int32_t kDefaultMaxEntityDepth = 16;

const reader_limits& get_reader_limits();
void set_reader_limits(const reader_limits& limits);
