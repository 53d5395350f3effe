// The text widget from QN: its defaults, the stream, the content loop with
// the attribute stack, the widget's own status groups and their errors,
// the toolkit-object back end's views and embedded widgets, and what a
// destroyed widget answers.
#include "tests/toolkit/bindings/bindings_support.h"

#include "host/stream.h"
#include "lang/printer/print.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/scheduler/task.h"
#include "runtime/system/report.h"
#include "text/html/tr_html.h"
#include "text/layout/tr_layout.h"
#include "text/sequence/tr_sequence.h"
#include "text/widget/ver_ivod.h"
#include "text/widget/vobj_tr_op.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/controls/button.h"
#include "toolkit/draw/custom_draw.h"
#include "toolkit/draw/vdraw.h"
#include "toolkit/views/align_view.h"
#include "toolkit/views/static_text.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using bindings_test::number_after;
using bindings_test::run_qn;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Makes the widget of the form (named t) and waits until its text is laid out.
VerIvod* make(qnisp_env* env, const std::string& form, std::string* out = nullptr) {
  init_VMacro();  // the composites' lock (the harness starts the toolkit without it)
  std::string printed = run_qn(form, env);
  if (out != nullptr) *out = printed;
  auto* w = dynamic_cast<VerIvod*>(vobj_live(number_after(printed, "(t")));
  if (w != nullptr && w->sequence != nullptr) tr_wait_stable_sequence(w->sequence);
  return w;
}

// The value of the quoted text, kept bound in env.
qn_sexp* value_of(qnisp_env* env, const std::string& text) {
  run_qn("(Define probe (quote " + text + "))", env);
  bool found = false;
  return vobj_lookup(env, "probe", &found);
}

struct stored_char {
  std::uint32_t code;
  std::int32_t size;
};

std::vector<stored_char> chars_of(tr_sequence* s) {
  std::vector<stored_char> out;
  tr_lock(s);
  for (tr_char_buf* b = s->bufs.next; b != &s->bufs; b = b->next)
    for (int i = 0; i < b->count; ++i) out.push_back({b->chars[i].code, b->chars[i].size});
  tr_unlock(s);
  return out;
}

std::string text_of(tr_sequence* s) {
  std::string out;
  for (const stored_char& c : chars_of(s)) out += c.code < 128 ? static_cast<char>(c.code) : '?';
  return out;
}

std::vector<VObject*> children_of(VObject* o) {
  std::vector<VObject*> out;
  for (VObjectList* l = o->children; l != nullptr; l = l->next) out.push_back(l->object);
  return out;
}

std::string descriptor_of(VObject* o) {
  std::string out;
  for (const l_char* p = o->descriptor; p != nullptr && *p != 0; ++p) out += static_cast<char>(*p);
  return out;
}

