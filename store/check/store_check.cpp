// Checks a store file from its bytes alone; see store_check.h.
#include "store/check/store_check.h"

#include "store/common/byte_order.h"
#include "store/pdb64/pdb64.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

// Judges a store image in stages that each build on the one before. The header decides between
// 32-bit and 64-bit layout, then a walk from offset 0 records where every record starts, and the
// free list and the trees are followed through that table. A link is thus read only after it has
// landed exactly on a known record start. The first failing test stores its text and stops the
// later stages. Callers enter with bytes in memory or with a path, which is mapped and handed to
// the same check.
struct record_info {
  std::uint16_t type;
  std::uint64_t extent;  // physical length
  unsigned header;       // physical header size
};

// A tree node copied out of the image with its links and level already in host order. key_length
// leaves out the four padding bytes, so key.size() is key_length + 4.
struct node_info {
  std::uint64_t position;
  std::uint64_t small;
  std::uint64_t large;
  std::uint32_t level;
  std::vector<unsigned char> key;  // host order, four zero bytes behind
  std::uint64_t key_length;
};

// Keeps a pointer to the caller's bytes without copying them, so they must outlive the run. The
// tables and counts only grow, so one object serves one run.
class checker {
 public:
  checker(const unsigned char* bytes, std::uint64_t size, store_check_keys keys)
      : bytes_(bytes), size_(size), keys_(keys) {
    result_.file_size = size;
  }

  // The order matters: read_header sets the kind that wide() depends on, and walk_records fills
  // the table that the free list and the trees look links up in.
  store_check_result run() {
    if (!read_header() || !walk_records() || !check_free_list() || !check_trees()) return result_;
    result_.ok = true;
    return result_;
  }

 private:
  // Returns false so that a test can record the damage and leave in one statement. Counts gathered
  // up to then stay in the result.
  bool fail(std::string what) {
    result_.ok = false;
    result_.damage = std::move(what);
    return false;
  }
  static std::string at(std::uint64_t position) { return " at " + std::to_string(position); }

  bool wide() const { return result_.kind == store_kind::pdb64; }
  // Reads a link of 8 or 4 bytes with no bounds test of its own, so callers first make sure that
  // the record is long enough to hold it.
  std::uint64_t position_at(std::uint64_t offset) const {
    return wide() ? get_be64(bytes_ + offset) : get_be32(bytes_ + offset);
  }
  // Tells whether one record could cover the span. The 32-bit kind has a 16-bit length field, so
  // free neighbours of 40000 and 30000 bytes may stay apart: 70000 does not fit.
  bool could_be_one(std::uint64_t span) const {
    if (!wide()) return span <= 65535;
    std::uint64_t logical = 0;
    return pdb64_logical_for_span(span, &logical);
  }

  bool read_header() {
    if (size_ < 32) return fail("no file header: the file holds " + std::to_string(size_) + " bytes");
    if (get_be16(bytes_) != 1 || get_be16(bytes_ + 2) != 32) return fail("no file header");
    // The ninth byte stays zero, so the compare ends even when all eight version bytes are in use.
    char version[9] = {};
    std::memcpy(version, bytes_ + 8, 8);
    if (std::strcmp(version, "0.4") == 0) {
      result_.kind = store_kind::pdb32;
    } else if (std::strcmp(version, "64-0.5") == 0) {
      result_.kind = store_kind::pdb64;
    } else {
      return fail("unknown version text in the file header");
    }
    return true;
  }

  // Records lie end to end, so each start is the previous start plus its extent, and the loop ends
  // exactly at size_.
  bool walk_records() {
    std::uint64_t position = 0;
    while (position < size_) {
      record_info info{};
      std::uint64_t extent = 0;
      if (wide()) {
        if (!pdb64_decode_header(bytes_ + position, size_ - position, &info.type, &extent, &info.header)) {
          return fail("a record header is cut short or shorter than itself" + at(position));
        }
      } else {
        if (size_ - position < 4) return fail("a record header is cut short" + at(position));
        info.type = get_be16(bytes_ + position);
        extent = get_be16(bytes_ + position + 2);
        info.header = 4;
        // This also keeps the walk moving: an extent of 0 would leave position where it is for
        // ever.
        if (extent < 4) return fail("a record shorter than its header" + at(position));
      }
      // Compared with the bytes left rather than by adding to position, since a huge 64-bit extent
      // could wrap the sum around.
      if (extent > size_ - position) return fail("a record runs past the end of the file" + at(position));
      info.extent = extent;
      records_.emplace(position, info);
      position += extent;
    }
    result_.records = records_.size();
    return true;
  }

