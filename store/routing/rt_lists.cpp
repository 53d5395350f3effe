// Route records, the URL lists that index them and the timer tree.
#include "store/common/byte_order.h"
#include "store/common/store_io.h"
#include "store/rcache/rs_format.h"
#include "store/routing/rt_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// More list records than any list of the route limit needs: a chain past
// it loops or is damaged.
constexpr int kMaxChain = 1000;

std::string url_key(std::uint32_t first, const std::u32string& url) { return rs_url_key(first, url); }

// Later update time, or the same time and a higher position.
bool newer(const rt_element& a, const rt_element& b) {
  if (a.time != b.time) return a.time > b.time;
  return a.position > b.position;
}

// Checks the type and takes the length from the first 4 bytes, then reads the whole record again
// from its start, so offsets into bytes match the record layout. Positions before the first
// possible record, 0 among them, are refused without a read. It only returns false; reporting
// damage is left to the callers.
bool read_record(std::uint32_t position, std::uint16_t type, std::string* bytes) {
  unsigned char head[4];
  if (position < kPdbFirstRecord || store_pread(rc_p->fd, head, 4, position) != 4 || get_be16(head) != type)
    return false;
  const std::uint16_t length = get_be16(head + 2);
  bytes->assign(length, '\0');
  return length >= 4 && store_pread(rc_p->fd, bytes->data(), length, position) == length;
}

// The URLs of a route record, each once; false when a text runs past the
// record or a URL is empty.
bool route_urls(const std::string& record, std::vector<std::u32string>* urls) {
  // The words A, B, 0, C, 0 give the two texts AB and C. A URL that the path passes twice appears
  // twice here, which keeps the path intact for get_hit_data; delete_rt_cache_data skips the
  // repeats itself.
  urls->clear();
  std::u32string text;
  for (std::size_t at = 16; at + 4 <= record.size(); at += 4) {
    const std::uint32_t unit = get_be32(record.data() + at);
    if (unit != 0) {
      text.push_back(static_cast<char32_t>(unit));
      continue;
    }
    if (text.empty()) return false;
    urls->push_back(text);
    text.clear();
  }
  // Text left over means the last URL had no zero word behind it.
  return text.empty() && !urls->empty();
}

// Only the list position changes, and the tree is ordered by the URL alone, so the node can stay
// where it is. The flag marks the node as differing from its stored form.
void write_key_first(favt* node, std::uint32_t first) {
  std::memcpy(node->key, &first, 4);
  node->flags |= kFavtChanged;
}

// Stops quietly at a record it cannot read. Both callers have just read the same chain through
// get_rt_cache_list, which is where a broken chain is reported.
void delete_list(std::uint32_t position) {
  for (int n = 0; position != 0 && n < kMaxChain; ++n) {
    unsigned char head[8];
    if (store_pread(rc_p->fd, head, 8, position) != 8 || get_be16(head) != kRtListType) return;
    // The link must be read before the record is given back, since its bytes may not survive that.
    const std::uint32_t next = get_be32(head + 4);
    free_filespace(rc_p, position);
    position = next;
  }
}

// Writes the list anew in records of 2500 elements; its first position,
// or 0 when it is empty or the file has no room (then damaged).
std::uint32_t save_list(const std::vector<rt_element>& list) {
  if (list.empty()) return 0;
  _start_rt_write();
  // Rounds up: 2501 elements give (2501 + 2499) / 2500 = 2 records, the first of 8 + 12 x 2500 =
  // 30008 bytes and the second of 20. Both lengths fit the 16-bit field.
  const std::size_t records = (list.size() + kRtElementsPerRecord - 1) / kRtElementsPerRecord;
  std::vector<std::uint32_t> at(records);
  // All room is allocated before anything is written, because each record holds the position of
  // the next one.
  for (std::size_t r = 0; r < records; ++r) {
    const std::size_t k = std::min<std::size_t>(kRtElementsPerRecord, list.size() - r * kRtElementsPerRecord);
    const pdb_record_header header{kRtListType, static_cast<std::uint16_t>(8 + 12 * k)};
    at[r] = alloc_filespace(rc_p, &header);
    if (at[r] == 0) {
      rt_cache_damaged();
      return 0;
    }
  }
  for (std::size_t r = 0; r < records; ++r) {
    const std::size_t first = r * kRtElementsPerRecord;
    const std::size_t k = std::min<std::size_t>(kRtElementsPerRecord, list.size() - first);
    std::string bytes(8 + 12 * k, '\0');
    put_be16(bytes.data(), kRtListType);
    put_be16(bytes.data() + 2, static_cast<std::uint16_t>(bytes.size()));
    put_be32(bytes.data() + 4, r + 1 < records ? at[r + 1] : 0);
    for (std::size_t e = 0; e < k; ++e) {
      put_be32(bytes.data() + 8 + 12 * e, list[first + e].position);
      put_be32(bytes.data() + 12 + 12 * e, list[first + e].time);
      put_be32(bytes.data() + 16 + 12 * e, list[first + e].flags);
    }
    if (fa_write(rc_p->fd, bytes.data(), static_cast<int>(bytes.size()), at[r]) != static_cast<int>(bytes.size())) {
      rt_cache_damaged();
      return 0;
    }
  }
  return at[0];
}

}  // namespace

