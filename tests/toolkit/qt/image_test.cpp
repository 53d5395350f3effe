// Images: copies and parts, the drawing lock between tasks, reference
// counts, the refusal of sides beyond 16 bits, and a Qt view of the same
// memory.
#include "tests/toolkit/qt/qt_harness.h"

#include "runtime/scheduler/lthread.h"
#include "runtime/scheduler/task.h"
#include "toolkit/image/vimage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <vector>

namespace toolkit_qt_test {
namespace {

// Checks images by filling them with pixels that encode their own coordinates, x from bit 12 and y
// in the low bits, so that a pixel read back from a copy or a part tells where it came from.
// Filling and reading go through the drawing lock, and the tests that need a caller's task run
// inside in_qt_task. The creator of an image holds one reference and gives it back with
// v_image_unref. The lock tests add a second task that reports through a shared struct, which the
// first task polls between sleeps.
std::uint32_t pattern(int x, int y) { return 0xFF000000u | (static_cast<std::uint32_t>(x) << 12) | static_cast<std::uint32_t>(y); }

// Returns with the drawing lock released and one reference that the caller must drop.
VImage* patterned(int w, int h) {
  VImage* image = v_image_new(w, h, 32);
  v_image_draw_start(image, 0);
  // Rows are stepped by row_length, not by w, because a row in memory may be longer than the
  // width.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image->pixels[y * image->row_length + x] = pattern(x, y);
  v_image_draw_end(image);
  return image;
}

// Takes the drawing lock itself, so it must not be called on an image the calling task already
// holds: it would wait for itself.
std::uint32_t pixel(VImage* image, int x, int y) {
  v_image_draw_start(image, 0);
  std::uint32_t p = image->pixels[y * image->row_length + x];
  v_image_draw_end(image);
  return p;
}

TEST(ToolkitImages, CopiesAndPartsHoldThePixelsOfTheirRectangle) {
  ASSERT_TRUE(in_qt_task([] {
    VImage* source = patterned(37, 11);
    VImage* copy = v_image_copy(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->width, 37);
    EXPECT_EQ(copy->height, 11);
    // The last pixel of the last row: a wrong row step or a row too few in the copy would show
    // here first.
    EXPECT_EQ(pixel(copy, 36, 10), pattern(36, 10));
    EXPECT_EQ(pixel(copy, 0, 0), pattern(0, 0));
    struct Case {
      s_rect rect;
      bool made;
    } cases[] = {
        {{3, 2, 37, 11}, true},   // right = width, bottom = height
        {{0, 0, 38, 11}, false},  // right = width + 1
        {{0, 0, 37, 12}, false},
        {{-1, 0, 5, 5}, false},
        {{0, -1, 5, 5}, false},
        {{5, 5, 5, 5}, true},  // empty
    };
    // right and bottom are exclusive. The first rectangle gives a part of 34 x 9: its pixel (0, 0)
    // is (3, 2) of the source and its pixel (33, 8) is (36, 10).
    for (const Case& c : cases) {
      VImage* part = v_image_partial(source, &c.rect);
      EXPECT_EQ(part != nullptr, c.made) << c.rect.left << "," << c.rect.top << "," << c.rect.right;
      if (part == nullptr) continue;
      EXPECT_EQ(part->width, c.rect.right - c.rect.left);
      EXPECT_EQ(part->height, c.rect.bottom - c.rect.top);
      // The empty rectangle still yields an image, of 0 x 0, which has no pixel to read.
      if (part->width > 0) {
        EXPECT_EQ(pixel(part, 0, 0), pattern(c.rect.left, c.rect.top));
        EXPECT_EQ(pixel(part, part->width - 1, part->height - 1), pattern(c.rect.right - 1, c.rect.bottom - 1));
      }
      v_image_unref(part);
    }
    v_image_unref(copy);
    v_image_unref(source);
  }));
}

TEST(ToolkitImages, AnEmptyImageCopiesAndCutsWithoutTakingAnyLock) {
  // The sources are held by this task while it copies them: a copy that
  // took their lock would wait for ever (the test's limit).
  ASSERT_TRUE(in_qt_task([] {
    // Both sides zero, then each side zero alone, since an image with one side left has no pixels
    // either.
    for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 9}, std::pair{9, 0}}) {
      VImage* empty = v_image_new(w, h, 32);
      ASSERT_NE(empty, nullptr);
      // Asked with no_wait, so a result of 0 means the lock was taken at once.
      ASSERT_EQ(v_image_draw_start(empty, 1), 0);
      VImage* copy = v_image_copy(empty);
      s_rect all{0, 0, static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)};
      VImage* part = v_image_partial(empty, &all);
      ASSERT_NE(copy, nullptr);
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(copy->width, w);
      EXPECT_EQ(copy->height, h);
      EXPECT_EQ(part->width, w);
      EXPECT_EQ(part->height, h);
      // The source is locked at this moment; its copy must not inherit that state.
      EXPECT_FALSE(copy->locked);
      v_image_draw_end(empty);
      v_image_unref(copy);
      v_image_unref(part);
      v_image_unref(empty);
    }
  }, 5000));
}

