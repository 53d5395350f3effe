// Putting a descriptor into a pane: the font, the bytes of the default
// encoding (cut at 255 bytes, newlines as carriage returns, "?" for what it
// cannot carry) shown as Qt text, and the room the text needs.
#include "toolkit/pane/v_pane.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/charcode/convert_core.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/style/style.h"

#include <QAbstractButton>
#include <QFont>
#include <QFontMetricsF>
#include <QLabel>

#include <cmath>
#include <cstring>

namespace {

constexpr const char* kDefaultFamily = "DejaVu Sans";
constexpr const char* kToolkitEngineKind = "QuickDraw";

// Internal codes as Qt text (through UTF-8).
QString to_qstring(const l_char* codes, std::size_t n) {
  if (codes == nullptr || n == 0) return {};
  std::size_t size = 0;
  // The block belongs to this function: fromUtf8 copies the bytes, after which d_f_ree gives it
  // back.
  char* bytes = encode_to_block(&utf8_cm, codes, n, &size, __FILE__, __LINE__);
  QString text = QString::fromUtf8(bytes, static_cast<qsizetype>(size));
  d_f_ree(bytes);
  return text;
}

// Lead bytes lie in two ranges; the gap from 0xA1 to 0xDF holds the single-byte half-width
// katakana, which must not swallow the byte after them.
bool is_sjis_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

}  // namespace

QFont v_descriptor_font(const l_char* text, void* ws, std::int32_t fsize, std::int32_t* size_out) {
  QString family = kDefaultFamily;
  std::int32_t size = fsize;
  if (ws != nullptr && text != nullptr) {
    int chosen_size = 0;
    // Any font of the style may answer; the choice stands only when it is
    // one of the toolkit's engine (below).
    const ws_cond any{WS_ANY_FONT, nullptr, nullptr};
    wfont* font = lc_select_font(&chosen_size, text, l_strlen(text), static_cast<lc_writing_style*>(ws), fsize,
                                 &any, 0);
    // A font of another engine is turned down whole: the default family and fsize both stay, even
    // when the lookup gave a chosen_size.
    if (font != nullptr && font->type != nullptr && std::strcmp(font->type->name, kToolkitEngineKind) == 0 &&
        font->name != nullptr) {
      family = to_qstring(font->name, static_cast<std::size_t>(l_strlen(font->name)));
      if (chosen_size > 0) size = chosen_size;
    }
  }
  QFont font(family);
  // Sizes count tenths of a pixel and the division drops the remainder: 130 gives 13, 125 gives
  // 12. A result of 0 leaves the font's own size, as QFont takes only pixel sizes above 0.
  int pixels = size > 0 ? size / 10 : 0;
  if (pixels > 0) font.setPixelSize(pixels);
  if (size_out != nullptr) *size_out = size;
  return font;
}

std::string mac_string(const l_char* text, std::size_t max_codes) {
  std::string bytes;
  if (text == nullptr) return bytes;
  code_manager* cm = std_cm != nullptr ? std_cm : &sjis_cm;
  void* state = cm->open(nullptr);
  unsigned char out[16];
  std::size_t done = 0;
  for (const l_char* p = text; *p != 0 && done < max_codes; ++p, ++done) {
    // An encoding whose longest sequence would not fit the 16-byte buffer is never asked to
    // encode; each code then comes out as "?", as does one that encode turns down.
    int n = cm->max_bytes <= static_cast<int>(sizeof out) ? cm->encode(out, state, *p) : 0;
    if (n <= 0) bytes.push_back('?');
    else bytes.append(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
  }
  unsigned char tail[16];
  // Closing the encoder can still give bytes, and they belong after those of the last code.
  int n = cm->close(tail, state);
  if (n > 0 && n <= static_cast<int>(sizeof tail)) bytes.append(reinterpret_cast<const char*>(tail), n);
  return bytes;
}

void v_nl2rt(std::string& bytes) {
  // With no default encoding set, the bytes are taken as Shift-JIS, matching the fallback in
  // mac_string. Under other encodings each byte equal to 10 is changed without looking for
  // double-byte pairs.
  bool double_byte = std_cm == nullptr || std_cm == &sjis_cm;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (double_byte && is_sjis_lead(b)) {
      ++i;  // the trail byte may be 10 and is no newline
      continue;
    }
    if (b == 10) bytes[i] = 13;
  }
}

