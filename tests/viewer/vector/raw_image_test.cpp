/*
 * Drives the picture cache without a network or a window. A test puts bytes in the harness's file
 * map and asks get_ri for a url, which answers null and queues the url; fetch_one then takes one
 * queued url through the fetch callback and decodes it. After that get_ri answers the picture, or
 * null after a failure. The callbacks record fetched urls, dirty layers, wait counts and wakes,
 * and the tests compare those records with the cache's own state.
 */
#include "viewer/vector/object_color.h"
#include "viewer/vector/raw_image.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// 3 x 1: red, transparent (index 0, green), blue.
const std::vector<unsigned char> kGif = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x01, 0x00, 0x81, 0x00, 0x00, 0x00, 0xff, 0x00, 0xff,
    0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c,
    0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x02, 0x03, 0x0c, 0xa8, 0x02, 0x00, 0x3b};

// The cache comes last because its callbacks write to the members above: it is built after them
// and destroyed before them. The callbacks hold this, so a harness must stay where it was made.
struct harness {
  std::map<std::string, std::vector<unsigned char>> files;
  std::vector<std::string> fetched;
  std::vector<std::pair<void*, std::int32_t>> dirty;
  std::map<void*, int> waiting;
  int wakes = 0;
  raw_image_cache cache{{
      [this](const std::string& url, std::vector<unsigned char>* bytes) {
        // Recorded before the lookup, so a fetch that fails counts in fetched too.
        fetched.push_back(url);
        auto it = files.find(url);
        if (it == files.end()) return false;
        *bytes = it->second;
        return true;
      },
      [this](void* frame, std::int32_t layer) { dirty.emplace_back(frame, layer); },
      [this](void* frame, int delta) { waiting[frame] += delta; },
      [this] { ++wakes; },
  }};
};

// Just the addresses matter: they stand for two distinct frames.
int frame_a, frame_b;

}  // namespace

TEST(RawImageCache, RedPixelIsCell1020AndTransparencyHasNoColour) {
  const unsigned char red[4] = {255, 0, 0, 255};
  const unsigned char grey[4] = {1, 2, 3, 255};
  const unsigned char clear[4] = {255, 0, 0, 0};
  // Each 8-bit part is multiplied by 4 and gets ten bits, red lowest: 255 * 4 = 1020, and (1, 2,
  // 3) gives 4, 8 and 12 at shifts 0, 10 and 20. Alpha 0 overrides the colour.
  EXPECT_EQ(ri_cell(red), 1020u);
  EXPECT_EQ(ri_cell(grey), 4u | 8u << 10 | 12u << 20);
  EXPECT_EQ(ri_cell(clear), kNoColor);
  ri_picture p;
  ASSERT_TRUE(ri_decompress("http://h/x.gif", kGif.data(), kGif.size(), &p));
  EXPECT_EQ(p.width, 3);
  EXPECT_EQ(p.height, 1);
  EXPECT_EQ(p.cells, (std::vector<std::uint32_t>{1020u, kNoColor, 1020u << 20}));
  // The suffix is ".gif" exactly; a damaged picture decodes to nothing.
  for (const char* url : {"x.GIF", "x.gif.jpg", "x", "x.png"}) EXPECT_FALSE(ri_decompress(url, kGif.data(), kGif.size(), &p)) << url;
  std::vector<unsigned char> cut(kGif.begin(), kGif.begin() + 20);
  EXPECT_FALSE(ri_decompress("x.gif", cut.data(), cut.size(), &p));
}

TEST(RawImageCache, TwoLayersWaitOnceEachAndAreMarkedOnArrival) {
  harness h;
  h.files["/icons/city.gif"] = kGif;
  EXPECT_EQ(h.cache.get_ri(&frame_a, 1, "/icons/city.gif"), nullptr);
  EXPECT_EQ(h.cache.get_ri(&frame_a, 2, "/icons/city.gif"), nullptr);
  EXPECT_EQ(h.cache.get_ri(&frame_a, 2, "/icons/city.gif"), nullptr);  // same layer again
  EXPECT_EQ(h.cache.get_ri(nullptr, 0, "/icons/city.gif"), nullptr);   // no frame: no waiter
  EXPECT_EQ(h.cache.waiters_of("/icons/city.gif"), 2u);
  // Layers 1 and 2 each add one; the repeated request and the one without a frame add nothing. The
  // later requests for the same url do not wake the fetcher again.
  EXPECT_EQ(h.waiting[&frame_a], 2);
  EXPECT_EQ(h.wakes, 1);
  ASSERT_TRUE(h.cache.fetch_one());
  EXPECT_FALSE(h.cache.fetch_one());
  EXPECT_EQ(h.fetched.size(), 1u);
  EXPECT_EQ(h.dirty, (std::vector<std::pair<void*, std::int32_t>>{{&frame_a, 1}, {&frame_a, 2}}));
  EXPECT_EQ(h.waiting[&frame_a], 0);
  auto picture = h.cache.get_ri(&frame_b, 1, "/icons/city.gif");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->cells[0], 1020u);
  std::int32_t state = 9;
  auto raw = h.cache.raw_bytes("/icons/city.gif", &state);
  EXPECT_EQ(state, kRiLoaded);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(*raw, kGif);
  // 300 marks asking again fetch nothing more.
  for (int i = 0; i < 300; ++i) EXPECT_NE(h.cache.get_ri(&frame_b, i, "/icons/city.gif"), nullptr);
  EXPECT_EQ(h.fetched.size(), 1u);
}