TEST(TextWidget, DefaultsAndTheStatusQuery) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    VerIvod* w = make(env, "([VerIvod name=\"t\"])");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->text_status.algorithm, VERIVOD_VDRAW);
    EXPECT_NE(dynamic_cast<VDraw*>(w->inner), nullptr);
    EXPECT_EQ(w->write_size, 160);
    std::string id = std::to_string(vobj_id_of(w));
    std::string answer = run_qn("([VerIvod flags=\"qntext.Algorism,qntext.Editable,qntext.battr\"] " + id + ")", env);
    // Only class groups asked: no common status items before them.
    EXPECT_EQ(answer,
              "((\"qntext.Algorism\" \"VDraw\") (\"qntext.Editable\" 0) "
              "(((\"qntext.battr.LineAttr.Align\" \"LineStart\") (\"qntext.battr.LineAttr.DefaultDir\" "
              "\"HorizontalLeftToRight\") (\"qntext.battr.LineAttr.Pitch\" 15)) (\"qntext.battr.MaxLinePixels\" -1) "
              "(\"qntext.battr.MaxDocDirPixels\" -1)))")
        << answer;
    // A query creates nothing.
    EXPECT_EQ(vobj_live(vobj_id_of(w) + 2), nullptr);
    // Given attributes are read into the groups and reported back.
    VerIvod* v = make(env, "([VerIvod name=\"t\" qntext.Algorism=\"VText\" qntext.Editable=\"3\" "
                           "qntext.battr.LineAttr.Align=\"Center\" qntext.battr.MaxLinePixels=\"120\"])");
    ASSERT_NE(v, nullptr);
    answer = run_qn("([VerIvod flags=\"qntext.Algorism,qntext.Editable,qntext.battr\"] " +
                        std::to_string(vobj_id_of(v)) + ")", env);
    EXPECT_TRUE(has(answer, "(\"qntext.Algorism\" \"VText\") (\"qntext.Editable\" 1) "
                            "(((\"qntext.battr.LineAttr.Align\" \"Center\")) (\"qntext.battr.MaxLinePixels\" 120) "
                            "(\"qntext.battr.MaxDocDirPixels\" -1))")) << answer;
    // The creation's box attributes shape the box.
    EXPECT_EQ(v->sequence->boxes.next->max_line, 120);
    // Class groups of an object that is not a text widget are refused.
    answer = run_qn("([VerIvod flags=\"qntext.Algorism\"] " + std::to_string(vobj_id_of(w->inner)) + ")", env);
    EXPECT_TRUE(has(answer, "0x80040501")) << answer;
  }));
}

TEST(TextWidget, StreamTakesWholeCodesAndAnswersTheirBytes) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    VerIvod* w = make(env, "([VerIvod name=\"t\"])");
    ASSERT_NE(w, nullptr);
    const std::uint32_t codes[3] = {'a', 0x3042, 'z'};
    EXPECT_EQ(w->_s_write(w->text_stream, codes, 10), 8);
    EXPECT_EQ(w->_s_write(w->text_stream, codes, 3), 0);
    EXPECT_EQ(text_of(w->sequence), "a?");
    EXPECT_EQ(chars_of(w->sequence)[1].code, 0x3042u);
    // Through the stream kind: the same rule.
    EXPECT_EQ(s_write(w->text_stream, codes + 2, 6), 4);
    s_flush(w->text_stream);
    EXPECT_EQ(text_of(w->sequence), "a?z");
    // Reading from the start gives the codes back and moves on.
    w->write_position = {w->sequence->bufs.next, 0};
    std::uint32_t back[4] = {};
    EXPECT_EQ(w->_s_read(w->text_stream, back, 14), 12);
    EXPECT_EQ(back[0], 'a');
    EXPECT_EQ(back[2], 'z');
    EXPECT_EQ(w->_s_read(w->text_stream, back, 16), 0);
  }));
}

TEST(TextWidget, ContentListIsPrintedWithSpacesBetween) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    VerIvod* w = make(env, "([VerIvod name=\"t\"] 1 \"a string\" (2 3))");
    ASSERT_NE(w, nullptr);
    // The string as the printer gives it without flags.
    stream* out = s_open_string_write(&utf8_cm);
    print_sexp(out, value_of(env, "\"a string\""), 0);
    const std::string printed = s_get_string(out);
    s_close(out);
    EXPECT_EQ(text_of(w->sequence), "1 " + printed + " 2 3");
    // "text" prints strings bare; a nested empty list adds nothing.
    VerIvod* bare = make(env, "([VerIvod name=\"t\" ps-flags=\"text\"] \"x\" () \"y\")");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(text_of(bare->sequence), "x y");
  }));
}

std::string printed_as(qn_sexp* value, std::uint32_t flags) {
  stream* out = s_open_string_write(&utf8_cm);
  print_sexp(out, value, flags);
  std::string text = s_get_string(out);
  s_close(out);
  return text;
}

