// The loaded free list of a 32-bit store file: entries read the first time
// a walk reaches them, each change written to the file at once.
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "store/common/store_io.h"
#include "store/common/store_write.h"
#include "store/pdb32/pdb.h"
#include "store/pdb32/pdb_internal.h"

#include <iterator>
#include <map>

// The loaded blocks by position. Loaded entries are always the top of the
// list down to the lowest one loaded, so the index finds the place of a
// position among them without walking the chain.
struct freelist_index {
  std::map<std::uint32_t, freelist_entry*> blocks;
};

namespace {

freelist_index* index_of(pdb* db) {
  if (db->index == nullptr) db->index = new freelist_index();
  return db->index;
}

void enter(pdb* db, freelist_entry* block) { index_of(db)->blocks[block->fofs] = block; }
void leave(pdb* db, const freelist_entry* block) { index_of(db)->blocks.erase(block->fofs); }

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
  auto& blocks = index_of(db)->blocks;
  auto found = blocks.lower_bound(p);
  if (found == blocks.end()) return false;
  *block = found->second;
  const auto higher = std::next(found);
  *above = higher == blocks.end() ? db->freelist : higher->second;
  return true;
}