TEST(RawImageCache, FailuresStayFailedAndGiveTheCountsBack) {
  harness h;
  h.files["/icons/damaged.gif"] = std::vector<unsigned char>(kGif.begin(), kGif.begin() + 30);
  h.files["/icons/city.GIF"] = kGif;
  for (const char* url : {"/icons/damaged.gif", "/icons/city.GIF", "/icons/missing.gif"}) {
    EXPECT_EQ(h.cache.get_ri(&frame_a, 1, url), nullptr);
    ASSERT_TRUE(h.cache.fetch_one());
    EXPECT_EQ(h.cache.state_of(url), kRiFailed) << url;
    // Asking again for a failed url must not register a waiter, since no arrival would come to
    // give its count back.
    EXPECT_EQ(h.cache.get_ri(&frame_a, 1, url), nullptr);
    EXPECT_EQ(h.cache.waiters_of(url), 0u);
    std::int32_t state = 0;
    EXPECT_EQ(h.cache.raw_bytes(url, &state), nullptr);
    EXPECT_EQ(state, kRiFailed);
  }
  EXPECT_FALSE(h.cache.fetch_one());  // never fetched again
  EXPECT_EQ(h.fetched.size(), 3u);
  EXPECT_TRUE(h.dirty.empty());
  EXPECT_EQ(h.waiting[&frame_a], 0);
}

TEST(RawImageCache, ArrivalEvictsTheLeastRecentlyUsedDownTo99) {
  harness h;
  auto url = [](int i) { return "/p/" + std::to_string(i) + ".gif"; };
  std::shared_ptr<const ri_picture> held;
  for (int i = 0; i < 100; ++i) {
    h.files[url(i)] = kGif;
    if (i == 99) {
      h.cache.get_ri(nullptr, 0, url(0));  // touched: /p/1.gif is now the least recent
      held = h.cache.get_ri(nullptr, 0, url(1));
      // Url 1 was touched between the two touches of url 0, so it ends up older than url 0 and the
      // rest, and is the one evicted.
      h.cache.get_ri(nullptr, 0, url(0));
      for (int j = 2; j < 99; ++j) h.cache.get_ri(nullptr, 0, url(j));
    }
    h.cache.get_ri(nullptr, 0, url(i));
    ASSERT_TRUE(h.cache.fetch_one());
    // After i = 98 there are 99 entries; the arrival at i = 99 makes 100 and evicts one.
    EXPECT_EQ(h.cache.size(), i < 99 ? std::size_t(i + 1) : 99u) << i;
  }
  // state_of answers -2 for a url that has no entry.
  EXPECT_EQ(h.cache.state_of(url(1)), -2);
  EXPECT_EQ(h.cache.state_of(url(0)), kRiLoaded);
  EXPECT_EQ(h.cache.order().front(), url(99));
  // A draw still holding the evicted picture keeps its cells.
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->cells[0], 1020u);
  // Asked again, it is fetched again.
  EXPECT_EQ(h.cache.get_ri(&frame_a, 1, url(1)), nullptr);
  ASSERT_TRUE(h.cache.fetch_one());
  EXPECT_EQ(h.fetched.size(), 101u);
}

TEST(RawImageCache, PicturesOnTheirWayAndJustArrivedAreNotEvicted) {
  harness h;
  h.files["/new.gif"] = kGif;
  for (int i = 0; i < 120; ++i) h.cache.get_ri(&frame_a, i, "/wait/" + std::to_string(i) + ".gif");
  h.cache.get_ri(&frame_a, 0, "/new.gif");
  ASSERT_TRUE(h.cache.fetch_one());  // /new.gif, the most recent
  // 121 entries, but every other one is still on its way.
  EXPECT_EQ(h.cache.size(), 121u);
  EXPECT_EQ(h.cache.state_of("/new.gif"), kRiLoaded);
  for (int i = 0; i < 120; ++i) EXPECT_EQ(h.cache.state_of("/wait/" + std::to_string(i) + ".gif"), kRiLoading);
  // 121 waiters were counted and the arrival of /new.gif gave one back.
  EXPECT_EQ(h.waiting[&frame_a], 120);
  // A closing frame leaves no waiter behind to be told.
  h.cache.drop_frame(&frame_a);
  EXPECT_EQ(h.cache.waiters_of("/wait/7.gif"), 0u);
  // Of the urls still queued this was asked for last, so it is fetched next; its waiter went with
  // the frame.
  h.files["/wait/119.gif"] = kGif;
  ASSERT_TRUE(h.cache.fetch_one());
  EXPECT_EQ(h.dirty.size(), 1u);  // only /new.gif's waiter was marked
}