// What the second task reports back. 99 is neither 0 nor -1, the two answers expected from
// v_image_draw_start, and so means no answer yet.
struct Contender {
  VImage* image;
  bool no_wait;
  int result = 99;
  bool got = false;
  TID tid = nullptr;
};

void contend(void* argument) {
  auto* c = static_cast<Contender*>(argument);
  // Set before the lock is asked for, so a tid together with got still false means that the task
  // has started and is waiting.
  c->tid = get_tid();
  c->result = v_image_draw_start(c->image, c->no_wait ? 1 : 0);
  c->got = c->result == 0;
  if (c->got) v_image_draw_end(c->image);
}

TEST(ToolkitImages, ASecondTaskSleepsUntilReleaseOrGetsMinusOneAtOnceWithNoWait) {
  ASSERT_TRUE(in_qt_task([] {
    VImage* image = v_image_new(4, 4, 32);
    ASSERT_EQ(v_image_draw_start(image, 0), 0);
    int held_line = image->start_line;
    TID me = get_tid();

    Contender quick{image, true};
    create_task(contend, &quick, 3, "no_wait");
    // Sleeping lets the other task run; the loop gives up after 20 rounds, so a missing answer
    // fails the test instead of hanging it.
    for (int i = 0; i < 20 && quick.result == 99; ++i) LThread::GetCurrentThread()->Sleep(5);
    EXPECT_EQ(quick.result, -1);
    EXPECT_EQ(image->holder, me);  // the holder fields stay the first task's
    EXPECT_EQ(image->start_line, held_line);

    Contender waiting{image, false};
    create_task(contend, &waiting, 3, "waiting");
    LThread::GetCurrentThread()->Sleep(50);
    // Without this check, got being false could also mean that the second task never started.
    EXPECT_NE(waiting.tid, nullptr);
    EXPECT_FALSE(waiting.got);  // asleep on the image
    v_image_draw_end(image);
    for (int i = 0; i < 100 && !waiting.got; ++i) LThread::GetCurrentThread()->Sleep(5);
    EXPECT_TRUE(waiting.got);
    EXPECT_FALSE(image->locked);
    EXPECT_EQ(image->holder, nullptr);
    v_image_unref(image);
  }));
}

