#include "toolkit/controls/popup_button.h"

#include "runtime/lstring.h"
#include "runtime/memory/d_alloc.h"
#include "runtime/memory/thread_area.h"
#include "runtime/scheduler/lthread.h"
#include "toolkit/controls/control_pane.h"
#include "toolkit/layout.h"
#include "toolkit/pane/v_pane.h"
#include "toolkit/pane/v_reflector.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QSignalBlocker>
#include <QStandardItemModel>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
constexpr std::uint32_t kPopupRelayoutFlags = VSF_VISIBLE | VSF_ALIGN | VSF_PADDING;
// A long list lets the event loop in about once a frame while its items
// are made: the rebuilding task pauses (only a task can; the loop's own
// context never waits).
constexpr int kItemsPerCheck = 256;
constexpr qsizetype kItemsPerSlice = 4096;
constexpr auto kWorkPerFrame = std::chrono::milliseconds(4);

class FramePacer {
 public:
  void maybe_pause() {
    auto now = std::chrono::steady_clock::now();
    if (now - since_ < kWorkPerFrame || LThread::GetCurrentThread() == nullptr || LThread::InMainThread()) return;
    LThread::GetCurrentThread()->Sleep(1);
    since_ = std::chrono::steady_clock::now();
  }

 private:
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

l_char* copy_text(const l_char* text) {
  if (text == nullptr) return nullptr;
  int n = l_strlen(text);
  auto* copy = static_cast<l_char*>(d_alloc((n + 1) * static_cast<int>(sizeof(l_char))));
  std::memcpy(copy, text, (static_cast<std::size_t>(n) + 1) * sizeof(l_char));
  return copy;
}
}  // namespace

QComboBox* VPopupButton::combo() const { return qobject_cast<QComboBox*>(static_cast<QWidget*>(info)); }

VPopupButton::~VPopupButton() { free_list(); }

void VPopupButton::free_list() {
  for (int i = 0; i < count_; ++i)
    if (texts_[i] != nullptr) d_f_ree(texts_[i]);
  if (texts_ != nullptr) d_f_ree(texts_);
  if (styles_ != nullptr) d_f_ree(styles_);
  texts_ = nullptr;
  styles_ = nullptr;
  count_ = 0;
}

VExError VPopupButton::get_status(VObjectStatus* out, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  VExError r = VButton::get_status(out, flags & ~VSF_VALUE);
  if ((flags & VSF_VALUE) && combo() != nullptr) out->value = std::max(combo()->currentIndex(), 0);
  unlock(this);
  return r;
}

VExError VPopupButton::set_status(const VObjectStatus* in, std::uint32_t flags) {
  if (!v_control_lock_alive(this)) return kVDestroyed;
  // A popup has no title: the descriptor is neither shown nor kept.
  VExError r = VButton::set_status(in, flags & ~VSF_DESC);
  r.flags |= flags & VSF_DESC;
  if ((flags & VSF_VALUE) && combo() != nullptr && combo()->count() > 0)
    combo()->setCurrentIndex(std::clamp(in->value, 0, combo()->count() - 1));
  unlock(this);
  if (r.code == 0 && (flags & kPopupRelayoutFlags)) VLayout::mark(this);
  return r;
}

VExError VPopupButton::create_do(const VObjectStatus*, std::uint32_t, VObject* host, void*) {
  QWidget* host_pane = v_control_host_pane(host);
  auto* box = new QComboBox;
  // The size comes from our own measure of the menu, never from Qt
  // walking a long list.
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  v_install_pane(this, box, host_pane);
  v_reflect_value(this, box, &QComboBox::currentIndexChanged);
  min_size = {24, 20};
  return host->add_child_do(this);
}