  // Finds exact record starts only; an offset inside a record or past the end gives null.
  const record_info* record(std::uint64_t position) const {
    auto found = records_.find(position);
    return found == records_.end() ? nullptr : &found->second;
  }

  bool check_free_list() {
    const record_info* head = record(32);
    if (head == nullptr || head->type != 259) return true;  // a file without free-room management
    // The head is a record header and one link: 4 + 4 bytes in the 32-bit kind.
    if (head->extent != (wide() ? 12u : 8u)) return fail("the free-list head has a wrong length");
    std::uint64_t next = position_at(32 + head->header);
    std::uint64_t above = 0;
    std::uint64_t above_extent = 0;
    while (next != 0) {
      const record_info* block = record(next);
      if (block == nullptr) return fail("a free-list link leads inside a record or outside the file" + at(next));
      if (block->type != 260) return fail("a free-list link leads to a record that is no free block" + at(next));
      if (block->extent < (wide() ? 12u : 8u)) return fail("a free block too short for its link" + at(next));
      if (above != 0) {
        // Strict descent also guarantees an end, as a list that loops back must climb somewhere.
        if (next >= above) return fail("the free list does not descend" + at(next));
        // With the list descending, blocks that are neighbours in the file are neighbours in the
        // list, so comparing with the previous one is enough. A block at 1000 of 200 bytes touches
        // one at 1200.
        if (next + block->extent == above && could_be_one(block->extent + above_extent)) {
          return fail("two free blocks touch" + at(next));
        }
      }
      if (next + block->extent == size_) return fail("a free block ends the file" + at(next));
      free_positions_.insert(next);
      ++result_.free_blocks;
      result_.free_bytes += block->extent;
      above = next;
      above_extent = block->extent;
      next = position_at(next + block->header);
    }
    return true;
  }

  bool load_node(std::uint64_t position, node_info* node) {
    const record_info* info = record(position);
    if (info == nullptr) return fail("a tree link leads inside a record or outside the file" + at(position));
    if (info->type != 258) return fail("a tree link leads to a record that is no node" + at(position));
    if (free_positions_.count(position) != 0) return fail("a tree node lies in free room" + at(position));
    // Two links and a 32-bit level: 8 + 8 + 4 or 4 + 4 + 4 bytes.
    const unsigned fixed = wide() ? 20 : 12;
    // Without this test the key length below would wrap below zero. A 32-bit node of 40 bytes
    // leaves 40 - 4 - 12 = 24 for the key.
    if (info->extent < info->header + fixed) return fail("a tree node too short for its fields" + at(position));
    const std::uint64_t fields = position + info->header;
    node->position = position;
    node->small = position_at(fields);
    node->large = position_at(fields + (wide() ? 8 : 4));
    node->level = get_be32(bytes_ + fields + (wide() ? 16 : 8));
    node->key_length = info->extent - info->header - fixed;
    node->key.assign(bytes_ + fields + fixed, bytes_ + fields + fixed + node->key_length);
    node->key.resize(node->key_length + 4, 0);
    if (keys_.convert != nullptr) keys_.convert(node->key.data(), node->key_length);
    return true;
  }

