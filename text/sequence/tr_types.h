// The records of a text sequence: characters in buffers, boxes and the
// layout result (box lines, language areas, language lines, elements), the
// back end's operation table and the engine-wide globals.
#pragma once

#include "runtime/lstring.h"
#include "runtime/queues/waitsync.h"
#include "runtime/scheduler/task.h"
#include "runtime/util/avl.h"

#include <cstdint>

struct SEM;
struct tr_sequence;
struct tr_char_buf;
struct tr_box;
struct tr_box_line;
struct tr_lang_area;
struct tr_lang_line;
struct tr_element;
struct tr_lang;
struct tr_lang_node;

// Writing directions, one bit each.
enum : std::int32_t {
  TR_DIR_V_RTOL = 1,
  TR_DIR_V_LTOR = 2,
  TR_DIR_H_LTOR = 4,
  TR_DIR_H_RTOL = 8,
  TR_DIR_VERTICAL = 3,
  TR_DIR_HORIZONTAL = 12,
  TR_DIR_FORWARD = 7,
  TR_DIR_REVERSE = 8,
};

// The code of an embedded object (with size -1); as text it is the code the
// converters give for an unconvertible character.
constexpr std::uint32_t TR_OBJECT_CODE = 0xdfffffffu;

struct tr_ptr {
  tr_char_buf* buf;  // null: the null position
  std::int32_t index;
};

enum : std::uint8_t { TR_LA_ALIGN = 1, TR_LA_DIR = 2, TR_LA_PITCH = 4 };
enum : std::uint8_t { TR_CENTER = 1, TR_CAPITA_BASIS_ALL = 2, TR_LINE_START = 3, TR_LINE_END = 4, TR_CAPITA_BASIS = 5 };

struct tr_line_attr {
  std::uint8_t flags;      // TR_LA_* of the fields given
  std::uint8_t alignment;  // TR_CENTER ..
  std::int16_t direction;
  std::int16_t pitch;      // tenths of the line's glyph extent
};

enum : std::uint16_t { TR_ATTR_LINE = 1, TR_ATTR_VALUE16 = 2, TR_ATTR_REFERENCE = 3, TR_ATTR_COLOR = 4 };

// One node of an attribute list: ascending by type, one node per type.
struct tr_attr {
  tr_attr* next;
  std::uint16_t type;
  std::int32_t value;      // types 2, 3 and 4
  tr_line_attr line;       // type 1
};

struct tr_char_element {
  std::uint32_t code;
  std::int32_t size;   // tenths of a point; -1 an embedded object
  void* style;         // lc_writing_style*, or the back end's object record
  tr_attr* attrs;
};

struct tr_char_buf {
  tr_char_buf* next;
  tr_char_buf* prev;
  std::uint32_t key;
  std::int32_t count;
  tr_char_element* chars;
  tr_lang_line* first_line;  // look-up hint, or null
};

struct tr_element {
  tr_element* next;
  tr_element* prev;
  tr_element* next_in_line;
  std::int16_t kind;  // 0 ordinary; a line break carries its box line's direction
  void* data;
};

struct tr_box_line {
  tr_box_line* next;
  tr_box* box;
  tr_box_line* prev;  // null for the box's first line
  tr_line_attr lattr;
  std::int16_t size;
  std::int16_t baseline;
  std::int32_t offset;
  tr_lang_line* lines;
  tr_element ring;  // sentinel
  void* data;
};

struct tr_box {
  tr_box* next;
  tr_box* prev;
  std::uint32_t key;
  tr_sequence* sequence;
  std::int32_t dirty;
  void* data;
  std::int32_t origin;
  tr_box_line* lines;
  tr_box_line* last_line;
  tr_line_attr lattr;
  std::int32_t max_line;  // pixels; -1 unlimited
  std::int32_t max_doc;   // pixels in the document direction; -1 unlimited
  tr_box* next_dirty;
};

struct tr_box_param {
  tr_line_attr lattr;
  std::int32_t max_line;
  std::int32_t max_doc;
};

struct tr_lang_area {
  tr_lang* lang;
  tr_lang_area* next;
  tr_lang_area* prev;
  tr_lang_line* first;
};

