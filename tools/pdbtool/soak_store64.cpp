// The soak's side of the 64-bit store: as the 32-bit one, with data records
// large enough to take the medium header form.
#include "runtime/memory/d_alloc.h"
#include "store/common/byte_order.h"
#include "store/pdb64/pdb64.h"
#include "store/tree/favt.h"
#include "store/tree/favt64.h"
#include "tools/pdbtool/soak.h"

#include <cstring>
#include <fcntl.h>

namespace pdbsoak {
namespace {

constexpr std::uint16_t kDataType = 1280;
constexpr std::uint16_t kAnchorType = 1281;
constexpr std::uint32_t kTreeKind = 1025;

// The 64-bit tree calls back with a 64-bit length, narrowed here for the shared routine. The
// soak's keys are far below that limit: a text of 100 characters takes 408 bytes.
void string_endian64(void* key, std::uint64_t length) { favt_string_endian(key, static_cast<int>(length)); }
// Drops the extra argument of the 64-bit tree's comparison, so that both trees order keys by the
// same function.
int compare64(const void* node_key, const void* key, void*) { return favt_cmp_string_1(node_key, key); }

// Builds a record with its 16-byte header: type at 0, length at 8, zeros elsewhere. The length
// counts the header, so it must be at least 16, and the caller frees the result with d_f_ree.
unsigned char* new_logical(std::uint16_t type, std::uint64_t length) {
  auto* record = static_cast<unsigned char*>(d_calloc(1, static_cast<std::int32_t>(length)));
  put_be16(record, type);
  put_be64(record + 8, length);
  return record;
}

pdb64_logical_header header_of(std::uint16_t type, std::uint64_t length) {
  // The braces zero the fields not set here.
  pdb64_logical_header header{};
  header.type = type;
  header.length = length;
  return header;
}

class store64_session : public store_session {
 public:
  bool open(const std::string& path) override {
    db_ = open_filespace64(path.c_str(), O_RDWR | O_CREAT, 0644, kPdb64ManageFreeSpace, 31, nullptr);
    if (db_ == nullptr) return false;
    // A found anchor gives the root position from the 8 bytes after its header. Without one a root
    // is made first, then an anchor of 16 + 8 = 24 bytes to record it.
    if (unsigned char* anchor = get_file_record64(nullptr, db_, kAnchorType, 0)) {
      root_position_ = get_be64(anchor + 16);
      d_f_ree(anchor);
      return true;
    }
    favt64* root = favt64_alloc_root(db_, kTreeKind, string_endian64);
    if (root == nullptr) return false;
    root_position_ = root->position;
    const pdb64_logical_header header = header_of(kAnchorType, 24);
    const std::uint64_t at = alloc_filespace64(db_, &header);
    unsigned char* record = new_logical(kAnchorType, 24);
    put_be64(record + 16, root_position_);
    const bool written = at != 0 && write_filespace64f(db_, at, record) > 0;
    d_f_ree(record);
    return written;
  }

  void close() override {
    close_filespace64(db_);
    db_ = nullptr;
  }

  // Writes the data record first, because the key carries its position, and adds the node only
  // afterwards.
  bool insert(const std::string& text, const std::string& value) override {
    const std::uint64_t length = 16 + value.size();
    const pdb64_logical_header header = header_of(kDataType, length);
    const std::uint64_t data = alloc_filespace64(db_, &header);
    if (data == 0) return false;
    unsigned char* record = new_logical(kDataType, length);
    std::memcpy(record + 16, value.data(), value.size());
    write_filespace64f(db_, data, record);
    d_f_ree(record);
    // The payload word has 32 bits, so it can carry positions below 4 GiB.
    const std::string key = make_key(text, static_cast<std::uint32_t>(data));
    favt64* root = get_root64(nullptr, db_, root_position_, string_endian64);
    favt64* node = favt64_alloc_node(root, key.data(), key.size());
    favt64* holder = favt64_insert(nullptr, root, &root->top, node, compare64, nullptr);
    // With any other holder the spare node and the record just written are released, so a refused
    // insert leaves no data record behind.
    if (holder == node) return true;
    favt64_free_node(node);
    free_filespace64(db_, data);
    return false;
  }

  bool search(const std::string& text, std::string* value) override {
    const std::string key = make_key(text, 0);
    favt64* root = get_root64(nullptr, db_, root_position_, string_endian64);
    favt64* found = favt64_search(nullptr, root, root_node64(nullptr, root), key.data(), compare64, nullptr);
    if (found == nullptr) return false;
    unsigned char* record = read_filespace64f(db_, key_payload(found->key));
    if (record == nullptr) return false;
    // The stored length includes the 16 header bytes: 116 there means a value of 100.
    const std::uint64_t length = get_be64(record + 8);
    value->assign(reinterpret_cast<const char*>(record + 16), length - 16);
    const bool typed = get_be16(record) == kDataType;
    d_f_ree(record);
    return typed;
  }

  bool remove(const std::string& text) override {
    const std::string key = make_key(text, 0);
    favt64* root = get_root64(nullptr, db_, root_position_, string_endian64);
    favt64* gone = favt64_delete(nullptr, root, &root->top, key.data(), compare64, nullptr);
    if (gone == nullptr) return false;
    // Taken while the node still exists, because the data record can be freed only by this
    // position.
    const std::uint64_t data = key_payload(gone->key);
    favt64_free_node(gone);
    free_filespace64(db_, data);
    return true;
  }

  // Beyond the short header's 65,529-byte bodies.
  std::size_t largest_value() const override { return 200000; }

 private:
  pdb64* db_ = nullptr;
  std::uint64_t root_position_ = 0;
};

}  // namespace

// The caller owns the session and deletes it; run keeps it in a unique_ptr.
store_session* new_store64_session() { return new store64_session(); }

}  // namespace pdbsoak