  // One tree, without recursion: a damaged file may chain nodes deeply.
  bool check_tree(std::uint64_t root) {
    // The caller has already checked that the root is long enough for the link read next, which
    // follows a 4-byte field. A zero link is an empty tree and passes.
    const record_info* info = record(root);
    const std::uint64_t top = position_at(root + info->header + 4);
    if (top == 0) return true;
    struct frame {
      node_info node;
      int state;  // 0 before the smaller side, 1 before the larger, 2 done
      std::uint32_t small_height;
      std::uint32_t height;
    };
    std::vector<frame> stack;
    // A copy, because the frame that held the previous key may be popped before the next compare.
    std::vector<unsigned char> previous_key;
    std::uint64_t previous_length = 0;
    bool have_previous = false;
    // visited_ is shared by all trees, so a node hanging in two trees fails just as a cycle does,
    // and no walk can run endlessly.
    auto enter = [&](std::uint64_t position) -> bool {
      if (!visited_.insert(position).second) return fail("a tree node is reached twice" + at(position));
      frame f{};
      if (!load_node(position, &f.node)) return false;
      stack.push_back(std::move(f));
      ++result_.nodes;
      result_.max_depth = std::max<std::uint64_t>(result_.max_depth, stack.size());
      return true;
    };
    if (!enter(top)) return false;
    std::uint32_t returned = 0;  // height of the subtree just finished
    while (!stack.empty()) {
      frame& f = stack.back();
      if (f.state == 0) {
        // The state moves on before enter, whose push_back may move the frames and leave f
        // dangling; f is not used after that call.
        f.state = 1;
        if (f.node.small != 0) {
          if (!enter(f.node.small)) return false;
          continue;
        }
        returned = 0;
      } else if (f.state == 1) {
        // Saved now because the larger side will overwrite returned.
        f.small_height = returned;
        // In order: the node comes after its smaller side.
        if (have_previous && keys_.compare(previous_key.data(), previous_length, f.node.key.data(),
                                           f.node.key_length) >= 0) {
          return fail("tree keys out of order or repeated" + at(f.node.position));
        }
        previous_key = f.node.key;
        previous_length = f.node.key_length;
        have_previous = true;
        f.state = 2;
        if (f.node.large != 0) {
          if (!enter(f.node.large)) return false;
          continue;
        }
        returned = 0;
      } else {
        // Here returned belongs to the larger side, or is 0 without one. A leaf gets 1 + max(0, 0)
        // = 1; sides of height 2 and 1 give 3.
        const std::uint32_t height = 1 + std::max(f.small_height, returned);
        if (f.node.level != height) {
          return fail("a node's level is " + std::to_string(f.node.level) + ", its height " + std::to_string(height) +
                      at(f.node.position));
        }
        stack.pop_back();
        returned = height;
        continue;
      }
    }
    return true;
  }

  bool check_trees() {
    std::uint64_t node_records = 0;
    for (const auto& [position, info] : records_) {
      if (info.type == 258) ++node_records;
      if (info.type != 257) continue;
      if (info.extent < info.header + (wide() ? 12u : 8u)) return fail("a tree root too short" + at(position));
      ++result_.trees;
      if (!check_tree(position)) return false;
    }
    // Each node counted in result_.nodes is a distinct node record, so this cannot go below zero.
    // Leftover nodes are reported but are no damage.
    result_.unreachable_nodes = node_records - result_.nodes;
    return true;
  }

  const unsigned char* bytes_;
  std::uint64_t size_;
  store_check_keys keys_;
  store_check_result result_;
  // Keyed by start offset. Map entries do not move, so pointers from record() stay valid.
  std::map<std::uint64_t, record_info> records_;
  std::unordered_set<std::uint64_t> free_positions_;
  std::unordered_set<std::uint64_t> visited_;
};

}  // namespace

store_check_result check_store_image(const unsigned char* bytes, std::uint64_t size, store_check_keys keys) {
  return checker(bytes, size, keys).run();
}

store_check_result check_store_file(const char* path, store_check_keys keys) {
  store_check_result result;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.damage = std::string("cannot open ") + path;
    return result;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    result.damage = "cannot read the file's length";
    return result;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file goes in as a null image, which the size test
  // in read_header turns down before any byte is read.
  if (size == 0) {
    ::close(fd);
    return check_store_image(nullptr, 0, keys);
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    result.damage = "cannot map the file";
    return result;
  }
  // The result owns its text and points at nothing in the mapping, so it outlives the unmapping.
  result = check_store_image(static_cast<const unsigned char*>(map), size, keys);
  ::munmap(map, size);
  return result;
}

std::string describe(const store_check_result& r) {
  if (!r.ok) return "damaged: " + r.damage;
  return std::string("ok ") + (r.kind == store_kind::pdb32 ? "32-bit" : "64-bit") + " store, " +
         std::to_string(r.file_size) + " bytes, " + std::to_string(r.records) + " records, " +
         std::to_string(r.free_blocks) + " free blocks (" + std::to_string(r.free_bytes) + " bytes), " +
         std::to_string(r.trees) + " trees, " + std::to_string(r.nodes) + " nodes, depth " +
         std::to_string(r.max_depth) + ", " + std::to_string(r.unreachable_nodes) + " unreachable nodes";
}
