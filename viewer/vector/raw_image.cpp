/*
 * Pictures are cached by URL in a list ordered by use, with a map from URL to list position for
 * lookup. A request for an unknown URL enters a loading entry, remembers who asked and wakes the
 * fetch loop, which fetches and decodes one entry per round and then tells the waiters. List and
 * map must name the same entries, so additions and removals change both. The fetch hook may wait
 * while other tasks change the cache, so no list position found before it is used after it.
 */
#include "viewer/vector/raw_image.h"

#include "runtime/scheduler/sleep_wake.h"
#include "viewer/resource/status/image_decode.h"
#include "viewer/vector/object_color.h"

#include <cstdio>

// Alpha only decides between no colour and full colour: 1 gives the same cell as 255. Opaque white
// becomes 255 << 2 | 255 << 12 | 255 << 22, which is 0x3fcff3fc.
std::uint32_t ri_cell(const unsigned char* rgba) {
  if (rgba[3] == 0) return kNoColor;
  return std::uint32_t{rgba[0]} << 2 | std::uint32_t{rgba[1]} << 12 | std::uint32_t{rgba[2]} << 22;
}

// The suffix runs from the last dot to the end and case counts, so "a.GIF" and "a.gif?v=1" are
// both refused. `out` is written only once decoding has succeeded.
bool ri_decompress(const std::string& url, const unsigned char* bytes, std::size_t length, ri_picture* out) {
  const std::size_t dot = url.rfind('.');
  if (dot == std::string::npos || url.compare(dot, std::string::npos, ".gif") != 0) return false;
  int w = 0, h = 0, transparency = -1;
  std::vector<unsigned char> pixels;
  if (!gif_uncompress(&w, &h, &transparency, &pixels, bytes, length)) return false;
  out->width = w;
  out->height = h;
  out->cells.resize(std::size_t(w) * h);
  for (std::size_t i = 0; i < out->cells.size(); ++i) out->cells[i] = ri_cell(&pixels[4 * i]);
  return true;
}

// Splicing relinks the node without copying it, so the iterators held in index_ stay valid.
raw_image_cache::ring::iterator raw_image_cache::touch(ring::iterator it) {
  ring_.splice(ring_.begin(), ring_, it);
  return ring_.begin();
}

std::shared_ptr<const ri_picture> raw_image_cache::get_ri(void* frame, std::int32_t layer, const std::string& url) {
  auto found = index_.find(url);
  if (found == index_.end()) {
    ring_.push_front(entry{});
    ring_.front().url = url;
    index_.emplace(url, ring_.begin());
    if (frame != nullptr) {
      ring_.front().waiters.push_back({frame, layer});
      // This +1 is matched by the -1 that fetch_one gives for each waiter, which is why a layer
      // asking twice is counted once.
      if (hooks_.waiting) hooks_.waiting(frame, 1);
    }
    if (hooks_.wake) hooks_.wake();
    return nullptr;
  }
  auto it = touch(found->second);
  found->second = it;
  switch (it->state) {
    case kRiLoaded:
      return it->picture;
    case kRiLoading:
      if (frame != nullptr) {
        for (const waiter& w : it->waiters)
          if (w.frame == frame && w.layer == layer) return nullptr;
        it->waiters.push_back({frame, layer});
        if (hooks_.waiting) hooks_.waiting(frame, 1);
      }
      return nullptr;
    // A failed entry is not fetched again while it stays in the cache; once evicted or deleted,
    // the URL can be asked for anew.
    default:
      return nullptr;
  }
}

std::shared_ptr<const std::vector<unsigned char>> raw_image_cache::raw_bytes(const std::string& url,
                                                                          std::int32_t* state) {
  auto found = index_.find(url);
  if (found == index_.end()) {
    get_ri(nullptr, 0, url);
    *state = kRiLoading;
    return nullptr;
  }
  found->second = touch(found->second);
  *state = found->second->state;
  return found->second->state == kRiLoaded ? found->second->raw : nullptr;
}

bool raw_image_cache::fetch_one() {
  ring::iterator it = ring_.begin();
  while (it != ring_.end() && it->state != kRiLoading) ++it;
  if (it == ring_.end()) return false;
  // A copy, since the entry and its string may be erased while the fetch waits.
  const std::string url = it->url;
  std::vector<unsigned char> bytes;
  const bool fetched = hooks_.fetch && hooks_.fetch(url, &bytes);
  // The fetch may have waited: the entry may have gone meanwhile.
  auto found = index_.find(url);
  // The bytes are dropped, but true makes the loop look for more work before it sleeps.
  if (found == index_.end()) return true;
  it = touch(found->second);
  found->second = it;
  auto picture = std::make_shared<ri_picture>();
  const bool decoded = fetched && ri_decompress(url, bytes.data(), bytes.size(), picture.get());
  if (fetched && !decoded) std::fprintf(stderr, "decompress error: undefined the image data %s\n", url.c_str());
  std::vector<waiter> waiters = std::move(it->waiters);
  it->waiters.clear();
  if (decoded) {
    it->state = kRiLoaded;
    it->picture = std::move(picture);
    it->raw = std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
  } else {
    it->state = kRiFailed;
  }
  // Waiters of a failed picture have nothing to redraw; their counts are
  // given back all the same.
  for (const waiter& w : waiters) {
    if (decoded && hooks_.arrived) hooks_.arrived(w.frame, w.layer);
    if (hooks_.waiting) hooks_.waiting(w.frame, -1);
  }
  evict(it);
  return true;
}

void raw_image_cache::evict(ring::iterator arrived) {
  // From the least recently used end, only loaded or failed entries no one
  // waits for, and never the picture that just arrived: a view of more
  // than 100 pictures does not lose what it is about to draw.
  auto it = ring_.end();
  // The test is >=, so 100 entries with a removable last one shrink to 99. Loading entries are
  // passed over, so the count can stay higher.
  while (index_.size() >= kEntries && it != ring_.begin()) {
    --it;
    if (it == arrived || it->state == kRiLoading || !it->waiters.empty()) continue;
    // The key lives in the list entry, so the map has to let go of it first.
    index_.erase(it->url);
    it = ring_.erase(it);
  }
}

// The entries stay and still load; only later calls to the hooks with this frame are prevented.
void raw_image_cache::drop_frame(void* frame) {
  for (entry& e : ring_) {
    for (auto w = e.waiters.begin(); w != e.waiters.end();) {
      if (w->frame == frame) {
        w = e.waiters.erase(w);
      } else {
        ++w;
      }
    }
  }
}

void raw_image_cache::delete_ri(const std::string& url) {
  auto found = index_.find(url);
  if (found == index_.end()) return;
  ring_.erase(found->second);
  index_.erase(found);
}

std::int32_t raw_image_cache::state_of(const std::string& url) const {
  auto found = index_.find(url);
  return found == index_.end() ? -2 : found->second->state;
}

std::size_t raw_image_cache::waiters_of(const std::string& url) const {
  auto found = index_.find(url);
  return found == index_.end() ? 0 : found->second->waiters.size();
}

std::vector<std::string> raw_image_cache::order() const {
  std::vector<std::string> out;
  for (const entry& e : ring_) out.push_back(e.url);
  return out;
}

void ri_fetch_loop(raw_image_cache* cache) {
  for (;;) {
    // Tasks switch only at waits: nothing can be asked between the last
    // empty look and the sleep.
    if (!cache->fetch_one()) i_sleep_task(cache, nullptr);
  }
}
