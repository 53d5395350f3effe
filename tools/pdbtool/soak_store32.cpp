// The soak's side of the 32-bit store: a tree of string keys whose payload
// words hold the positions of the keys' data records.
#include "runtime/memory/d_alloc.h"
#include "store/common/byte_order.h"
#include "store/pdb32/pdb.h"
#include "store/tree/favt.h"
#include "tools/pdbtool/soak.h"

#include <cstring>
#include <fcntl.h>

namespace pdbsoak {
namespace {

constexpr std::uint16_t kDataType = 1280;
constexpr std::uint16_t kAnchorType = 1281;  // holds the tree root's position
constexpr std::uint32_t kTreeKind = 769;

// Insert, search and remove each fetch the root again by root_position_, so no tree pointer is
// kept between calls. They need a successful open before them.
class store32_session : public store_session {
 public:
  bool open(const std::string& path) override {
    db_ = open_filespace(path.c_str(), O_RDWR | O_CREAT, 0644, kPdbManageFreeSpace, 11, nullptr, 0, 0);
    if (db_ == nullptr) return false;
    // An anchor record means that the tree exists already, so only its root position is read back,
    // from the 4 bytes after the header.
    if (unsigned char* anchor = get_file_record(nullptr, db_, kAnchorType)) {
      root_position_ = get_be32(anchor + 4);
      d_f_ree(anchor);
      return true;
    }
    // In a new file the root comes first, since the anchor stores its position: 4 header bytes and
    // 4 of position make the length of 8.
    favt* root = favt_alloc_root(db_, kTreeKind, favt_string_endian);
    if (root == nullptr) return false;
    root_position_ = root->position;
    const pdb_record_header header{kAnchorType, 8};
    const std::uint32_t at = alloc_filespace(db_, &header);
    record_buffer* buffer = new_record_buffer(at, 8);
    put_be16(buffer->bytes(), kAnchorType);
    put_be16(buffer->bytes() + 2, 8);
    put_be32(buffer->bytes() + 4, root_position_);
    const bool written = at != 0 && write_filespace(db_, buffer) == 8;
    d_f_ree(buffer);
    return written;
  }

  void close() override {
    close_filespace(db_);
    db_ = nullptr;
  }

  // The data record is written before the tree is touched, because its position becomes the
  // payload word of the key.
  bool insert(const std::string& text, const std::string& value) override {
    // The length includes the header: 100 bytes of value give 104.
    const auto length = static_cast<std::uint16_t>(4 + value.size());
    const pdb_record_header header{kDataType, length};
    const std::uint32_t data = alloc_filespace(db_, &header);
    if (data == 0) return false;
    record_buffer* buffer = new_record_buffer(data, length);
    put_be16(buffer->bytes(), kDataType);
    put_be16(buffer->bytes() + 2, length);
    std::memcpy(buffer->bytes() + 4, value.data(), value.size());
    write_filespace(db_, buffer);
    d_f_ree(buffer);
    const std::string key = make_key(text, data);
    favt* root = get_root(nullptr, db_, root_position_, favt_string_endian);
    favt* node = favt_alloc_node(root, key.data(), static_cast<int>(key.size()));
    favt* holder = favt_insert(nullptr, root, &root->top, node, favt_cmp_string_1);
    // Getting the same node back means that it went into the tree. Otherwise the unused node and
    // the new data record are given back, so that no record is left without a key.
    if (holder == node) return true;
    favt_free_node(node);
    free_filespace(db_, data);
    return false;
  }

  bool search(const std::string& text, std::string* value) override {
    // The payload is not known yet, so 0 takes its place; the comparison therefore must not depend
    // on that word.
    const std::string key = make_key(text, 0);
    favt* root = get_root(nullptr, db_, root_position_, favt_string_endian);
    favt* found = favt_search(nullptr, root, root_node(nullptr, root), key.data(), favt_cmp_string_1);
    if (found == nullptr) return false;
    record_buffer* record = read_filespace(db_, key_payload(found->key));
    if (record == nullptr) return false;
    const std::uint16_t length = get_be16(record->bytes() + 2);
    value->assign(reinterpret_cast<const char*>(record->bytes() + 4), length - 4u);
    // The type shows whether the payload led to a data record. On a mismatch value has been
    // overwritten although the answer is false.
    const bool typed = get_be16(record->bytes()) == kDataType;
    d_f_ree(record);
    return typed;
  }

  bool remove(const std::string& text) override {
    const std::string key = make_key(text, 0);
    favt* root = get_root(nullptr, db_, root_position_, favt_string_endian);
    favt* gone = favt_delete(nullptr, root, &root->top, key.data(), favt_cmp_string_1);
    if (gone == nullptr) return false;
    // Read before the node is freed, since the position is held in its key.
    const std::uint32_t data = key_payload(gone->key);
    favt_free_node(gone);
    free_filespace(db_, data);
    return true;
  }

  std::size_t largest_value() const override { return kPdbMaxRecord - 4; }

 private:
  pdb* db_ = nullptr;
  std::uint32_t root_position_ = 0;
};

}  // namespace

store_session* new_store32_session() { return new store32_session(); }

}  // namespace pdbsoak