// Null means either that the URL is not in the tree or that the file was damaged. Callers who must
// tell the two apart test rc_p afterwards.
favt* get_rt_url(const std::u32string& url) {
  favt* root = rt_url_root();
  if (root == nullptr) return nullptr;
  // The position word is not part of the tree's order, so any value serves for a search; 0 is
  // used.
  const std::string key = url_key(0, url);
  return favt_search(&rt_favt_error, root, root_node(&rt_favt_error, root), key.data(), favt_cmp_string_1);
}

// Position 0 gives an empty list and success. The optional count receives the number of records in
// the chain, and it is set only on success.
bool get_rt_cache_list(std::uint32_t position, std::vector<rt_element>* list, int* records) {
  list->clear();
  int count = 0;
  for (; position != 0; ++count) {
    std::string bytes;
    // The chain limit ends a loop of links: 1000 records of 2500 elements would hold 2.5 million.
    // The size test demands an 8-byte head and whole 12-byte elements.
    if (count >= kMaxChain || !read_record(position, kRtListType, &bytes) || bytes.size() < 8 ||
        (bytes.size() - 8) % 12 != 0) {
      rt_cache_damaged();
      return false;
    }
    for (std::size_t at = 8; at < bytes.size(); at += 12)
      list->push_back({get_be32(bytes.data() + at), get_be32(bytes.data() + at + 4), get_be32(bytes.data() + at + 8)});
    position = get_be32(bytes.data() + 4);
  }
  if (records != nullptr) *records = count;
  return true;
}

// The list is read into memory, changed there and written out as a new chain; the tree node is
// then created or pointed at the new first record. False means the file was reported damaged.
bool insert_rt_cache_list(const std::u32string& url, const rt_element& element) {
  favt* root = rt_url_root();
  if (root == nullptr) return false;
  _start_rt_write();
  favt* node = get_rt_url(url);
  std::vector<rt_element> list;
  std::uint32_t old_first = 0;
  if (node != nullptr) {
    std::memcpy(&old_first, node->key, 4);
    if (!get_rt_cache_list(old_first, &list)) return false;
  }
  // Finds the first element that is not newer than the new one, which keeps the list sorted: with
  // times 9, 7, 5 a new time 8 goes before the 7. An element with the same time and position also
  // stops here, so the test below needs to look at one place only.
  const auto place = std::find_if(list.begin(), list.end(), [&](const rt_element& e) { return !newer(e, element); });
  // The same route twice in one list would mean a damaged file.
  if (place != list.end() && place->position == element.position && place->time == element.time) {
    rt_cache_damaged();
    return false;
  }
  list.insert(place, element);
  // The elements are all in memory by now, so the old chain can go first and leave its room to the
  // new one.
  if (old_first != 0) delete_list(old_first);
  const std::uint32_t first = save_list(list);
  if (first == 0) return false;
  root = rt_url_root();
  if (root == nullptr) return false;
  // The root and node are fetched again after the list was rewritten; pointers from before are not
  // relied on.
  node = get_rt_url(url);
  if (node == nullptr) {
    const std::string key = url_key(first, url);
    node = favt_alloc_node(root, key.data(), static_cast<int>(key.size()));
    if (node == nullptr) {
      rt_cache_damaged();
      return false;
    }
    // Success returns the very node passed in. Anything else contradicts the search above, which
    // found no such key.
    if (favt_insert(&rt_favt_error, root, &root->top, node, favt_cmp_string_1) != node) {
      rt_cache_damaged();
      return false;
    }
  } else {
    write_key_first(node, first);
  }
  return true;
}

