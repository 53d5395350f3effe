// The picture back end: elements drawn as 8-bit coverage runs with the
// writing styles' fonts, line metrics, justification, box limits, and the
// read-out of a stable sequence as coloured pieces.
#pragma once

#include "runtime/style/style.h"
#include "text/sequence/tr_types.h"

#include <vector>

struct sp_pic {
  std::int32_t x0, y0, x1, y1;
  std::int16_t advance;
  unsigned char* coverage;  // row by row, 0 ink, 255 none; owned (malloc)
};

struct sp_element {
  sp_pic pic;
  bool drawn;
  std::int32_t x_offset, y_offset;
  wfont* font;
  std::int32_t font_size;
  std::vector<std::uint32_t> codes;  // font codes
  std::vector<tr_ptr> positions;
  tr_attr* attrs;
  std::int8_t weight_before, weight_after;
  std::int16_t ll_dir, bl_dir;
  std::int32_t estimate;  // advance of the characters not drawn yet
  struct sp_work* owner;
};

struct sp_box {
  std::int32_t x, y;
};

struct sp_box_line {
  std::int32_t x, y;
  std::int16_t line_end;
};

// A character's font, size and font code as the writing style converts it.
struct sp_conversion {
  void* style;
  std::int32_t size;
  std::uint32_t code;
  wfont* font;
  std::int32_t font_size;
  std::uint32_t font_code;
};

struct sp_work {
  tr_char_info info;
  tr_element* cur;
  std::uint8_t mode;     // 1 runs, 2 one character per element
  std::uint8_t rotated;
  std::uint8_t orient;   // 3 vertical box line, 12 horizontal
  std::int32_t widest;
  std::int64_t drawn_bytes;  // coverage drawn so far (bounded per sequence)
  // The conversions made while one language line is laid out, whose
  // characters are put again and again as its breaks are found (emptied
  // when the next line begins, so a style changed later is seen).
  std::vector<sp_conversion> conversions;
};

// The read-out.
struct string_pic_piece {
  string_pic_piece* next;
  std::int32_t x0, y0, x1, y1;
  std::int16_t advance;
  std::uint32_t* colours;
  unsigned char* coverage;  // null when every pixel is 0 or 255
  std::int32_t flags;       // 2 link
  l_char* link;
};
enum : std::int32_t { SP_PIECE_LINK = 2 };

// The read-out of a sequence (bounds 0, 0, -1, -1 when empty). Named apart
// from the font engine's run picture.
struct sp_string_pic {
  std::int32_t x0, y0, x1, y1;
  string_pic_piece* pieces;  // the last drawn first
};

// The largest picture the read-out makes, each way.
constexpr int kSpMaxPicture = 16384;

extern const tr_op string_pic_op;

// 0, or -1 when the bounds are beyond kSpMaxPicture (no pieces then).
int sp_get_sequence_pic(sp_string_pic* picture, tr_sequence* s);
void sp_free_pieces(sp_string_pic* picture);
// The read-out cut to `limit` pixels each way from its top-left corner:
// pieces beyond are left out. 1 when it was cut, else 0; the uncut size
// goes to *full_width and *full_height.
int sp_get_sequence_pic_clipped(sp_string_pic* picture, tr_sequence* s, int limit, int* full_width,
                                int* full_height);

// One piece of the read-out as it lies in the sequence, without copies:
// its rectangle, the element's own coverage (row by row, 0 ink, 255 none),
// its ink and where a link's underline goes. Valid only during the visit
// that gives it.
enum : std::int32_t { SP_UNDERLINE_NONE = 0, SP_UNDERLINE_BOTTOM = 1, SP_UNDERLINE_LEFT = 2, SP_UNDERLINE_RIGHT = 3 };
struct sp_piece_view {
  std::int32_t x0, y0, x1, y1;
  const unsigned char* coverage;
  std::uint32_t ink;
  std::int32_t underline;  // SP_UNDERLINE_*: that row or column is full ink
};
// The bounds that sp_get_sequence_pic_clipped gives (and its answer and
// uncut size), without making pieces.
int sp_sequence_pic_bounds(sp_string_pic* bounds, tr_sequence* s, int limit, int* full_width, int* full_height);
// Calls visit, under the sequence's lock, for each piece that
// sp_get_sequence_pic_clipped would give for the kept rectangle `kept`,
// in the order of its list; the piece it would make is the view's
// coverage with the underline drawn, in the view's ink.
void sp_visit_pieces(tr_sequence* s, const sp_string_pic& kept, void (*visit)(const sp_piece_view& piece, void* data),
                     void* data);

// For the tests: the line check and the line-direction metrics of a box
// line, with a back end whose widths the caller set.
void sp_line_metrics_for_test(tr_sequence* s, tr_box_line* bl);
