// The cache ring of a matrix file: one 1543 entry per saved node, newest
// first, bounding the nodes the file keeps; beyond mx_cache_count_max the
// oldest node is purged from the file (not from memory). The subheader's
// position ends the ring on both sides. The caller holds the file access.
#include "matrix/file/mx_code.h"
#include "matrix/file/mx_file.h"
#include "matrix/file/mx_index.h"

#include "runtime/memory/d_alloc.h"
#include "store/common/byte_order.h"

#include <cstdio>
#include <cstring>

namespace {

// Keeps a doubly linked list of fixed-size records in the file, with its two ends and its count in
// the subheader. An entry is allocated unlinked, then inserted as the newest; a load removes and
// inserts it again, so the old end holds the nodes longest unused. Inserting past the limit purges
// from that end, which also frees the node's records and index key. Link changes go straight to
// the entry records, while the ends and count are written by save_subheader.
constexpr unsigned kEntryNode = 0, kEntryOlder = 8, kEntryNewer = 16;
constexpr std::uint64_t kEntryBody = 24;

struct ring_entry {
  std::uint64_t node, older, newer;
};

// Fails on an unreadable record, another record type or a short body, and then leaves *e
// unchanged.
bool read_entry(mx_file* f, std::uint64_t at, ring_entry* e) {
  std::uint64_t body = 0;
  unsigned char* r = mx_read_record(f->db, at, kMxRingRecord, &body);
  if (r == nullptr) return false;
  const bool whole = body >= kEntryBody;
  if (whole) *e = {get_be64(r + 16 + kEntryNode), get_be64(r + 16 + kEntryOlder), get_be64(r + 16 + kEntryNewer)};
  d_f_ree(r);
  return whole;
}

// Writes the whole 40-byte record, header included, so it needs no earlier read.
bool write_entry(mx_file* f, std::uint64_t at, const ring_entry& e) {
  unsigned char r[16 + kEntryBody] = {};
  put_be16(r, kMxRingRecord);
  put_be64(r + 8, sizeof r);
  put_be64(r + 16 + kEntryNode, e.node);
  put_be64(r + 16 + kEntryOlder, e.older);
  put_be64(r + 16 + kEntryNewer, e.newer);
  return write_filespace64f(f->db, at, r) > 0;
}

}  // namespace

// Allocates an entry with both links at the end mark. It is not part of the ring until
// insert_mx_cache_ring links it. Returns 0 on failure.
std::uint64_t mx_new_ring_entry(matrix* m, std::uint64_t node_position) {
  pdb64_logical_header header{};
  header.type = kMxRingRecord;
  header.length = 16 + kEntryBody;
  const std::uint64_t at = alloc_filespace64(m->file->db, &header);
  if (at == 0) return 0;
  const std::uint64_t end = m->file->subheader_position;
  return write_entry(m->file, at, {node_position, end, end}) ? at : 0;
}

// Links the entry in front of the newest. With A alone, inserting B sets B.older = A, A.newer = B
// and newest = B, while oldest stays A.
int insert_mx_cache_ring(matrix* m, std::uint64_t entry) {
  mx_file* f = m->file;
  const std::uint64_t end = f->subheader_position;
  ring_entry e{};
  if (!read_entry(f, entry, &e)) return -1;
  const std::uint64_t newest = sub_get64(f, kSubNewest);
  e.older = newest;
  e.newer = end;
  if (newest != end) {
    ring_entry n{};
    if (!read_entry(f, newest, &n)) return -1;
    n.newer = entry;
    write_entry(f, newest, n);
  } else {
    // The ring was empty, so the entry becomes the oldest as well as the newest.
    sub_put64(f, kSubOldest, entry);
  }
  sub_put64(f, kSubNewest, entry);
  sub_put32(f, kSubCount, sub_get32(f, kSubCount) + 1);
  save_subheader(m, 1);
  // Must be written before the purge loop: purging the neighbour of this entry reads it back from
  // the file and changes its older link.
  write_entry(f, entry, e);
  while (static_cast<std::int64_t>(sub_get32(f, kSubCount)) > mx_cache_count_max) {
    const std::uint64_t oldest = sub_get64(f, kSubOldest);
    // Stops at an empty ring, at the entry just inserted, whose node is still being saved or
    // loaded, or at a failed purge, which would otherwise repeat forever.
    if (oldest == end || oldest == entry || mx_cache_purge(m, oldest) != 0) break;
  }
  return 0;
}