TEST(TextWidget, XmlPsFlagsPrintTheXmlForm) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    VerIvod* lisp = make(env, "([VerIvod name=\"t\"] \"x<y\")");
    VerIvod* xml = make(env, "([VerIvod name=\"t\" ps-flags=\"xml\"] \"x<y\")");
    ASSERT_NE(lisp, nullptr);
    ASSERT_NE(xml, nullptr);
    qn_sexp* value = value_of(env, "\"x<y\"");
    const std::string as_xml = printed_as(value, 1), as_lisp = printed_as(value, 0);
    ASSERT_NE(as_xml, as_lisp);
    EXPECT_EQ(text_of(xml->sequence), as_xml);
    EXPECT_EQ(text_of(lisp->sequence), as_lisp);
    std::string error;
    make(env, "([VerIvod name=\"t\" ps-flags=\"yaml\"] 1)", &error);
    EXPECT_TRUE(has(error, "(\"invalid param of attribute ::\" \"ps-flags\")")) << error;
  }));
}

TEST(TextWidget, AttributeStackRestoresTheSize) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    VerIvod* w = make(env, "([VerIvod name=\"t\" ps-flags=\"text\"] \"a\" ([VerIvodAttr stack=\"1\" fsize=\"300\"]) "
                           "\"b\" (VerIvodPop) \"c\" ([VerIvodAttr stack=\"1\" fsize=\"250\"]) \"d\")");
    ASSERT_NE(w, nullptr);
    std::vector<stored_char> chars = chars_of(w->sequence);
    ASSERT_EQ(text_of(w->sequence), "a b c d");
    EXPECT_EQ(chars[0].size, 160);
    EXPECT_EQ(chars[2].size, 300);
    EXPECT_EQ(chars[4].size, 160);
    EXPECT_EQ(chars[6].size, 250);
    // An entry left on the stack is restored at the end.
    EXPECT_EQ(w->write_size, 160);
  }));
}

TEST(TextWidget, AlgorithmIsFixedAndFormsNeedVText) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    VerIvod* w = make(env, "([VerIvod name=\"t\" qntext.Algorism=\"VText\"])");
    ASSERT_NE(w, nullptr);
    _VerIvodStatus draw = default_VerIvodStatus;
    draw.algorithm = VERIVOD_VDRAW;
    VerIvodResult r = w->set_qntext_status(&draw, VERIVOD_ALGORITHM);
    EXPECT_EQ(r.code, VERR_INVALID_PARAM);
    EXPECT_EQ(w->text_status.algorithm, VERIVOD_VTEXT);
    // Through refer: refused, and the widget goes.
    std::string out = run_qn("(Define __object_list ([VerIvod name=\"t\" qntext.Algorism=\"VText\"]))"
                             "([VerIvod refer=\"t\" qntext.Algorism=\"VDraw\"])",
                             env);
    EXPECT_TRUE(has(out, v_error_text(VERR_INVALID_PARAM))) << out;
    EXPECT_EQ(vobj_live(number_after(out, "(t")), nullptr);
    VerIvod* d = make(env, "([VerIvod name=\"t\"])");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->set_qn_sexp(env, value_of(env, "(VPushButton)")), VERR_INVALID_MODE);
    // In VDraw the content loop stops at an embedded form.
    VerIvod* stopped = make(env, "([VerIvod name=\"t\" ps-flags=\"text\"] \"before\" (VPushButton) \"after\")");
    ASSERT_NE(stopped, nullptr);
    EXPECT_EQ(text_of(stopped->sequence), "before");
  }));
}

TEST(TextWidget, BadAttributeValuesGiveTheirDetail) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    const struct {
      const char* attribute;
      const char* detail;
    } cases[] = {{"qntext.battr.LineAttr.Align=\"Middle\"", "LineAttr.Align"},
                 {"qntext.battr.LineAttr.DefaultDir=\"Diagonal\"", "LineAttr.DefaultDir"},
                 {"qntext.Algorism=\"VPaint\"", "algorism"}};
    for (const auto& c : cases) {
      std::string out = run_qn(std::string("([VerIvod name=\"t\" ") + c.attribute + "])", env);
      EXPECT_TRUE(has(out, "\"VerIvod\" 0x80040503")) << out;
      EXPECT_TRUE(has(out, std::string("(\"invalid param of attribute ::\" \"") + c.detail + "\")")) << out;
      EXPECT_EQ(number_after(out, "(t"), -1) << out;
    }
  }));
}