TEST(ToolkitImages, TheReferenceCountSurvivesPairsAndTheImageGoesAtTheLastUnref) {
  ASSERT_TRUE(in_qt_task([] {
    int before = v_image_live_count();
    VImage* image = v_image_new(3, 3, 32);
    // v_image_ref returns its argument, which lets the pair be nested; each pair leaves the count
    // where it was.
    for (int i = 0; i < 1000; ++i) v_image_unref(v_image_ref(image));
    EXPECT_EQ(image->reference_count, 1);
    EXPECT_EQ(v_image_ref(image), image);
    EXPECT_EQ(v_image_ref(nullptr), nullptr);
    v_image_unref(nullptr);
    v_image_unref(image);
    // The count went 1, 2 with the ref above, and back to 1, so the image is still alive. Live
    // images are compared with the number at the start, as others may exist.
    EXPECT_EQ(v_image_live_count(), before + 1);
    v_image_unref(image);
    EXPECT_EQ(v_image_live_count(), before);
  }));
}

// 32767 is the greatest signed 16-bit value and 32768 the first refused. Negative sides are
// refused too, while zero is accepted, as the test of empty images shows.
TEST(ToolkitImages, SidesBeyondSigned16BitsAreRefusedWithANullImage) {
  ASSERT_TRUE(in_qt_task([] {
    struct Case {
      int w, h;
      bool made;
    } cases[] = {{40000, 1, false}, {1, 40000, false}, {32768, 1, false}, {-1, 5, false}, {32767, 1, true}, {1, 1, true}};
    for (const Case& c : cases) {
      VImage* image = v_image_new(c.w, c.h, 32);
      EXPECT_EQ(image != nullptr, c.made) << c.w << " x " << c.h;
      if (image != nullptr) {
        EXPECT_EQ(image->width, c.w);
        EXPECT_EQ(image->height, c.h);
        v_image_unref(image);
      }
    }
  }));
}

TEST(ToolkitImages, RowsOf4096PixelsAndMoreKeepTheirWholeRowLength) {
  ASSERT_TRUE(in_qt_task([] {
    VImage* wide = patterned(4100, 3);
    v_image_draw_start(wide, 0);
    EXPECT_GE(wide->row_length, 4100);
    v_image_draw_end(wide);
    s_rect rect{4000, 1, 4100, 3};
    // The part is 100 x 2, so its pixel (99, 1) is (4099, 2) of the source, beyond column 4096.
    VImage* part = v_image_partial(wide, &rect);
    EXPECT_EQ(pixel(part, 99, 1), pattern(4099, 2));
    v_image_unref(part);
    v_image_unref(wide);
  }));
}

TEST(ToolkitImages, AQtViewOfAnImageShowsTheSamePixels) {
  ASSERT_TRUE(in_qt_task([] {
    VImage* image = v_image_new(64, 32, 32);
    v_image_draw_start(image, 0);
    // The greatest values are 63 * 4 = 252 and 31 * 8 = 248, so each colour stays within its byte.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x)
        image->pixels[y * image->row_length + x] = 0xFF000000u | (x * 4u) << 16 | (y * 8u) << 8 | 0x40u;
    QImage view = v_image_qimage_view(image);
    QDir().mkpath("grabs");
    // constBits does not detach the QImage, so the address compared is that of the view itself.
    // The lock is kept until the view has been saved, since the view reads the image's memory.
    EXPECT_EQ(view.constBits(), reinterpret_cast<const uchar*>(image->pixels));  // no copy
    ASSERT_TRUE(view.save("grabs/vimage_view.png"));
    v_image_draw_end(image);
    QImage back("grabs/vimage_view.png");
    ASSERT_EQ(back.size(), QSize(64, 32));
    // PNG keeps pixels exactly: (10, 20) must come back as red 40, green 160, blue 64.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{63, 31}, std::pair{10, 20}})
      EXPECT_EQ(back.pixel(x, y), qRgba(x * 4, y * 8, 0x40, 255)) << x << "," << y;
    v_image_unref(image);
  }));
}

// The image is fresh and was never locked. EXPECT_DEATH runs the call in a child process and looks
// for the function's name in its error output.
TEST(ToolkitImagesDeath, ReleasingAnImageThatIsNotTakenStops) {
  VImage image;
  EXPECT_DEATH(v_image_unlock(&image), "v_image_unlock");
}

}  // namespace
}  // namespace toolkit_qt_test
