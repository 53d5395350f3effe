// textlayout: lays a UTF-8 text file (or, with --tagged, a tagged-text
// form) out through the text engine's picture back end and writes a PNG.
//
//   textlayout [--width W] [--dir h|v|rtl] [--rules FILE.qn] [--tagged]
//              [--size TENTHS] [--pitch TENTHS] [--lines] -o OUT.png FILE
//
// --width limits the line length in pixels (unlimited without it); --dir
// gives the box's writing direction: horizontal left-to-right (h, the
// default), vertical right-to-left (v) or horizontal right-to-left (rtl).
// --pitch sets the line height in tenths of the line's glyph extent (15,
// half a line again, unless given; 10 sets lines edge to edge). --rules evaluates a QN file with the language rule forms first. --lines
// prints each box line's text (UTF-8), one per line, on standard output.
#include "app/application.h"
#include "builtins/registry/registration.h"
#include "host/startup/init_qn.h"
#include "host/stream.h"
#include "lang/eval/eval_run.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "lang/values/env.h"
#include "platform/event_loop.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/font/font_engine.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/task.h"
#include "text/html/tr_html.h"
#include "text/lang/tr_lang.h"
#include "text/layout/tr_layout.h"
#include "text/rules/ex_language.h"
#include "tools/textlayout/render.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct job {
  int width = -1;
  std::int16_t direction = TR_DIR_H_LTOR;
  std::string rules, out, file;
  bool tagged = false, lines = false;
  int size = 160;
  int pitch = -1;
  int status = 0;
  bool finished = false;
};

int usage() {
  std::fputs("usage: textlayout [--width W] [--dir h|v|rtl] [--rules FILE.qn] [--tagged] [--size TENTHS] [--pitch TENTHS] [--lines] "
             "-o OUT.png FILE\n",
             stderr);
  return 2;
}