TEST(TextWidget, TextModeBuildsViewsLinesAndStaticTexts) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    VerIvod* w = make(env, "([VerIvod name=\"t\" qntext.Algorism=\"VText\" ps-flags=\"text\"] \"abc\")");
    ASSERT_NE(w, nullptr);
    auto* inner = dynamic_cast<VHAlignView*>(w->inner);
    ASSERT_NE(inner, nullptr);
    std::vector<VObject*> boxes = children_of(inner);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->get_type(), VT_VALIGN_VIEW);
    std::vector<VObject*> lines = children_of(boxes[0]);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->get_type(), VT_HALIGN_VIEW);
    std::vector<VObject*> texts = children_of(lines[0]);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->get_type(), VT_STATIC_TEXT);
    EXPECT_EQ(descriptor_of(texts[0]), "abc");
    // LineStart in a left-to-right line: left, bottom.
    EXPECT_EQ(texts[0]->alignh, V_ALIGN_LEFT);
    EXPECT_EQ(texts[0]->alignv, V_ALIGN_RIGHT);
    // A line break makes a second line view.
    VerIvod* two = make(env, "([VerIvod name=\"t\" qntext.Algorism=\"VText\" ps-flags=\"text\"] \"ab\" (BR) \"cd\")");
    ASSERT_NE(two, nullptr);
    std::vector<VObject*> box2 = children_of(children_of(two->inner)[0]);
    ASSERT_EQ(box2.size(), 2u);
    // The second line holds the text after the break (and the space the
    // content loop put between the elements).
    std::string second;
    for (VObject* o : children_of(box2[1]))
      for (char c : descriptor_of(o))
        if (c != ' ') second += c;
    EXPECT_EQ(second, "cd");
    // A line limit breaks the words over several line views, each no
    // wider than the limit by its widgets' own widths (spaces are break
    // points by the English rule).
    run_qn("(en ([space data=\" \"]))", env);
    VerIvod* narrow = make(env, "([VerIvod name=\"t\" qntext.Algorism=\"VText\" qntext.battr.MaxLinePixels=\"80\" "
                                "ps-flags=\"text\"] \"one two three four five six seven eight\")");
    ASSERT_NE(narrow, nullptr);
    std::vector<VObject*> rows = children_of(children_of(narrow->inner)[0]);
    EXPECT_GE(rows.size(), 3u);
    std::string joined;
    for (VObject* row : rows) {
      int width = 0;
      for (VObject* t : children_of(row)) {
        width += t->min_size.w;
        for (char c : descriptor_of(t))
          if (c != ' ') joined += c;  // a space at a break belongs to no widget
      }
      EXPECT_LE(width, 80);
    }
    EXPECT_EQ(joined, "onetwothreefourfivesixseveneight");
  }));
}

std::vector<std::string> logged;
void keep_log(int, int, const char* text) { logged.emplace_back(text); }

TEST(TextWidget, PictureTallerThanTheImageLimitIsDrawnClipped) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    VerIvod* w = make(env, "([VerIvod name=\"t\"])");
    ASSERT_NE(w, nullptr);
    // About 24 pixels a line: 1000 lines go well beyond 16384.
    std::vector<std::uint32_t> codes;
    for (int i = 0; i < 1000; ++i) codes.insert(codes.end(), {'l', 'i', 'n', 'e', 10});
    logged.clear();
    set_log_sink(&keep_log);
    w->_s_write(w->text_stream, codes.data(), static_cast<int>(codes.size() * 4));
    tr_wait_stable_sequence(w->sequence);
    set_log_sink(nullptr);
    VImage* image = static_cast<VDraw*>(w->inner)->get_image();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->height, kVerIvodMaxImage);
    EXPECT_LT(image->width, 200);
    v_image_unref(image);
    bool seen = false;
    for (const std::string& l : logged) seen |= has(l, "drawn clipped to");
    EXPECT_TRUE(seen);
  }));
}

