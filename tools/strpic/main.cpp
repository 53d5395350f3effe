// strpic: draws UTF-8 text with a writing style of one font (through the
// platform font engine) into an 8-bit grey picture, writes it as a PNG and
// prints its advance, ascent and descent in pixels.
//
//   strpic [-v] [-f FAMILY] [-s TENTHS_OF_A_POINT] [-r] -o OUT.png TEXT
//
// -r turns the picture a quarter turn clockwise (vertical text). The style
// lists FAMILY first and the Japanese family after it, so a character the
// family cannot draw (Japanese in a Latin family) falls back to the next
// font one character at a time. Runs of characters that the style gives to
// different fonts are drawn one after the other on one baseline. Standard
// output carries the result line alone; -v lets the font engine trace its
// work on standard error.
#include "app/application.h"
#include "platform/event_loop.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/font/font_engine.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/scheduler/task.h"
#include "tools/png_out/png_out.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The family that draws what the named one cannot.
constexpr const char* kFallbackFamily = "IPAGothic";

struct job {
  std::string family = kFallbackFamily;
  int size = 120;
  bool rotate = false;
  std::string out;
  std::string text;
  int status = 0;
  bool finished = false;
};

int usage() {
  std::fputs("usage: strpic [-v] [-f FAMILY] [-s TENTHS_OF_A_POINT] [-r] -o OUT.png TEXT\n", stderr);
  return 2;
}

// True when the engine's family list holds the name (in any of the names
// fontconfig gives the family).
bool family_exists(const l_char* name) {
  v_font_make_list();
  for (v_font_node* node = v_font_list; node != nullptr; node = node->next) {
    int i = 0;
    while (name[i] != 0 && node->unicode_name[i] == name[i]) ++i;
    if (name[i] == 0 && node->unicode_name[i] == 0) return true;
  }
  return false;
}

// Draws every run and joins the pictures on the baseline.
string_pic draw_text(const std::vector<lcf>& records) {
  std::vector<string_pic> runs;
  for (std::size_t i = 0; i < records.size();) {
    std::size_t j = i;
    while (j < records.size() && records[j].font == records[i].font && records[j].value == records[i].value) ++j;
    std::vector<l_char> codes;
    for (std::size_t k = i; k < j; ++k) codes.push_back(records[k].code);
    string_pic pic{};
    if (records[i].font != nullptr) {
      get_string_pic_font(&pic, records[i].font, records[i].value, codes.data(), static_cast<int>(codes.size()), 0);
    }
    runs.push_back(pic);
    i = j;
  }
  string_pic all{};
  for (const string_pic& p : runs) {
    all.right += p.right - p.left;
    all.top = std::min(all.top, p.top);
    all.bottom = std::max(all.bottom, p.bottom);
  }
  const int w = all.right, h = all.bottom - all.top;
  all.row_length = static_cast<std::int16_t>(w);
  all.pixels = static_cast<unsigned char*>(std::malloc(w > 0 && h > 0 ? w * h : 1));
  std::memset(all.pixels, 255, w > 0 && h > 0 ? w * h : 1);
  int x = 0;
  for (const string_pic& p : runs) {
    const int pw = p.right - p.left;
    for (int y = p.top; y < p.bottom; ++y) {
      for (int c = 0; c < pw; ++c) all.pixels[(y - all.top) * w + x + c] = p.pixels[(y - p.top) * p.row_length + c];
    }
    x += pw;
    std::free(p.pixels);
  }
  return all;
}

void run(void* argument) {
  auto* j = static_cast<job*>(argument);
  init_wct();
  init_platform_font_engine();
  l_char* text = _l_string_1(&utf8_cm, j->text.c_str());
  l_char* family = _l_string_1(&utf8_cm, j->family.c_str());
  if (!family_exists(family)) {
    std::fprintf(stderr, "strpic: no font family named \"%s\" (fc-list : family lists them)\n", j->family.c_str());
    j->status = 1;
    j->finished = true;
    return;
  }
  l_char* fallback = _l_string_1(&utf8_cm, kFallbackFamily);
  font_pri_name fonts[3] = {};
  fonts[0] = {family, LC_NONE, LC_NONE, -1, -1, WS_NEARLY};
  if (j->family != kFallbackFamily && family_exists(fallback)) {
    fonts[1] = {fallback, LC_NONE, LC_NONE, -1, -1, WS_NEARLY};
  }
  const l_char style_name[] = {'s', 't', 'r', 'p', 'i', 'c', 0};
  lc_writing_style* style = new_ws(style_name, fonts, nullptr, nullptr, nullptr, nullptr);
  const ws_cond cond = {WS_PICTURE_ENGINES, nullptr, nullptr};
  lcf* converted = ws_convert(style, &cond, j->size, text, l_strlen(text), 0);
  std::vector<lcf> records;
  for (lcf* p = converted; p->code != 0; ++p) records.push_back(*p);
  d_f_ree(converted);
  string_pic pic = draw_text(records);
  if (j->rotate) {
    string_pic turned{};
    pic_rotate_90(&turned, &pic);
    std::free(pic.pixels);
    pic = turned;
  }
  const int w = pic.right - pic.left, h = pic.bottom - pic.top;
  std::printf("advance %d ascent %d descent %d width %d height %d\n", j->rotate ? h : w, -pic.top, pic.bottom, w, h);
  if (w <= 0 || h <= 0 || write_png_file(j->out, pic.pixels, w, h, png_pixels::grey, static_cast<std::size_t>(pic.row_length)) != 0) {
    std::fprintf(stderr, "strpic: cannot write %s\n", j->out.c_str());
    j->status = 1;
  }
  std::free(pic.pixels);
  j->finished = true;
}

}  // namespace

int main(int argc, char** argv) {
  job j;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-v") {
      font_engine_chatter = true;
    } else if (a == "-f" && i + 1 < argc) {
      j.family = argv[++i];
    } else if (a == "-s" && i + 1 < argc) {
      j.size = std::atoi(argv[++i]);
    } else if (a == "-r") {
      j.rotate = true;
    } else if (a == "-o" && i + 1 < argc) {
      j.out = argv[++i];
    } else if (j.text.empty() && a[0] != '-') {
      j.text = a;
    } else {
      return usage();
    }
  }
  if (j.out.empty() || j.text.empty() || j.size <= 0) return usage();
  platform::HeadlessLoop loop;
  VApplication application(loop);
  application.StartUp();
  create_task(&run, &j, 3, "strpic");
  loop.run_until([&] { return j.finished; }, static_cast<platform::Nanos>(600 * 1e9));
  std::fflush(stdout);
  return j.finished ? j.status : 1;
}
