// The loaded free list of a 32-bit store file: entries read the first time
// a walk reaches them, each change written to the file at once.
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "store/common/store_io.h"
#include "store/common/store_write.h"
#include "store/pdb32/pdb.h"
#include "store/pdb32/pdb_internal.h"

#include <algorithm>
#include <vector>

// The loaded blocks by position. Loaded entries are always the top of the
// list down to the lowest one loaded, so the index finds the place of a
// position among them without walking the chain. Blocks are kept in
// buckets of 64 KiB of the file, each sorted by position, with a bit per
// bucket that holds any: a search reads one short sorted run and, when it
// holds nothing above the position, the next occupied bucket, instead of
// following a tree of scattered nodes.
struct freelist_index {
  static constexpr unsigned kBucketShift = 16;
  std::vector<std::vector<freelist_entry*>> buckets;
  std::vector<std::uint64_t> occupied;  // bit b of word b / 64: bucket b holds a block
};

namespace {

freelist_index* index_of(pdb* db) {
  if (db->index == nullptr) db->index = new freelist_index();
  return db->index;
}

bool lies_below(const freelist_entry* entry, std::uint64_t position) { return entry->fofs < position; }

void enter(pdb* db, freelist_entry* block) {
  freelist_index* index = index_of(db);
  const std::size_t b = block->fofs >> freelist_index::kBucketShift;
  if (b >= index->buckets.size()) {
    index->buckets.resize(b + 1);
    index->occupied.resize(b / 64 + 1, 0);
  }
  std::vector<freelist_entry*>& bucket = index->buckets[b];
  const auto at = std::lower_bound(bucket.begin(), bucket.end(), std::uint64_t{block->fofs}, lies_below);
  if (at != bucket.end() && (*at)->fofs == block->fofs) {
    *at = block;
  } else {
    bucket.insert(at, block);
  }
  index->occupied[b / 64] |= std::uint64_t{1} << (b % 64);
}

void leave(pdb* db, const freelist_entry* block) {
  freelist_index* index = index_of(db);
  const std::size_t b = block->fofs >> freelist_index::kBucketShift;
  if (b >= index->buckets.size()) return;
  std::vector<freelist_entry*>& bucket = index->buckets[b];
  const auto at = std::lower_bound(bucket.begin(), bucket.end(), std::uint64_t{block->fofs}, lies_below);
  if (at == bucket.end() || (*at)->fofs != block->fofs) return;
  bucket.erase(at);
  if (bucket.empty()) index->occupied[b / 64] &= ~(std::uint64_t{1} << (b % 64));
}

// The first occupied bucket at or after `from`, or the number of buckets.
std::size_t next_occupied(const freelist_index* index, std::size_t from) {
  const std::size_t count = index->buckets.size();
  for (std::size_t word = from / 64; word < index->occupied.size(); ++word) {
    std::uint64_t bits = index->occupied[word];
    if (word == from / 64) bits &= ~std::uint64_t{0} << (from % 64);
    if (bits != 0) return word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
  }
  return count;
}

// The loaded block lowest in the file at or above the position, or null.
freelist_entry* first_at_or_above(const freelist_index* index, std::uint64_t position) {
  std::size_t b = position >> freelist_index::kBucketShift;
  if (b >= index->buckets.size()) return nullptr;
  const std::vector<freelist_entry*>& bucket = index->buckets[b];
  const auto at = std::lower_bound(bucket.begin(), bucket.end(), position, lies_below);
  if (at != bucket.end()) return *at;
  b = next_occupied(index, b + 1);
  return b < index->buckets.size() ? index->buckets[b].front() : nullptr;
}

}  // namespace

freelist_entry* load_freelist(pdb* db, std::uint32_t position) {
  pdb_freelist_record record;
  if (store_pread_s(db->fd, &record, sizeof record, position) != sizeof record) er_panic("load_freelist");
  change_endian_freelist_to_host(&record);
  auto* entry = static_cast<freelist_entry*>(d_alloc(sizeof(freelist_entry)));
  *entry = {record.header.type, record.header.length, record.next, position, nullptr};
  return entry;
}

