// The text widget: a composite that shows language data as laid-out
// multilingual text. It owns one sequence with one box and one inner
// widget chosen by its algorithm: VDraw draws the text with the picture
// back end into an image shown by a drawing area; VText builds it as
// widgets inside a horizontal alignment view, so the text may hold live
// widgets made from creator forms. Text arrives through the widget's own
// stream: printing a value onto it inserts the printed text.
#pragma once

#include "lang/values/env.h"
#include "lang/values/value.h"
#include "text/pic/string_pic_op.h"
#include "text/sequence/tr_types.h"
#include "toolkit/macro/vmacro.h"

#include <cstdint>
#include <vector>

struct stream;
class VDraw;

enum : std::uint8_t { VERIVOD_NONE = 0, VERIVOD_VDRAW = 1, VERIVOD_VTEXT = 2 };

// Status groups of the widget's own record.
enum : std::uint32_t {
  VERIVOD_ALGORITHM = 1,
  VERIVOD_EDITABLE = 2,
  VERIVOD_BOX = 4,  // line attributes and both maxima
  VERIVOD_RESERVED = 8,
};

struct _VerIvodStatus {
  std::uint8_t algorithm = VERIVOD_NONE;  // 2 bits
  std::uint8_t editable = 0;              // 1 bit, stored and reported only
  tr_line_attr lattr{7, TR_LINE_START, TR_DIR_H_LTOR, 15};
  std::int32_t max_line = -1;
  std::int32_t max_doc = -1;
  std::uint32_t reserved = 0;
};
extern const _VerIvodStatus default_VerIvodStatus;

// The result of the widget's own status operations.
struct VerIvodResult {
  std::int32_t code = 0;
  std::uint32_t flags = 0;  // groups not handled
  std::uint32_t detail = 0;
};

// The creation argument: the text status read from a form and its groups.
struct VerIvodArg {
  const _VerIvodStatus* status;
  std::uint32_t flags;
};

// The widest and highest image the VDraw form allocates; larger pictures
// are drawn clipped to it.
constexpr int kVerIvodMaxImage = 16384;

class VerIvod : public VMacro {
 public:
  // Fields in their order.
  stream* text_stream = nullptr;
  tr_sequence* sequence = nullptr;
  tr_ptr write_position{nullptr, 0};
  void* write_ws = nullptr;
  std::int32_t write_size = 160;
  tr_attr* attributes = nullptr;
  _VerIvodStatus text_status;
  VObject* inner = nullptr;
  qn_sexp* content = nullptr;
  VObjectStatus creation_status;

  long get_type() const override { return VT_ER_IVOD; }
  VExError get_status(VObjectStatus* out, std::uint32_t flags) override;
  VExError set_status(const VObjectStatus* in, std::uint32_t flags) override;
  void redraw(s_rect*) override {}
  VObject* get_object_by_name(unsigned long* name) override;
  void waitsync(waitsync_client* client, int mode) override;
  ~VerIvod() override;
  VExError create_do(const VObjectStatus* status, std::uint32_t flags, VObject* host, void* arg) override;
  VExError destroy_do(VObject* host) override;
  void destroy_do_out_of_lock(VObject* host) override;
  void gc() override;

  virtual VerIvodResult get_qntext_status(_VerIvodStatus* out, std::uint32_t flags);
  virtual VerIvodResult set_qntext_status(const _VerIvodStatus* in, std::uint32_t flags);
  virtual std::int32_t set_qn_sexp(qnisp_env* env, qn_sexp* value);
  virtual std::int32_t set_qn_sexp_loop(qnisp_env* env, qn_sexp* value, std::int32_t print_flags);
  virtual std::int32_t _s_write(stream* s, const void* data, std::int32_t bytes);
  virtual std::int32_t _s_read(stream* s, void* data, std::int32_t bytes);

  static VObject* internal_new() { return new VerIvod; }

  // The VDraw form's picture: read out of the sequence and put into the
  // drawing area (the layout task's callback).
  void picture_changed();
  // Tags of tagged text (FONT, BR, CENTER, A) laid out at the write
  // position with the widget's style, size and attributes.
  qn_sexp* tagged_text(qnisp_env* env, qn_sexp* form);

 private:
  VExError make_inner();
  VExError create_do_VDraw();
  VExError create_do_VText();
  void append_box();
  void open_stream();
  std::uint32_t last_picture_time_ = 0;
  std::uint32_t picture_interval_ = 200;
};

// The text widget's attributes of a form ("qntext.Algorism" and the
// others) into the record: 0 and *groups set, or -1 and *bad the short
// name of the attribute whose value is none of its table's.
int VerIvod_get_qntext_from_sf(const qn_sym_field* attributes, _VerIvodStatus* status, std::uint32_t* groups,
                               const char** bad);

// Source-over of one coverage pixel of a piece in 10-bit arithmetic: the
// piece's 10-bit channels over the image pixel (bytes A, R, G, B in the
// word 0xAARRGGBB); coverage 0 is full ink, 255 none.
std::uint32_t VerIvod_source_over(std::uint32_t pixel, std::uint32_t colour, unsigned coverage);
// Copies one piece into the image at its rectangle minus (x0, y0).
void VerIvod_copyin(std::uint32_t* pixels, int width, int height, int row_length, const string_pic_piece* piece,
                    int x0, int y0);

// Names of the line-attribute values, as the status list gives them.
const char* verivod_align_name(int alignment);
const char* verivod_direction_name(int direction);