bool delete_rt_url_tree(const std::u32string& url, std::uint32_t route) {
  favt* node = get_rt_url(url);
  // Tells a dropped file from a URL that is not in the tree; the latter has nothing to remove and
  // counts as success.
  if (rc_p == nullptr) return false;
  if (node == nullptr) return true;
  _start_rt_write();
  std::uint32_t old_first;
  std::memcpy(&old_first, node->key, 4);
  std::vector<rt_element> list;
  if (!get_rt_cache_list(old_first, &list)) return false;
  // The position alone identifies a stored route, so the update time is not compared.
  std::erase_if(list, [&](const rt_element& e) { return e.position == route; });
  delete_list(old_first);
  // An emptied list must not go through save_list, whose 0 would read as a failure. Its URL node
  // is removed instead, so no node is left pointing at an empty chain.
  if (!list.empty()) {
    const std::uint32_t first = save_list(list);
    if (first == 0) return false;
    node = get_rt_url(url);
    if (node == nullptr) {
      rt_cache_damaged();
      return false;
    }
    write_key_first(node, first);
    return true;
  }
  favt* root = rt_url_root();
  if (root == nullptr) return false;
  const std::string key = url_key(0, url);
  favt* gone = favt_delete(&rt_favt_error, root, &root->top, key.data(), favt_cmp_string_1);
  if (gone == nullptr) {
    rt_cache_damaged();
    return false;
  }
  favt_free_node(gone);
  return true;
}

std::int64_t save_rt_cache_data(const rt_route& route) {
  std::size_t length = 16;
  // Each URL takes 4 bytes per code and 4 for its zero word: two URLs of 10 codes make 16 + 2 x 44
  // = 104 bytes.
  for (const std::u32string& url : route.path) length += 4 * (url.size() + 1);
  // A route too long for one record is refused before the file is touched, and this is not treated
  // as damage.
  if (length > kPdbMaxRecord) return -1;
  _start_rt_write();
  const pdb_record_header header{kRtRouteType, static_cast<std::uint16_t>(length)};
  const std::uint32_t position = rc_p != nullptr ? alloc_filespace(rc_p, &header) : 0;
  if (position == 0) {
    rt_cache_damaged();
    return -1;
  }
  std::string bytes(length, '\0');
  put_be16(bytes.data(), kRtRouteType);
  put_be16(bytes.data() + 2, static_cast<std::uint16_t>(length));
  put_be32(bytes.data() + 4, static_cast<std::uint32_t>(route.state));
  put_be32(bytes.data() + 8, route.modify);
  put_be32(bytes.data() + 12, route.update);
  std::size_t at = 16;
  for (const std::u32string& url : route.path) {
    for (char32_t c : url) put_be32(bytes.data() + at, c), at += 4;
    // Steps over the zero word, which the buffer already holds from its zero filling.
    at += 4;
  }
  if (fa_write(rc_p->fd, bytes.data(), static_cast<int>(length), position) != static_cast<int>(length)) {
    rt_cache_damaged();
    return -1;
  }
  return position;
}

bool get_hit_data(std::uint32_t position, rt_route* route) {
  std::string bytes;
  std::vector<std::u32string> urls;
  if (!read_record(position, kRtRouteType, &bytes) || bytes.size() < 16 || (bytes.size() - 16) % 4 != 0 ||
      !route_urls(bytes, &urls)) {
    rt_cache_damaged();
    return false;
  }
  // The stored state is not read back: every route from the cache is marked as a copy.
  route->state = kRouteCopy;
  route->modify = get_be32(bytes.data() + 8);
  route->update = get_be32(bytes.data() + 12);
  route->path = urls;
  return true;
}