void save_freelist(pdb* db, const freelist_entry* entry) {
  pdb_freelist_record record{{entry->type, entry->size}, entry->next};
  change_endian_freelist_to_net(&record);
  if (fa_write(db->fd, &record, sizeof record, entry->fofs) != sizeof record) er_panic("save_freelist");
}

freelist_entry* next_freelist(pdb* db, freelist_entry* entry) {
  if (entry->next == 0) return nullptr;
  if (entry->link != nullptr) return entry->link;
  // Each link must lead down the file to a block that lies inside it and
  // below its predecessor; anything else is a damaged file, and following
  // it could loop or read outside the file.
  const std::uint32_t position = entry->next;
  const std::uint64_t size = pdb_file_size(db);
  const bool below = entry->type == PDB_FREELIST_HEAD || position < entry->fofs;
  if (position < kPdbFirstRecord || !below || position + std::uint64_t{8} > size) er_panic("next_freelist(3)");
  freelist_entry* next = load_freelist(db, position);
  if (next->type != PDB_FREE_BLOCK && next->type != PDB_FREELIST_HEAD) er_panic("next_freelist(2)");
  if (next->type != PDB_FREE_BLOCK || next->size < 8 || position + std::uint64_t{next->size} > size ||
      (entry->type == PDB_FREE_BLOCK && position + std::uint64_t{next->size} > entry->fofs)) {
    er_panic("next_freelist(3)");
  }
  entry->link = next;
  enter(db, next);
  return next;
}

void insert_freelist(pdb* db, freelist_entry* after, std::uint32_t position, std::uint32_t size) {
  if (size < 8) return;
  auto* entry = static_cast<freelist_entry*>(d_alloc(sizeof(freelist_entry)));
  *entry = {PDB_FREE_BLOCK, static_cast<std::uint16_t>(size), after->next, position, after->link};
  // The new block first, then the link to it: a crash between the two
  // loses the room but leaves the list whole.
  save_freelist(db, entry);
  after->next = position;
  after->link = entry;
  save_freelist(db, after);
  enter(db, entry);
}

std::int64_t delete_freelist(pdb* db, freelist_entry* entry) {
  freelist_entry* gone = next_freelist(db, entry);
  if (gone == nullptr) return -1;
  entry->next = gone->next;
  entry->link = gone->link;
  const std::uint32_t position = gone->fofs;
  leave(db, gone);
  d_f_ree(gone);
  save_freelist(db, entry);
  return position;
}

void truncate_check(pdb* db) {
  if (db->freelist == nullptr) er_panic("truncate_check(1)");
  for (;;) {
    const std::uint64_t end = pdb_file_size(db);
    freelist_entry* top = next_freelist(db, db->freelist);
    if (top == nullptr || top->fofs + std::uint64_t{top->size} != end) return;
    const std::uint32_t position = top->fofs;
    delete_freelist(db, db->freelist);
    if (store_resize(db->fd, position) != 0) er_panic("truncate_check(2)");
    db->size = position;
  }
}

void free_freelist(pdb* db) {
  freelist_entry* entry = db->freelist;
  while (entry != nullptr) {
    freelist_entry* next = entry->link;
    d_f_ree(entry);
    entry = next;
  }
  db->freelist = nullptr;
  delete db->index;
  db->index = nullptr;
}

void move_freelist_entry(pdb* db, freelist_entry* block, std::uint32_t position) {
  leave(db, block);
  block->fofs = position;
  enter(db, block);
}

bool nearest_loaded_above(pdb* db, std::uint32_t p, freelist_entry** above, freelist_entry** block) {
  const freelist_index* index = index_of(db);
  freelist_entry* found = first_at_or_above(index, p);
  if (found == nullptr) return false;
  *block = found;
  freelist_entry* higher = first_at_or_above(index, std::uint64_t{found->fofs} + 1);
  *above = higher == nullptr ? db->freelist : higher;
  return true;
}
