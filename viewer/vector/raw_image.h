// The raw-image cache: each picture URL is fetched once by one fetch task,
// decoded into colour cells and kept, at most 100 pictures in
// least-recently-used order. Layers that ask while a picture is on its way
// are remembered and marked dirty when it arrives.
//
// Pictures and bytes are handed out as shared buffers: a draw that holds
// one keeps it alive even when the cache evicts the entry meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ri_picture {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint32_t> cells;  // width x height colour cells
};

enum ri_state : std::int32_t {
  kRiLoaded = 0,
  kRiLoading = 1,
  kRiFailed = -1,
};

// A decoded pixel (r, g, b, a bytes) as a colour cell: each channel in the
// upper eight bits of its 10-bit field; a transparent pixel (a = 0) has no
// colour.
std::uint32_t ri_cell(const unsigned char* rgba);

// Decodes a picture by its URL's suffix (".gif" exactly): false for any
// other suffix or bytes that do not decode.
bool ri_decompress(const std::string& url, const unsigned char* bytes, std::size_t length, ri_picture* out);

class raw_image_cache {
 public:
  static constexpr std::size_t kEntries = 100;

  struct hooks {
    // Fetches the picture's bytes (the fetch task may wait in it); false
    // when there are none.
    std::function<bool(const std::string& url, std::vector<unsigned char>* bytes)> fetch;
    // The picture arrived: mark the layer dirty.
    std::function<void(void* frame, std::int32_t layer)> arrived;
    // Adds to the frame's count of pictures it waits for.
    std::function<void(void* frame, int delta)> waiting;
    // A new picture is wanted: wake the fetch task.
    std::function<void()> wake;
  };

  explicit raw_image_cache(hooks h) : hooks_(std::move(h)) {}

  // The picture when loaded; else null, and when `frame` is given the
  // layer is remembered (once) to be marked dirty on arrival. A null frame
  // asks without waiting (the path of selections and the bytes builtin).
  std::shared_ptr<const ri_picture> get_ri(void* frame, std::int32_t layer, const std::string& url);
  // The undecoded bytes of a loaded picture, or null (state tells why).
  std::shared_ptr<const std::vector<unsigned char>> raw_bytes(const std::string& url, std::int32_t* state);

  // Serves the most recently used picture still loading: fetch, decode,
  // tell its waiters, evict. False when nothing was waiting.
  bool fetch_one();

  // Forgets every waiter of a frame that closes.
  void drop_frame(void* frame);
  void delete_ri(const std::string& url);

  std::size_t size() const { return index_.size(); }
  // -2 when absent.
  std::int32_t state_of(const std::string& url) const;
  std::size_t waiters_of(const std::string& url) const;
  // URLs, most recently used first.
  std::vector<std::string> order() const;

 private:
  struct waiter {
    void* frame;
    std::int32_t layer;
  };
  struct entry {
    std::string url;
    std::int32_t state = kRiLoading;
    std::shared_ptr<const ri_picture> picture;
    std::shared_ptr<const std::vector<unsigned char>> raw;
    std::vector<waiter> waiters;
  };
  using ring = std::list<entry>;

  ring::iterator touch(ring::iterator it);
  void evict(ring::iterator arrived);

  hooks hooks_;
  ring ring_;  // most recently used first
  std::map<std::string, ring::iterator> index_;
};

// The fetch task's body: serves pictures while there are any and sleeps
// on the cache otherwise (get_ri wakes it through hooks.wake).
void ri_fetch_loop(raw_image_cache* cache);