// Unlinks an entry but leaves its record allocated, so the caller can insert it again or free it.
// entry_out, if given, receives 24 bytes in the stored layout.
int delete_mx_cache_ring(unsigned char* entry_out, matrix* m, std::uint64_t entry) {
  mx_file* f = m->file;
  const std::uint64_t end = f->subheader_position;
  ring_entry e{};
  if (!read_entry(f, entry, &e)) return -1;
  if (entry_out != nullptr) {
    put_be64(entry_out + kEntryNode, e.node);
    put_be64(entry_out + kEntryOlder, e.older);
    put_be64(entry_out + kEntryNewer, e.newer);
  }
  ring_entry n{};
  // Removing B from C, B, A (newest first) sets C.older = A and A.newer = C. Where a neighbour is
  // the end mark, the subheader's newest or oldest takes the link instead; removing the last entry
  // sets both to the end mark.
  if (e.newer != end) {
    if (!read_entry(f, e.newer, &n)) return -1;
    n.older = e.older;
    write_entry(f, e.newer, n);
  } else {
    sub_put64(f, kSubNewest, e.older);
  }
  if (e.older != end) {
    if (!read_entry(f, e.older, &n)) return -1;
    n.newer = e.newer;
    write_entry(f, e.older, n);
  } else {
    sub_put64(f, kSubOldest, e.newer);
  }
  sub_put32(f, kSubCount, sub_get32(f, kSubCount) - 1);
  save_subheader(m, 1);
  return 0;
}

// Reads the entry first so that its links survive the rewrite; only the node position changes.
int setup_mx_cache_ring(matrix* m, std::uint64_t entry, std::uint64_t node_position) {
  ring_entry e{};
  if (!read_entry(m->file, entry, &e)) return -1;
  e.node = node_position;
  return write_entry(m->file, entry, e) ? 0 : -1;
}

// Removes the oldest node's records. Each record is read before it is freed, since it holds the
// positions of the next ones to free.
int mx_cache_purge(matrix* m, std::uint64_t entry) {
  mx_file* f = m->file;
  unsigned char links[24];
  if (delete_mx_cache_ring(links, m, entry) != 0) return -1;
  free_filespace64(f->db, entry);
  const std::uint64_t node_at = get_be64(links + kEntryNode);
  std::uint64_t body = 0;
  unsigned char* r = mx_read_record(f->db, node_at, kMxNodeRecord, &body);
  // Without a readable node record there is nothing more to follow. The entry is already gone, so
  // this counts as success and the caller's loop goes on.
  if (r == nullptr) return 0;
  const unsigned char* b = r + 16;
  std::uint64_t at = 8;
  const std::uint64_t chain = body >= 8 ? get_be64(b) : 0;
  if ((m->options & kOptionCacheRing) != 0) at += 8;
  std::uint64_t list = 0;
  if (m->child_bits_size == 0) {
    if (body >= at + 8) list = get_be64(b + at);
    at += 8;
  }
  dim_code code[30];
  const bool coded = body > at && get_uncompressed_dim_code(code, m->dimension_count, b + at, body - at) > 0;
  d_f_ree(r);
  free_filespace64(f->db, node_at);
  // The chain is bounded by the channel count, so a damaged link cannot
  // loop.
  std::uint64_t next = chain;
  for (int k = 0; next != 0 && k < m->channel_count; ++k) {
    unsigned char* d = mx_read_record(f->db, next, kMxDataRecord, &body);
    if (d == nullptr) break;
    const std::uint64_t after = body >= 8 ? get_be64(d + 16) : 0;
    d_f_ree(d);
    free_filespace64(f->db, next);
    next = after;
  }
  // A list position of 0 makes mx_read_record return null, so nodes without a child list skip
  // this.
  if (unsigned char* l = mx_read_record(f->db, list, kMxChildListRecord, &body)) {
    d_f_ree(l);
    free_filespace64(f->db, list);
  }
  // Removing the key is what tells save_matrix_node that the positions a node still holds in
  // memory are no longer its own.
  if (!coded || mx_index_delete(m, code) != 0)
    std::fprintf(stderr, "mx_cache_purge: the purged node was not in the index\n");
  return 0;
}