QString v_shown_text(const std::string& bytes) {
  if (bytes.empty()) return {};
  std::size_t count = 0;
  code_manager* cm = std_cm != nullptr ? std_cm : &sjis_cm;
  l_char* codes = decode_to_block(cm, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &count,
                                  __FILE__, __LINE__);
  // v_nl2rt left the breaks as 13. They are turned back on decoded codes rather than on bytes, so
  // half of a double-byte character cannot be mistaken for one.
  for (std::size_t i = 0; i < count; ++i)
    if (codes[i] == 13) codes[i] = 10;
  QString text = to_qstring(codes, count);
  d_f_ree(codes);
  return text;
}

VSize v_size_from_line_bounds(const std::vector<QSizeF>& bounds) {
  int width = 0;
  int height = 0;
  for (const QSizeF& b : bounds) {
    // Each line is rounded up by itself. Widths 40.2 and 40.6 give 41 and 42, so the block is 42
    // wide; two heights of 15.3 give 16 + 16 = 32, not the 31 of their sum.
    width = std::max(width, static_cast<int>(std::ceil(b.width() + 0.5)));
    height += static_cast<int>(std::ceil(b.height()));
  }
  // The cap at 32767 keeps a huge text from wrapping to a negative 16-bit size.
  return {static_cast<std::int16_t>(std::min(width, 0x7fff)), static_cast<std::int16_t>(std::min(height, 0x7fff))};
}

VSize v_min_size_of_shown(const QString& shown, const QFont& font) {
  if (shown.isEmpty()) return {0, 0};
  QFontMetricsF metrics(font);
  std::vector<QSizeF> bounds;
  for (const QString& line : shown.split(QLatin1Char('\n'))) {
    QRectF b = metrics.boundingRect(line);
    // An empty line still takes the font's height.
    bounds.emplace_back(b.width(), line.isEmpty() ? metrics.height() : b.height());
  }
  return v_size_from_line_bounds(bounds);
}

VSize v_min_size_from_desc(const l_char* text, const QString& family, std::int32_t fsize) {
  if (text == nullptr || text[0] == 0) return {0, 0};
  QFont font(family.isEmpty() ? QString(kDefaultFamily) : family);
  font.setPixelSize((fsize > 0 ? fsize : 130) / 10);
  return v_min_size_of_shown(to_qstring(text, static_cast<std::size_t>(l_strlen(text))), font);
}

void v_set_descriptor(QWidget* pane, const l_char* text, void* ws, std::int32_t fsize, bool vertical,
                      VSize* min_size) {
  std::int32_t size = fsize;
  QFont font = v_descriptor_font(text, ws, fsize, &size);
  // A null pane makes both casts null and the pane branches below do nothing, so a call can serve
  // just to measure through min_size.
  auto* label = qobject_cast<QLabel*>(pane);
  auto* button = qobject_cast<QAbstractButton*>(pane);
  QString shown;
  if (text != nullptr && text[0] != 0) {
    const l_char* source = vertical ? v_make_vert_desc(text) : text;
    // Every code gives at least one byte: no more codes than bytes shown
    // need converting, however long the descriptor.
    std::string bytes = mac_string(source, kPaneTextLimit + 1);
    if (bytes.size() > static_cast<std::size_t>(kPaneTextLimit)) bytes.resize(kPaneTextLimit);
    v_nl2rt(bytes);
    shown = v_shown_text(bytes);
  }
  if (label != nullptr) {
    label->setFont(font);
    label->setText(shown);
  } else if (button != nullptr) {
    button->setFont(font);
    button->setText(shown);
  } else if (pane != nullptr) {
    pane->setFont(font);
  }
  if (min_size != nullptr) {
    // The room is measured in the family chosen above, at fsize, or at 13 pixels when fsize is 0
    // or less.
    QFont measured(font.family());
    measured.setPixelSize((fsize > 0 ? fsize : 130) / 10);
    *min_size = v_min_size_of_shown(shown, measured);
  }
}