// The record is read first because its path and update time lead to everything that refers to it.
// The URL lists and the timer node go next, and the record's room is freed only when nothing
// points to it any more.
bool delete_rt_cache_data(std::uint32_t position) {
  rt_route route;
  if (!get_hit_data(position, &route)) return false;
  _start_rt_write();
  std::vector<std::u32string> seen;
  for (const std::u32string& url : route.path) {
    if (std::find(seen.begin(), seen.end(), url) != seen.end()) continue;
    seen.push_back(url);
    if (!delete_rt_url_tree(url, position)) return false;
  }
  favt* root = rt_timer_root();
  if (root == nullptr) return false;
  unsigned char key[8];
  // The key must be built just as in insert_rt_timer, position then update time, or the node is
  // not found and the file counts as damaged.
  std::memcpy(key, &position, 4);
  std::memcpy(key + 4, &route.update, 4);
  favt* node = favt_delete(&rt_favt_error, root, &root->top, key, cmp_rsc_timer);
  if (node == nullptr) {
    rt_cache_damaged();
    return false;
  }
  favt_free_node(node);
  free_filespace(rc_p, position);
  --rt_cache_header.routes;
  _purge_rt_cache_header();
  return rc_p != nullptr;
}

bool insert_rt_timer(std::uint32_t update, std::uint32_t position) {
  favt* root = rt_timer_root();
  if (root == nullptr) return false;
  _start_rt_write();
  unsigned char key[8];
  std::memcpy(key, &position, 4);
  std::memcpy(key + 4, &update, 4);
  favt* node = favt_alloc_node(root, key, 8);
  if (node == nullptr || favt_insert(&rt_favt_error, root, &root->top, node, cmp_rsc_timer) != node) {
    rt_cache_damaged();
    return false;
  }
  ++rt_cache_header.routes;
  _purge_rt_cache_header();
  return rc_p != nullptr;
}

// Removes the oldest route: the timer tree is ordered by time, and the visitor takes the first
// node from the small end. With an empty tree the position stays 0 and the result is false.
bool purge_rt_cache_data() {
  favt* root = rt_timer_root();
  if (root == nullptr) return false;
  std::uint32_t position = 0;
  favt_trace_from_small(
      &rt_favt_error, root, root_node(&rt_favt_error, root),
      [](favt* node, void* out) {
        std::memcpy(out, node->key, 4);
        return 1;
      },
      &position);
  return position != 0 && delete_rt_cache_data(position);
}

// Walks both lists together, always stepping past the newer of two different elements. With times
// and positions (9, 500), (4, 200) against (7, 800), (4, 200), it skips the 9, then the 7, and
// returns 200. This works only while both lists keep the order defined by newer.
std::uint32_t first_common(const std::vector<rt_element>& a, const std::vector<rt_element>& b, bool ends_only) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].position == b[j].position) {
      // With ends_only both URLs must be an end of the route. After a match that fails this,
      // stepping one list is enough; the next comparison moves the other.
      if (!ends_only || ((a[i].flags & b[j].flags & kRtEndFlag) != 0)) return a[i].position;
      ++j;
    } else if (newer(a[i], b[j])) {
      ++i;
    } else {
      ++j;
    }
  }
  return 0;
}

// The end flag does not say which end, so a route stored from b to a is found as well, and
// set_rt_cache replaces it.
std::int64_t search_strict_route(const std::u32string& a, const std::u32string& b) {
  favt* na = get_rt_url(a);
  if (rc_p == nullptr) return -1;
  favt* nb = get_rt_url(b);
  if (rc_p == nullptr) return -1;
  if (na == nullptr || nb == nullptr) return 0;
  std::uint32_t fa, fb;
  std::memcpy(&fa, na->key, 4);
  std::memcpy(&fb, nb->key, 4);
  std::vector<rt_element> la, lb;
  if (!get_rt_cache_list(fa, &la) || !get_rt_cache_list(fb, &lb)) return -1;
  return first_common(la, lb, true);
}

// Neither locks nor opens the file, so the caller sees to both. A URL with 2501 elements in full
// records gives 2 and 2501.
std::optional<std::pair<int, int>> rt_list_shape(const std::u32string& url) {
  if (rc_p == nullptr) return std::nullopt;
  favt* node = get_rt_url(url);
  if (node == nullptr) return std::nullopt;
  std::uint32_t first;
  std::memcpy(&first, node->key, 4);
  std::vector<rt_element> list;
  int records = 0;
  if (!get_rt_cache_list(first, &list, &records)) return std::nullopt;
  return std::make_pair(records, static_cast<int>(list.size()));
}
