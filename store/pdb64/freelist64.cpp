// The loaded free list of a 64-bit store file and its consistency check.
#include "runtime/memory/d_alloc.h"
#include "runtime/system/panic.h"
#include "store/common/byte_order.h"
#include "store/common/store_io.h"
#include "store/common/store_write.h"
#include "store/pdb64/pdb64.h"
#include "store/pdb64/pdb64_internal.h"

#include <algorithm>
#include <cstdio>

namespace {

// Touching blocks are allowed only where one block could not describe
// their joint span.
bool could_be_one(std::uint64_t span) {
  std::uint64_t logical = 0;
  return pdb64_logical_for_span(span, &logical);
}

// The type is printed in hexadecimal: 103 is the list head (259), 104 a free block (260).
void print_entry(long long previous, const freelist_entry64* e) {
  std::fprintf(stderr, "prv%lli ofs%lli typ%x siz%lli\n", previous, static_cast<long long>(e->fofs), e->type,
               static_cast<long long>(e->length));
}

}  // namespace

freelist_entry64* load_freelist64(pdb64* db, std::uint64_t position) {
  unsigned char bytes[20];
  const std::uint64_t size = pdb64_file_size(db);
  // The longest header (12 bytes) and the link (8) make 20. Near the end of the file less is asked
  // for, and a position at or beyond the end gives 0 instead of a wrapped difference.
  const std::uint64_t want = position < size ? std::min<std::uint64_t>(sizeof bytes, size - position) : 0;
  const std::int64_t got = want == 0 ? 0 : store_pread(db->fd, bytes, want, position);
  std::uint16_t type = 0;
  std::uint64_t physical = 0;
  unsigned header = 0;
  // Both the header and the 8-byte link behind it must have been read whole. The type is not
  // judged here; next_freelist64 does that.
  if (got < 0 || !pdb64_decode_header(bytes, static_cast<std::uint64_t>(got), &type, &physical, &header) ||
      static_cast<std::uint64_t>(got) < header + 8u) {
    er_panic("get_file_record64(2)");
  }
  auto* entry = static_cast<freelist_entry64*>(d_alloc(sizeof(freelist_entry64)));
  *entry = {type, physical - header + 16, get_be64(bytes + header), position, nullptr};
  return entry;
}

// The link's place depends on the header form chosen for the length, so both go out in one write.
void save_freelist64(pdb64* db, const freelist_entry64* entry) {
  unsigned char bytes[20];
  const unsigned header = pdb64_encode_header(bytes, entry->type, entry->length);
  put_be64(bytes + header, entry->next);
  if (fa_write64(db->fd, bytes, header + 8u, entry->fofs) < 0) er_panic("save_freelist");
}

// Loads an entry at most once and checks it against the file and its predecessor before linking it
// in. Faults stop the program, so null means only the end of the list.
freelist_entry64* next_freelist64(pdb64* db, freelist_entry64* entry) {
  if (entry->next == 0) return nullptr;
  if (entry->link != nullptr) return entry->link;
  const std::uint64_t position = entry->next;
  const std::uint64_t size = pdb64_file_size(db);
  // The head may point anywhere higher, but a block must point below itself, which also keeps a
  // damaged chain from running in a circle.
  const bool below = entry->type == 259 || position < entry->fofs;
  if (position < kPdb64FirstRecord || !below || position + 12 > size) er_panic("next_freelist(3)");
  freelist_entry64* next = load_freelist64(db, position);
  if (next->type != 260 && next->type != 259) er_panic("next_freelist(2)");
  if (next->type != 260 || next->length < 24 || end_of(next) > size ||
      (entry->type == 260 && end_of(next) > entry->fofs)) {
    er_panic("next_freelist(3)");
  }
  entry->link = next;
  return next;
}

