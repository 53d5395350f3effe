// The system clipboard through Qt: text as UTF-8 (converted from and to
// the default encoding here only), images as Qt images (image/png on X11).
#include "toolkit/clipboard/clipboard.h"

#include "runtime/charcode/code_manager.h"
#include "runtime/charcode/convert_core.h"
#include "runtime/memory/d_alloc.h"
#include "toolkit/image/vimage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// What get_data_type handed out, until release_data.
std::string kept;
bool kept_valid = false;
std::uint32_t kept_type = 0;

// Null until the application object exists, since Qt has no clipboard to give before that; the
// callers test for it.
QClipboard* system_clipboard() { return QGuiApplication::instance() != nullptr ? QGuiApplication::clipboard() : nullptr; }

// Bytes of the default encoding as Qt text.
QString std_to_qstring(const char* bytes, std::size_t n) {
  // Without this, nothing would stop a call of length 0 from reaching the decoder; the null
  // QString returned here counts as empty text.
  if (n == 0) return {};
  std::size_t count = 0;
  l_char* codes = vdata_decode_std(bytes, n, &count);
  std::size_t size = 0;
  char* utf8 = encode_to_block(&utf8_cm, codes, count, &size, __FILE__, __LINE__);
  // fromUtf8 copies the bytes, so both debug-allocated blocks can be freed right after it.
  QString text = QString::fromUtf8(utf8, static_cast<qsizetype>(size));
  d_f_ree(utf8);
  d_f_ree(codes);
  return text;
}

// Qt text as bytes of the default encoding, in slices so that a large text
// never needs its 32-bit form whole; "?" for what the encoding cannot
// carry (among them the replacement of bytes that were not UTF-8).
std::string qstring_to_std(const QString& text) {
  constexpr qsizetype kSlice = 1 << 16;
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  // The loop moves on at each turn: n shrinks by one only when more text follows, and then it was
  // 65536. A text of 100000 units goes in slices of 65536 and 34464.
  for (qsizetype at = 0; at < text.size();) {
    qsizetype n = std::min(kSlice, text.size() - at);
    // A high surrogate at index 65535 would be parted from its low half, and each half alone is
    // not valid text and would be lost. The slice then ends at 65535 units and the next one starts
    // with the whole pair.
    if (at + n < text.size() && text.at(at + n - 1).isHighSurrogate()) --n;  // keep a pair whole
    QByteArray utf8 = text.mid(at, n).toUtf8();
    std::size_t count = 0;
    l_char* codes = decode_to_block(&utf8_cm, reinterpret_cast<const unsigned char*>(utf8.constData()),
                                    static_cast<std::size_t>(utf8.size()), &count, __FILE__, __LINE__);
    std::size_t size = 0;
    char* bytes = vdata_encode_std(codes, count, &size);
    out.append(bytes, size);
    d_f_ree(bytes);
    d_f_ree(codes);
    at += n;
  }
  return out;
}

}  // namespace

bool VClipboard::is_data_type_available(std::uint32_t type) {
  QClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return false;
  const QMimeData* mime = clipboard->mimeData();
  if (mime == nullptr) return false;
  if (type == kScrapText) return mime->hasText();
  if (type == kScrapPicture) return mime->hasImage();
  return false;
}

// The last parameter has no effect here, because setText replaces whatever the clipboard held.
void VClipboard::set_data_type(std::uint32_t type, std::int32_t length, const char* bytes, bool) {
  QClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr || type != kScrapText) return;
  // The clipboard receives text without its terminating 0.
  if (length > 0 && bytes[length - 1] == 0) --length;
  // A negative length would turn into a huge size_t, so it counts as 0. The bytes "ab" and a 0
  // with length 3 arrive here as length 2.
  clipboard->setText(std_to_qstring(bytes, static_cast<std::size_t>(std::max(length, 0))));
}

// The pointer returned leads into kept, so the next call of this method ends its life just as
// release_data does.
const char* VClipboard::get_data_type(std::uint32_t type, std::int32_t& length) {
  release_data();
  length = 0;
  QClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr || type != kScrapText) return nullptr;
  QString text = clipboard->text();
  // Measured as UTF-16, two bytes a unit, before any conversion is paid for: 134217728 units just
  // pass and one more is refused.
  if (static_cast<std::int64_t>(text.size()) * 2 > kTextLimit) {
    std::fprintf(stderr, "clipboard: a text of %lld characters refused\n", static_cast<long long>(text.size()));
    return nullptr;
  }
  if (text.isEmpty()) return nullptr;
  kept = qstring_to_std(text);
  text = QString();
  if (kept.empty()) return nullptr;
  kept_valid = true;
  kept_type = type;
  length = static_cast<std::int32_t>(kept.size());
  return kept.data();
}

void VClipboard::release_data() {
  kept.clear();
  // clear alone may keep the capacity, and a large text would go on holding its memory.
  kept.shrink_to_fit();
  kept_valid = false;
  kept_type = 0;
}

void VClipboard::set_image(VImage* image, std::int32_t* length, bool) {
  QClipboard* clipboard = system_clipboard();
  v_image_draw_start(image, 0);
  // The deep copy parts the clipboard's image from the object's pixels, which may be drawn on
  // again after v_image_draw_end.
  QImage copy = v_image_qimage_view(image).copy();
  v_image_draw_end(image);
  if (copy.isNull()) copy = QImage(image->width, image->height, QImage::Format_ARGB32);
  if (length != nullptr) *length = static_cast<std::int32_t>(copy.sizeInBytes());
  if (clipboard != nullptr) clipboard->setImage(copy);
}

// Copies the Qt image into a new VImage and wraps that. With no image, or a refused one, made
// stays null and the VdataImage constructor sets the error word to -1, so the caller gets an
// object either way.
VdataImage* read_clipboard_image() {
  i_lock_task(cb_lock);
  QClipboard* clipboard = system_clipboard();
  QImage image = clipboard != nullptr ? clipboard->image() : QImage();
  VImage* made = nullptr;
  if (!image.isNull()) {
    made = v_image_new(image.width(), image.height(), 32);
    if (made == nullptr) {
      std::fprintf(stderr, "clipboard: an image of %d x %d refused\n", image.width(), image.height());
    } else {
      // Brings the pixels to four bytes each, which the row copy below counts on.
      QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
      v_image_draw_start(made, 0);
      // Rows are copied one by one because the two images may pad their rows differently; only
      // width x 4 bytes of each are moved.
      for (int y = 0; y < made->height; ++y)
        std::memcpy(made->pixels + static_cast<std::ptrdiff_t>(y) * made->row_length, pixels.constScanLine(y),
                    static_cast<std::size_t>(made->width) * 4);
      v_image_draw_end(made);
    }
  }
  auto* data = new VdataImage(made);
  // The VdataImage took a reference of its own, so the one from v_image_new is given up here.
  v_image_unref(made);
  i_unlock_task(cb_lock, "cb_lock");
  return data;
}
