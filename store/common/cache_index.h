// The index file of a cache in the cache folder: a 32-bit store file whose
// header record, at a fixed place, names the roots of a URL tree and a
// timer tree and carries a write-in-progress mark. Each cache keeps its own
// header layout and names; this is the opening, closing and remaking they
// share. Every call is made holding the cache's control block.
//
// The mark is what makes a crash safe: it is set and synced before the
// first change of an opening and comes off only once everything else is
// written and synced, so a file found marked (or damaged, or of another
// kind) is remade empty rather than trusted.
#pragma once

#include "store/check/store_check.h"
#include "store/common/store_io.h"
#include "store/control/rcache_blk.h"
#include "store/pdb32/pdb.h"
#include "store/tree/favt.h"

#include <cstdint>
#include <string>
#include <unistd.h>

inline constexpr std::uint16_t kCacheIndexHeaderMax = 64;

// What one cache's index file is made of. Header has the members url_root,
// timer_root and flags; the codec is the cache's own.
template <class Header>
struct cache_index_format {
  std::uint32_t owner;  // the store file's owner word
  std::uint16_t header_type;
  std::uint16_t header_length;  // at most kCacheIndexHeaderMax
  std::uint32_t header_position;
  std::uint32_t url_tree_kind;
  std::uint32_t timer_tree_kind;
  favt_key_convert url_key_endian;
  favt_key_convert timer_key_endian;
  std::uint32_t write_in_progress;  // the flags bit of the mark
  void (*encode)(const Header& header, unsigned char* out);
  // False when the bytes are no header of this cache and version.
  bool (*decode)(const unsigned char* bytes, Header* header);
  store_check_keys (*check_keys)();  // the order of both trees' keys
  // Called with the file to itself just before a remake makes it empty:
  // what the old file listed is gone with it. Null for none.
  void (*before_remake)() = nullptr;
};

// The parts that do not depend on the header layout (cache_index.cpp).
// The file opened for reading and writing after the whole of it checked
// sound with the keys; null when it is missing, empty (what the general
// lock leaves when there was none), damaged or cannot be opened.
pdb* open_checked_cache_index(const char* path, std::uint32_t owner, store_check_keys keys);
// A new empty store file in place of whatever was at the path, or null.
pdb* create_cache_index(const char* path, std::uint32_t owner);
// True when the record at the position is a tree root of the kind.
bool is_cache_tree_root(pdb* db, std::uint32_t position, std::uint32_t kind);

// One cache's index: its format, its control block and the open file and
// header in memory that the cache's other sources use.
template <class Header>
class cache_index {
 public:
  constexpr cache_index(const cache_index_format<Header>& format, rcache_blk& block, pdb*& file, Header& header)
      : format_(format), block_(block), file_(file), header_(header) {}

  // Opens the file at the block's path: state 1 with the file and header
  // in memory, or state -2 for a missing, foreign, marked or damaged file.
  void open() {
    pdb* db = open_checked_cache_index(block_.path.c_str(), format_.owner, format_.check_keys());
    if (db == nullptr) {
      block_.state = kCacheRemake;
      return;
    }
    unsigned char bytes[kCacheIndexHeaderMax];
    Header header;
    const bool usable = store_pread(db->fd, bytes, format_.header_length, format_.header_position) ==
                            format_.header_length &&
                        format_.decode(bytes, &header) && (header.flags & format_.write_in_progress) == 0 &&
                        is_cache_tree_root(db, header.url_root, format_.url_tree_kind) &&
                        is_cache_tree_root(db, header.timer_root, format_.timer_tree_kind);
    if (!usable) {
      close_filespace(db);
      block_.state = kCacheRemake;
      return;
    }
    file_ = db;
    header_ = header;
    block_.state = kCacheOn;
  }

  // Everything the file still owes is written and synced before the mark
  // comes off, so a crash at any point leaves a file that is marked or
  // whole.
  void close() {
    if (file_ == nullptr) return;
    flush_favt_cache(file_);
    ::fdatasync(file_->fd);
    if ((header_.flags & format_.write_in_progress) != 0) {
      header_.flags &= ~format_.write_in_progress;
      write_header(file_, header_);
      ::fdatasync(file_->fd);
    }
    close_filespace(file_);
    file_ = nullptr;
  }

  // Drops an index found damaged in the middle of an operation: closed
  // without saving anything (it is remade), and state -2 so that the
  // remake on the way out makes it anew.
  void drop() {
    if (file_ != nullptr) {
      close_filespace(file_);
      file_ = nullptr;
    }
    block_.state = kCacheRemake;
  }

  // A new empty index at the path: the header marked until both roots are
  // written and synced. 0, or -1.
  int make(const std::string& path) {
    pdb* db = create_cache_index(path.c_str(), format_.owner);
    if (db == nullptr) return -1;
    const pdb_record_header record{format_.header_type, format_.header_length};
    Header header;
    header.flags = format_.write_in_progress;
    bool ok = alloc_filespace(db, &record) == format_.header_position && write_header(db, header);
    favt* url_root = ok ? favt_alloc_root(db, format_.url_tree_kind, format_.url_key_endian) : nullptr;
    if (url_root != nullptr) header.url_root = url_root->position;
    favt* timer_root =
        url_root != nullptr ? favt_alloc_root(db, format_.timer_tree_kind, format_.timer_key_endian) : nullptr;
    if (timer_root != nullptr) header.timer_root = timer_root->position;
    ok = ok && timer_root != nullptr;
    if (ok) {
      flush_favt_cache(db);
      ok = write_header(db, header) && ::fdatasync(db->fd) == 0;
      header.flags = 0;
      ok = ok && write_header(db, header) && ::fdatasync(db->fd) == 0;
    }
    close_filespace(db);
    return ok ? 0 : -1;
  }

  // Remakes a file in state -2 and opens it: state 1, or -1 when it could
  // not be made. Only with the file to itself may a process truncate it.
  void remake() {
    local_lock_rcache(&block_);
    if (block_.state == kCacheRemake && wlock_rcache(&block_) == 0 && block_.state == kCacheRemake) {
      close();
      // Files the new index will not list are removed before it exists,
      // so a crash in the middle leaves the old (remade again) file.
      if (format_.before_remake != nullptr) format_.before_remake();
      if (make(block_.path) == 0) open();
      block_.state = file_ != nullptr ? kCacheOn : kCacheGivenUp;
    }
    unlock_rcache(&block_);
  }

  // Sets the mark before the first change of an opening; synced, so that
  // no change reaches the disk before it.
  void start_write() {
    if (file_ == nullptr || (header_.flags & format_.write_in_progress) != 0) return;
    header_.flags |= format_.write_in_progress;
    if (!write_header(file_, header_) || ::fdatasync(file_->fd) != 0) drop();
  }

  // Writes the header in memory to the open file.
  void save_header() {
    if (file_ != nullptr && !write_header(file_, header_)) drop();
  }

 private:
  bool write_header(pdb* db, const Header& header) const {
    unsigned char bytes[kCacheIndexHeaderMax];
    format_.encode(header, bytes);
    return fa_write(db->fd, bytes, format_.header_length, format_.header_position) == format_.header_length;
  }

  const cache_index_format<Header>& format_;
  rcache_blk& block_;
  pdb*& file_;
  Header& header_;
};