VError VPopupButton::set_list(int count, l_char* const* texts, void* const* styles) {
  if (!v_control_lock_alive(this)) return VERR_DESTROYED;
  if (count < 0 || (count > 0 && texts == nullptr)) {
    unlock(this);
    return VERR_INVALID_PARAM;
  }
  free_list();
  count_ = count;
  texts_ = count > 0 ? static_cast<l_char**>(d_calloc(count, sizeof(l_char*))) : nullptr;
  styles_ = (count > 0 && styles != nullptr) ? static_cast<void**>(d_calloc(count, sizeof(void*))) : nullptr;
  FramePacer pacer;
  for (int i = 0; i < count; ++i) {
    texts_[i] = copy_text(texts[i]);
    if (styles_ != nullptr) styles_[i] = styles[i];
    if ((i + 1) % kItemsPerCheck == 0) pacer.maybe_pause();
  }
  QComboBox* box = combo();
  int menu_width = 0;
  if (box != nullptr) {
    // The items are made apart from the control and go in at once, so the
    // control never redoes its own work per item.
    QList<QStandardItem*> items;
    items.reserve(count);
    QFont object_font = box->font();
    QFontMetrics object_metrics(object_font);
    for (int i = 0; i < count; ++i) {
      void* style = styles_ != nullptr && styles_[i] != nullptr ? styles_[i] : ws;
      QString shown = texts_[i] == nullptr ? QStringLiteral("-") : v_shown_text(mac_string(texts_[i], kPaneTextLimit));
      auto* item = new QStandardItem(shown);
      item->setEditable(false);
      int width;
      if (style != nullptr && texts_[i] != nullptr) {
        QFont font = v_descriptor_font(texts_[i], style, fsize, nullptr);
        item->setData(font, Qt::FontRole);
        width = QFontMetrics(font).horizontalAdvance(shown);
      } else {
        width = object_metrics.horizontalAdvance(shown);
      }
      menu_width = std::max(menu_width, width);
      items.push_back(item);
      if ((i + 1) % kItemsPerCheck == 0) pacer.maybe_pause();
    }
    QSignalBlocker quiet(box);
    // The combo box's own model (a standard item model) is emptied and
    // refilled: a new model costs the control far more than its items.
    auto* model = qobject_cast<QStandardItemModel*>(box->model());
    if (model == nullptr) {
      model = new QStandardItemModel(box);
      box->setModel(model);
    }
    model->clear();
    // In slices, so that the control's work on them is paced as well.
    for (qsizetype at = 0; at < items.size(); at += kItemsPerSlice) {
      model->invisibleRootItem()->appendRows(items.mid(at, kItemsPerSlice));
      pacer.maybe_pause();
    }
    if (count > 0) box->setCurrentIndex(std::clamp(value, 0, count - 1));
  }
  min_size = {static_cast<std::int16_t>(menu_width + 16), static_cast<std::int16_t>(fsize / 10 + 14)};
  unlock(this);
  VLayout::mark(this);
  return 0;
}

VError VPopupButton::get_list(int* count, l_char*** texts, void*** styles) {
  if (!v_control_lock_alive(this)) return VERR_DESTROYED;
  if (count != nullptr) *count = count_;
  if (texts != nullptr) {
    // One block for the array and every copy: the ring keeps only its last
    // 50 blocks, so a copy per item would free the first items of a long
    // list before the caller reads them.
    std::int64_t bytes = static_cast<std::int64_t>(count_) * static_cast<std::int64_t>(sizeof(l_char*));
    for (int i = 0; i < count_; ++i)
      if (texts_[i] != nullptr) bytes += (static_cast<std::int64_t>(l_strlen(texts_[i])) + 1) * sizeof(l_char);
    if (bytes > 0x7fffffff) {
      unlock(this);
      return VERR_INVALID_PARAM;
    }
    l_char** copies = nullptr;
    if (count_ > 0) {
      auto* block = static_cast<char*>(d_alloc(static_cast<std::int32_t>(bytes)));
      copies = reinterpret_cast<l_char**>(block);
      auto* next = reinterpret_cast<l_char*>(block + static_cast<std::size_t>(count_) * sizeof(l_char*));
      for (int i = 0; i < count_; ++i) {
        copies[i] = nullptr;
        if (texts_[i] == nullptr) continue;
        std::size_t n = static_cast<std::size_t>(l_strlen(texts_[i])) + 1;
        std::memcpy(next, texts_[i], n * sizeof(l_char));
        copies[i] = next;
        next += n;
      }
      set_buffer(block);
    }
    *texts = copies;
  }
  if (styles != nullptr) {
    void** refs = nullptr;
    if (styles_ != nullptr) {
      refs = static_cast<void**>(d_calloc(count_, sizeof(void*)));
      std::memcpy(refs, styles_, static_cast<std::size_t>(count_) * sizeof(void*));
      set_buffer(refs);
    }
    *styles = refs;
  }
  unlock(this);
  return 0;
}
