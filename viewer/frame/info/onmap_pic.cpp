/*
 * Turns label content into a picture by running tr_html with the string-picture operations and
 * reading the result out of the finished sequence.
 */
#include "viewer/frame/info/onmap_pic.h"

#include "lang/heap/gc.h"
#include "runtime/style/style.h"
#include "text/html/tr_html.h"

dsc_ring dsc{&dsc, &dsc};

void* dsc_init(void* argument) {
  dsc.next = &dsc;
  dsc.prev = &dsc;
  return argument;
}

namespace {

// The frames' option words name no writing styles of their own yet: every
// frame lays its labels out in the engine's default style.
lc_writing_style* style_of(daviri_flame*) {
  static const l_char name[] = {'D', 'e', 'f', 'a', 'u', 'l', 't', 'S', 't', 'y', 'l', 'e', 0};
  return get_ws(name);
}

}  // namespace

int get_onmap_string_pic(sp_string_pic* out, daviri_flame* frame, qn_sexp* content) {
  *out = {0, 0, -1, -1, nullptr};
  lc_writing_style* style = style_of(frame);
  // The output was already set to an empty picture, so each failure return leaves the caller
  // something free_pic accepts.
  if (style == nullptr) return -1;
  tr_html_context c{};
  c.ops = &string_pic_op;
  _tr_set_default_lattr(&c.box.lattr);
  c.box.max_line = -1;
  c.box.max_doc = -1;
  c.tag_env = html_env;
  c.style = style;
  c.size = 160;
  qn_sexp* error = tr_html(&c, content, 3);
  // The picture is read only after the sequence has settled. An error from tr_html skips the
  // reading but still passes through this wait and the close.
  tr_wait_stable_sequence(c.sequence);
  sp_string_pic picture{0, 0, -1, -1, nullptr};
  const int r = error == nullptr ? sp_get_sequence_pic(&picture, c.sequence) : -1;
  tr_close_html(&c);
  if (r != 0) {
    free_pic(&picture);
    return -1;
  }
  *out = picture;
  return 0;
}

void free_pic(sp_string_pic* picture) { sp_free_pieces(picture); }