// Source-over of one piece pixel as the drawing model states it, written
// apart from the widget's own code.
std::uint32_t model_over(std::uint32_t pixel, std::uint32_t colour, int k) {
  const long h = k == 0 ? 1023 : (255 - k) * 4;
  const long a = static_cast<long>(pixel >> 24);
  const long f = a == 255 ? 1023 : a * 4;
  const long den = (f + h) * 1023 - f * h;
  if (den <= 0) return pixel;
  const long alpha = (f + h - f * h / 1023) / 4;
  const long s[3] = {static_cast<long>(colour & 0x3ff), static_cast<long>(colour >> 10 & 0x3ff),
                     static_cast<long>(colour >> 20 & 0x3ff)};
  const long d[3] = {static_cast<long>(pixel >> 16 & 0xff) * 4, static_cast<long>(pixel >> 8 & 0xff) * 4,
                     static_cast<long>(pixel & 0xff) * 4};
  long out[3];
  for (int i = 0; i < 3; ++i) out[i] = std::min((h * s[i] * 1023 + (1023 - h) * f * d[i]) / den / 4, 255L);
  return static_cast<std::uint32_t>(std::min(alpha, 255L)) << 24 | out[0] << 16 | out[1] << 8 | out[2];
}

TEST(TextWidget, GrabOfTheDrawingEqualsTheModelPicture) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    VerIvod* w = make(env, "([VerIvod name=\"t\" ps-flags=\"text\"] ([FONT COLOR=\"#ff0000\"] \"Red ink\") "
                           "([FONT COLOR=\"#0000ff\"] \"blue ink\"))");
    ASSERT_NE(w, nullptr);
    sp_string_pic pic{};
    ASSERT_EQ(sp_get_sequence_pic(&pic, w->sequence), 0);
    const int width = pic.x1 - pic.x0, height = pic.y1 - pic.y0;
    ASSERT_GT(width, 20);
    ASSERT_GT(height, 5);
    std::vector<std::uint32_t> model(static_cast<std::size_t>(width) * height, 0xffffffffu);
    for (const string_pic_piece* p = pic.pieces; p != nullptr; p = p->next) {
      const int pw = p->x1 - p->x0;
      for (int y = p->y0; y < p->y1; ++y)
        for (int x = p->x0; x < p->x1; ++x) {
          const std::size_t i = static_cast<std::size_t>(y - p->y0) * pw + (x - p->x0);
          if (p->colours[i] == 0x40000000u) continue;
          std::uint32_t& px = model[static_cast<std::size_t>(y - pic.y0) * width + (x - pic.x0)];
          px = p->coverage == nullptr ? 0xff000000u | (p->colours[i] & 0x3ff) >> 2 << 16 |
                                            (p->colours[i] >> 10 & 0x3ff) >> 2 << 8 | (p->colours[i] >> 20 & 0x3ff) >> 2
                                      : model_over(px, p->colours[i], p->coverage[i]);
        }
    }
    sp_free_pieces(&pic);
    auto* draw = dynamic_cast<VDraw*>(w->inner);
    ASSERT_NE(draw, nullptr);
    ASSERT_NE(draw->pane(), nullptr);
    QImage grab = draw->pane()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_GE(grab.width(), width);
    ASSERT_GE(grab.height(), height);
    int differ = 0, reddish = 0, bluish = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::uint32_t want = model[static_cast<std::size_t>(y) * width + x];
        const std::uint32_t got = grab.pixel(x, y);
        differ += (want & 0xffffff) != (got & 0xffffff) ? 1 : 0;
        const int r = want >> 16 & 0xff, g = want >> 8 & 0xff, b = want & 0xff;
        reddish += r > 200 && g < 60 && b < 60 ? 1 : 0;
        bluish += b > 200 && r < 60 && g < 60 ? 1 : 0;
      }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(reddish, 20);
    EXPECT_GT(bluish, 20);
  }));
}