bool read_file(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

std::string utf8(std::uint32_t c) {
  std::string o;
  if (c < 0x80) {
    o += static_cast<char>(c);
  } else if (c < 0x800) {
    o += static_cast<char>(0xC0 | (c >> 6));
    o += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    o += static_cast<char>(0xE0 | (c >> 12));
    o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    o += "?";
  }
  return o;
}

void print_lines(tr_sequence* s) {
  tr_lock(s);
  for (tr_box* b = s->boxes.next; b != &s->boxes; b = b->next) {
    for (tr_box_line* bl = b->lines; bl != nullptr; bl = bl->next) {
      std::string line;
      for (tr_lang_line* ll = bl->lines; ll != nullptr; ll = ll->next) {
        for (tr_ptr p = ll->start; p.buf != nullptr && tr_ptr_cmp(p, ll->end) < 0; p = tr_ptr_next(s, p)) {
          const std::uint32_t c = tr_ptr_char(p)->code;
          if (c != 10 && c != 13) line += utf8(c);
        }
      }
      std::printf("%s\n", line.c_str());
    }
  }
  tr_unlock(s);
}

// Rules first: their forms run in a child of Env1; errors go to stderr.
bool run_rules(const std::string& path) {
  std::string text;
  if (!read_file(path, &text)) {
    std::fprintf(stderr, "textlayout: cannot read %s\n", path.c_str());
    return false;
  }
  stream* out = s_open_string_write(&utf8_cm);
  // The file is UTF-8 whatever the default code set.
  stream* in = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  eval_stream(new_env(Env1), in, path.c_str(), out);
  const char* printed = s_get_string(out);
  if (printed != nullptr && std::string(printed).find("%E") != std::string::npos) std::fputs(printed, stderr);
  s_close(out);
  return true;
}

void run(void* argument) {
  auto* j = static_cast<job*>(argument);
  init_qn();
  init_script_language();
  char prog[] = "textlayout";
  char* argv[] = {prog, nullptr};
  init_function(Env0, Env1, 1, argv);
  init_wct();
  init_platform_font_engine();
  set_ws_locale("ja");
  init_text_render();
  init_tr_html();
  init_ex_language(Env1);
  GcScope scope("textlayout");
  std::string text;
  if ((!j->rules.empty() && !run_rules(j->rules)) || !read_file(j->file, &text)) {
    if (j->status == 0) std::fprintf(stderr, "textlayout: cannot read %s\n", j->file.c_str());
    j->status = 1;
    j->finished = true;
    return;
  }
  lc_writing_style* style = get_ws(_l_string_2(&ascii_cm, "DefaultStyle"));
  tr_html_context c{};
  c.ops = &string_pic_op;
  _tr_set_default_lattr(&c.box.lattr);
  c.box.lattr.direction = j->direction;
  c.box.max_line = j->width;
  if (j->pitch > 0) c.box.lattr.pitch = static_cast<std::int16_t>(j->pitch);
  c.box.max_doc = -1;
  c.tag_env = html_env;
  c.style = style;
  c.size = j->size;
  qn_sexp* content = nullptr;
  if (j->tagged) {
    stream* s = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
    qn_sexp* forms = n_init_parse(s, j->file.c_str(), j->file.c_str());
    if (get_type(forms) == SEXP_ERROR) {
      std::fprintf(stderr, "textlayout: %s does not read as QN\n", j->file.c_str());
      j->status = 1;
      j->finished = true;
      return;
    }
    content = car(forms);
  } else {
    l_char* codes = _xx_nl_copy_str_1(&utf8_cm, text.c_str(), __FILE__, __LINE__);
    content = get_string(codes);
    d_f_ree(codes);
  }
  qn_sexp* error = tr_html(&c, content, 3);
  if (error != nullptr) std::fputs("textlayout: the content stopped at an error; what came before is laid out\n", stderr);
  tr_wait_stable_sequence(c.sequence);
  if (j->lines) print_lines(c.sequence);
  sp_string_pic pic;
  if (sp_get_sequence_pic(&pic, c.sequence) != 0) {
    std::fprintf(stderr, "textlayout: the picture would be larger than %d x %d\n", kSpMaxPicture, kSpMaxPicture);
    j->status = 1;
  } else {
    if (write_pieces_png(j->out, pic, 8) != 0) {
      std::fprintf(stderr, "textlayout: cannot write %s\n", j->out.c_str());
      j->status = 1;
    }
    sp_free_pieces(&pic);
  }
  tr_close_html(&c);
  j->finished = true;
}

}  // namespace

// Reached from here for as long as the process runs (the layout task holds
// it), so that it is never taken for a leak.
[[gnu::used]] job* g_job = nullptr;

int main(int argc, char** argv) {
  static job the_job;
  job* j = &the_job;
  g_job = j;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--width" && more) {
      j->width = std::atoi(argv[++i]);
    } else if (a == "--dir" && more) {
      const std::string d = argv[++i];
      if (d == "h") j->direction = TR_DIR_H_LTOR;
      else if (d == "v") j->direction = TR_DIR_V_RTOL;
      else if (d == "rtl") j->direction = TR_DIR_H_RTOL;
      else return usage();
    } else if (a == "--rules" && more) {
      j->rules = argv[++i];
    } else if (a == "--tagged") {
      j->tagged = true;
    } else if (a == "--lines") {
      j->lines = true;
    } else if (a == "--size" && more) {
      j->size = std::atoi(argv[++i]);
    } else if (a == "--pitch" && more) {
      j->pitch = std::atoi(argv[++i]);
      if (j->pitch <= 0 || j->pitch > 100) return usage();
    } else if (a == "-o" && more) {
      j->out = argv[++i];
    } else if (j->file.empty() && !a.empty() && a[0] != '-') {
      j->file = a;
    } else {
      return usage();
    }
  }
  if (j->out.empty() || j->file.empty()) return usage();
  static platform::HeadlessLoop* loop = new platform::HeadlessLoop;
  static VApplication* application = new VApplication(*loop);
  application->StartUp();
  create_task(&run, j, 3, "textlayout");
  loop->run_until([&] { return j->finished; }, static_cast<platform::Nanos>(3600 * 1e9));
  std::fflush(stdout);
  return j->finished ? j->status : 1;
}