void insert_freelist64(pdb64* db, freelist_entry64* after, std::uint64_t position, std::uint64_t span) {
  std::uint64_t logical = 0;
  // A span below 12 cannot hold a 4-byte header and the link. Such room, or a span without a form,
  // is left out of the list without any report.
  if (span < 12 || !pdb64_logical_for_span(span, &logical)) return;
  auto* entry = static_cast<freelist_entry64*>(d_alloc(sizeof(freelist_entry64)));
  *entry = {260, logical, after->next, position, after->link};
  // The new block already carries the old link of `after` when it is written, and only then is
  // `after` turned to it. The rest of the chain stays reachable at each step.
  save_freelist64(db, entry);
  after->next = position;
  after->link = entry;
  save_freelist64(db, after);
}

// Frees the unlinked entry, so callers must drop their pointers to it. In the file only the link
// of `entry` changes.
std::int64_t delete_freelist64(pdb64* db, freelist_entry64* entry) {
  freelist_entry64* gone = next_freelist64(db, entry);
  if (gone == nullptr) return -1;
  entry->next = gone->next;
  entry->link = gone->link;
  const std::uint64_t position = gone->fofs;
  d_f_ree(gone);
  save_freelist64(db, entry);
  return static_cast<std::int64_t>(position);
}

void truncate_check64(pdb64* db) {
  if (db->freelist == nullptr) er_panic("truncate_check(1)");
  for (;;) {
    const std::uint64_t end = pdb64_file_size(db);
    freelist_entry64* top = next_freelist64(db, db->freelist);
    if (top == nullptr || end_of(top) != end) return;
    const std::uint64_t position = top->fofs;
    // Unlinked before the cut, so that the head in the file does not point past the new end. The
    // loop then looks at the next block, which may end exactly there.
    if (delete_freelist64(db, db->freelist) < 0) er_panic("truncate_cache64(1)");
    if (store_resize(db->fd, position) != 0) er_panic("truncate_check(2)");
    db->size = position;
  }
}

void free_freelist64(pdb64* db) {
  freelist_entry64* entry = db->freelist;
  while (entry != nullptr) {
    // Read before the entry is freed. Only loaded entries are visited, and nothing is written.
    freelist_entry64* next = entry->link;
    d_f_ree(entry);
    entry = next;
  }
  db->freelist = nullptr;
}

// The first walk loads the whole list through next_freelist64, with its checks; later walks use
// the loaded entries and so test the list in memory.
int check_freelist64(pdb64* db) {
  if (db->freelist == nullptr) return -1;
  const std::uint64_t size = pdb64_file_size(db);
  long long previous = 0;
  const freelist_entry64* above = nullptr;
  for (freelist_entry64* e = db->freelist; e != nullptr;) {
    freelist_entry64* next = next_freelist64(db, e);
    if (next != nullptr && next->fofs != e->next) {
      print_entry(previous, e);
      std::fprintf(stderr, "f.next %lli next->fofs %lli\n", static_cast<long long>(e->next),
                   static_cast<long long>(next->fofs));
      std::fprintf(stderr, "fp %p %p\n", static_cast<const void*>(e), static_cast<const void*>(next));
      er_panic("check_freelist(-1)");
    }
    if (e->fofs >= size) {
      print_entry(previous, e);
      er_panic("check_freelist(0)");
    }
    if (e != db->freelist) {
      if (e->type != 260) {
        print_entry(previous, e);
        er_panic("check_freelist(1)");
      }
      // The first block has only the head above it, and the head lies at the start of the file, so
      // no order is tested there.
      if (above != nullptr) {
        if (e->fofs >= above->fofs) {
          print_entry(previous, e);
          er_panic("check_freelist(2)");
        }
        // Touching blocks of 40,000 and 20,000 bytes fail, since 60,000 has a form; 40,000 and
        // 25,535 pass, since 65,535 has none.
        if (end_of(e) > above->fofs || (end_of(e) == above->fofs && could_be_one(extent_of(e) + extent_of(above)))) {
          print_entry(previous, e);
          er_panic("check_freelist(3)");
        }
      }
      above = e;
    }
    previous = static_cast<long long>(e->fofs);
    e = next;
  }
  return 0;
}