TEST(TextWidget, CopyinIsTheSourceOverOfEachPixel) {
  // A piece of every coverage (columns) in several inks (rows, two in
  // turn, and no ink) over rows of white, opaque, translucent and clear
  // image pixels, placed partly outside the image: each pixel inside is
  // the formula's result, each outside untouched.
  const std::uint32_t inks[] = {0x0u, 0x3ffu, 0x1230456u, 0x40000000u, 0x3fffffffu, 0x0u};
  const std::uint32_t grounds[] = {0xffffffffu, 0xff8040c0u, 0xff000000u, 0x80ff0000u, 0x00000000u, 0xfe7f7f7fu};
  constexpr int kCut = 3;  // columns left of the image
  constexpr int pw = 256, width = pw - kCut + 2;
  const int ph = static_cast<int>(std::size(inks) * std::size(grounds));
  for (bool partial : {true, false}) {
    std::vector<std::uint32_t> colours, image;
    std::vector<unsigned char> coverage;
    for (int y = 0; y < ph; ++y) {
      for (int x = 0; x < pw; ++x) {
        colours.push_back(inks[y % std::size(inks)]);
        coverage.push_back(static_cast<unsigned char>(x));
      }
      for (int x = 0; x < width; ++x) image.push_back(grounds[y / std::size(inks)]);
    }
    string_pic_piece piece{};
    piece.x0 = 10 - kCut, piece.y0 = 20, piece.x1 = piece.x0 + pw, piece.y1 = piece.y0 + ph;
    piece.colours = colours.data();
    piece.coverage = partial ? coverage.data() : nullptr;
    const std::vector<std::uint32_t> before = image;
    VerIvod_copyin(image.data(), width, ph, width, &piece, 10, 20);
    int wrong = 0;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < width; ++x) {
        const int px = x + kCut;
        const std::size_t i = static_cast<std::size_t>(y) * pw + px;
        const std::uint32_t ground = before[static_cast<std::size_t>(y) * width + x];
        std::uint32_t want = ground;
        if (px < pw && colours[i] != 0x40000000u) {
          const std::uint32_t c = colours[i];
          const std::uint32_t solid =
              0xff000000u | (c & 0x3ff) >> 2 << 16 | (c >> 10 & 0x3ff) >> 2 << 8 | (c >> 20 & 0x3ff) >> 2;
          // Without coverage every pixel that has a colour is full ink.
          if (!partial) want = solid;
          else if (coverage[i] != 255) want = VerIvod_source_over(ground, c, coverage[i]);
        }
        wrong += image[static_cast<std::size_t>(y) * width + x] != want ? 1 : 0;
      }
    EXPECT_EQ(wrong, 0) << (partial ? "with coverage" : "solid");
  }
}

TEST(TextWidget, PictureIsTheReadOutPiecesCopiedIn) {
  // The widget's picture, horizontal and vertical, with colours and links
  // (underlined below, or beside upright and sideways runs), pixel for
  // pixel the read-out's pieces copied onto white.
  const char* forms[] = {
      "([VerIvod name=\"t\" ps-flags=\"text\" qntext.battr.MaxLinePixels=\"90\"] ([FONT COLOR=\"#ff0000\"] "
      "\"Red ink\") ([A HREF=\"x\"] \"a link that wraps\") ([FONT COLOR=\"#0000ff\"] \"blue\"))",
      "([VerIvod name=\"t\" ps-flags=\"text\" qntext.battr.LineAttr.DefaultDir=\"VirticalRightToLeft\"] "
      "([A HREF=\"x\"] \"\u30ea\u30f3\u30afabc\") \"\u65e5\u672c\")",
  };
  for (const char* form : forms) {
    ASSERT_TRUE(bindings_test::run([form] {
      qnisp_env* env = bindings_test::inside_window();
      VerIvod* w = make(env, form);
      ASSERT_NE(w, nullptr);
      sp_string_pic pic{};
      int full_w = 0, full_h = 0;
      ASSERT_EQ(sp_get_sequence_pic_clipped(&pic, w->sequence, kVerIvodMaxImage, &full_w, &full_h), 0);
      const int width = pic.x1 - pic.x0, height = pic.y1 - pic.y0;
      ASSERT_GT(width, 5);
      ASSERT_GT(height, 5);
      std::vector<std::uint32_t> want(static_cast<std::size_t>(width) * height, 0xffffffffu);
      int links = 0;
      for (const string_pic_piece* p = pic.pieces; p != nullptr; p = p->next) {
        VerIvod_copyin(want.data(), width, height, width, p, pic.x0, pic.y0);
        links += (p->flags & SP_PIECE_LINK) != 0 ? 1 : 0;
      }
      sp_free_pieces(&pic);
      EXPECT_GT(links, 0);
      VImage* image = static_cast<VDraw*>(w->inner)->get_image();
      ASSERT_NE(image, nullptr);
      ASSERT_EQ(image->width, width);
      ASSERT_EQ(image->height, height);
      ASSERT_EQ(v_image_draw_start(image, 0), 0);
      int differ = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          differ += image->pixels[static_cast<std::ptrdiff_t>(y) * image->row_length + x] !=
                            want[static_cast<std::size_t>(y) * width + x] ? 1 : 0;
      v_image_draw_end(image);
      v_image_unref(image);
      EXPECT_EQ(differ, 0) << form;
    }));
  }
}