struct tr_lang_line {
  tr_lang_line* next;  // in the box line's list
  tr_ptr start;
  tr_ptr end;          // exclusive
  std::int32_t direction;
  tr_element* first_el;
  tr_box_line* box_line;
  tr_lang_area* area;
  tr_lang_line* next_in_area;
};

struct tr_char_info {
  tr_ptr pos;
  tr_lang* lang;
  tr_lang_line* ll;
  tr_lang_area* area;
  tr_box_line* bl;
  tr_box* box;
};

enum : std::int32_t { TR_CTL_WEIGHT = 1, TR_CTL_LINE_END = 2 };
struct tr_ll_ctl {
  std::int32_t op;
  std::int32_t value;
  std::int32_t direction;
};

enum : std::int32_t { TR_GO_ON = 0, TR_LINE_FULL = -1, TR_BOX_FULL = -2 };
struct tr_result {
  std::int32_t code;
  std::int32_t flag;  // 1: the text after the line starts a new box line
};

struct tr_object_op {
  void* (*copy)(void* object);
  void* unused;
  void (*free)(void* record);
  void (*gc)(void* record);
};

// A back end's operation table; optional entries may be null.
struct tr_op {
  std::int32_t (*new_sequence)(tr_sequence* s, void* argument);
  void (*init_thread)(tr_sequence* s);
  void (*exit_thread)(tr_sequence* s);
  void (*unmapping_element)(tr_element* e);
  void (*new_box_line)(tr_sequence* s, tr_box_line* bl);
  void (*free_box_line)(tr_sequence* s, tr_box_line* bl);
  void (*new_box)(tr_sequence* s, tr_box* b);
  void (*free_box)(tr_sequence* s, tr_box* b);
  void (*start_lang_line_op)(tr_sequence* s, tr_char_info* ci);
  void (*stop_lang_line_op)(tr_result* r, tr_sequence* s, tr_char_info* ci);
  void (*put_box_line)(tr_result* r, tr_sequence* s, tr_char_info* ci, tr_char_buf* buf, std::int32_t index,
                       tr_char_element* c);
  void (*pop_box_line)(tr_result* r, tr_sequence* s, tr_char_info* ci, tr_char_buf* buf, std::int32_t index);
  void (*lang_line_ctl)(tr_result* r, tr_sequence* s, tr_char_info* ci, const tr_ll_ctl* ctl);
  void (*gc)(tr_sequence* s);
  void (*waitsync)(tr_sequence* s, waitsync_client* client, void* argument);
  void* unused;
  const tr_object_op* objects;
  // Called when the sequence closes, after every box and buffer is gone
  // (frees the back-end work).
  void (*free_sequence)(tr_sequence* s);
};

struct tr_unmapped {
  tr_unmapped* next;
  tr_ptr pos;
  std::int32_t flag;
};

struct tr_reference {
  avt_node node;  // key: &number
  std::int16_t number;
  l_char* text;
};

using tr_callback = void (*)(tr_sequence* s, void* client_data);

struct tr_sequence {
  const tr_op* ops;
  TID holder;
  const char* holder_file;
  std::int32_t holder_line;
  std::int32_t task_state;  // 0 none, 1 running, -1 closed
  std::int32_t priority;
  tr_box boxes;             // sentinel, key 0
  tr_char_buf bufs;         // sentinel, key 0
  tr_lang_area areas;       // sentinel, lang null
  tr_unmapped* unmapped;
  tr_box* dirty;
  std::int16_t last_ref;
  avt_node* refs;
  tr_lang_node* langs_used;
  void* work;
  void* client_data;
  tr_callback callback;
  waitsync_point sync;
  tr_sequence* next;
  // Positions taken from the queue but dropped because layout could not
  // place them (no box, beyond the last box): kept for the tests' checks.
  std::int32_t dropped;
  // The language line the last look-up found: layout moves forward, so the
  // next look-up starts there instead of at a buffer's first line (one
  // buffer may hold a whole document).
  tr_lang_line* last_found;
};

extern tr_sequence* sq_list;
extern SEM* text_render_lock;
extern std::int32_t tr_rw_lock_count;
extern TID tr_rw_lock_tid;
extern const char* tr_rw_lock_file;
extern std::int32_t tr_rw_lock_line;
extern std::uint32_t tr_rw_lock_time;