TEST(TextWidget, EmbeddedFormsBecomeLiveWidgetsFoundByName) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    std::string out;
    VerIvod* w = make(env,
                      "([VerIvod name=\"t\" qntext.Algorism=\"VText\" ps-flags=\"text\"] \"press\" "
                      "([VPushButton name=\"b\" descriptor=\"Button b\"]) \"here\")",
                      &out);
    ASSERT_NE(w, nullptr);
    // The entry carries flag 1.
    EXPECT_EQ(out, "((t " + std::to_string(vobj_id_of(w)) + " 1))");
    qn_sexp* found = vtr_get_object_by_name(w->sequence, to_l_string(std_cm, "b"));
    ASSERT_EQ(get_type(found), SEXP_INTEGER);
    VObject* b = vobj_live(as_integer(found)->value);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->get_type(), VT_PUSH_BUTTON);
    EXPECT_EQ(descriptor_of(b), "Button b");
    // Made under the line's view, between the two texts.
    VObject* line = children_of(children_of(w->inner)[0])[0];
    EXPECT_EQ(b->parent, line);
    // The texts before and after it (spaces may stand as widgets of their
    // own, by the English rule that another test may have set).
    std::string before, after;
    bool past = false;
    for (VObject* o : children_of(line)) {
      if (o == b) {
        past = true;
        continue;
      }
      EXPECT_EQ(o->get_type(), VT_STATIC_TEXT);
      for (char c : descriptor_of(o))
        if (c != ' ') (past ? after : before) += c;
    }
    EXPECT_TRUE(past);
    EXPECT_EQ(before, "press");
    EXPECT_EQ(after, "here");
    // The composite answers for it, and names nothing it does not hold.
    EXPECT_EQ(w->get_object_by_name(reinterpret_cast<unsigned long*>(const_cast<l_char*>(to_l_string(std_cm, "b")))), b);
    EXPECT_EQ(vtr_get_object_by_name(w->sequence, to_l_string(std_cm, "nobody")), nullptr);
    // A failing form is logged; the line goes on without it.
    logged.clear();
    set_log_sink(&keep_log);
    VerIvod* bad = make(env, "([VerIvod name=\"t\" qntext.Algorism=\"VText\" ps-flags=\"text\"] \"x\" "
                             "([VPushButton refer=\"nowhere\"]) \"y\")");
    set_log_sink(nullptr);
    ASSERT_NE(bad, nullptr);
    std::string shown;
    for (VObject* o : children_of(children_of(children_of(bad->inner)[0])[0])) {
      EXPECT_EQ(o->get_type(), VT_STATIC_TEXT);
      for (char c : descriptor_of(o))
        if (c != ' ') shown += c;
    }
    EXPECT_EQ(shown, "xy");
    bool seen = false;
    for (const std::string& l : logged) seen |= has(l, "v_tr OBJECT");
    EXPECT_TRUE(seen);
  }));
}

TEST(TextWidget, DestroyedWidgetAnswersMinusOneAndMinus1005) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    VerIvod* w = make(env, "([VerIvod name=\"t\" qntext.Algorism=\"VText\"])");
    ASSERT_NE(w, nullptr);
    // Much text queued, then destroyed while the layout task has work.
    std::vector<std::uint32_t> codes(20000);
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = i % 50 == 49 ? 10 : 'a' + i % 26;
    EXPECT_EQ(w->_s_write(w->text_stream, codes.data(), static_cast<int>(codes.size() * 4)),
              static_cast<int>(codes.size() * 4));
    EXPECT_EQ(w->destroy(), 0);
    EXPECT_EQ(w->sequence, nullptr);
    const std::uint32_t c = 'x';
    EXPECT_EQ(w->_s_write(nullptr, &c, 4), -1);
    EXPECT_EQ(w->_s_read(nullptr, nullptr, 4), -1);
    _VerIvodStatus st;
    EXPECT_EQ(w->get_qntext_status(&st, VERIVOD_ALGORITHM).code, VERR_DESTROYED);
    EXPECT_EQ(w->set_qntext_status(&st, VERIVOD_EDITABLE).code, VERR_DESTROYED);
    EXPECT_EQ(w->set_qn_sexp(env, nullptr), VERR_DESTROYED);
    VObjectStatus vs;
    EXPECT_EQ(w->get_status(&vs, VSF_FSIZE).code, VERR_DESTROYED);
    // The same in VDraw mode, with its callback still to come.
    VerIvod* d = make(env, "([VerIvod name=\"t\"])");
    ASSERT_NE(d, nullptr);
    d->_s_write(d->text_stream, codes.data(), static_cast<int>(codes.size() * 4));
    EXPECT_EQ(d->destroy(), 0);
    EXPECT_EQ(d->_s_write(nullptr, &c, 4), -1);
    EXPECT_EQ(d->get_qntext_status(&st, VERIVOD_BOX).code, VERR_DESTROYED);
  }));
}

}  // namespace

namespace {

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

TEST(TextWidgetLarge, TenMegabytesAreLaidOutWhileOtherTasksRun) {
  ASSERT_TRUE(bindings_test::run([] {
    qnisp_env* env = bindings_test::inside_window();
    VerIvod* w = make(env, "([VerIvod name=\"t\" qntext.battr.MaxLinePixels=\"400\"])");
    ASSERT_NE(w, nullptr);
#if defined(KELDAR_SANITIZE)
    // Under the sanitizers a tenth, so that the harness's minute holds on a
    // loaded machine.
    constexpr int kBytes = 1 << 20;
#else
    constexpr int kBytes = 10 << 20;
#endif
    const char* given = std::getenv("KELDAR_TEXT_WIDGET_BYTES");
    const int bytes = given != nullptr ? std::atoi(given) : kBytes;
    std::vector<std::uint32_t> codes(static_cast<std::size_t>(bytes / 4));
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = i % 64 == 63 ? 10 : (i % 7 == 6 ? ' ' : 'a' + i % 26);
    const double start = now_ms();
    EXPECT_EQ(w->_s_write(w->text_stream, codes.data(), bytes), bytes);
    // The Qt loop's timer fires only when the layout task lets the loop run.
    double longest = 0, last = now_ms();
    int turns = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const double t = now_ms();
      longest = std::max(longest, t - last);
      last = t;
      ++turns;
    });
    timer.start(5);
    tr_wait_stable_sequence(w->sequence);
    timer.stop();
    std::printf("%d bytes: stable after %.0f ms, %d turns, longest gap %.1f ms\n", bytes, now_ms() - start, turns,
                longest);
    // The loop was served while the text was laid out: a layout task that
    // kept the processor to the end would let the timer fire once at most.
    // (How long the turns take is the benchmarks' matter, not a test's.)
    EXPECT_GE(turns, 5);
    w->destroy();
  }));
}

}  // namespace
