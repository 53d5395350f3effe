// Building records of the 64-bit store from a fixed part and pieces.
#include "store/recordlist/recordlist64.h"

#include "runtime/memory/d_alloc.h"

#include <cstring>

namespace {

// The largest block the allocator hands out.
constexpr std::uint64_t kLargestBlock = 0x7fff0000;

// Sums the chain, but stops at one more than the largest block as soon as a piece or the running
// total passes the limit. The sum thus cannot wrap round, and callers adding the record's length
// to it still see a value over the limit.
std::uint64_t pieces_length(const recordlist64* record) {
  std::uint64_t total = 0;
  for (const recordlist_chain64* p = record->first; p != nullptr; p = p->next) {
    if (p->length > kLargestBlock) return kLargestBlock + 1;
    total += p->length;
    if (total > kLargestBlock) return kLargestBlock + 1;
  }
  return total;
}

// Looks up the header through the record's current data pointer, so it has to be called again
// after the block has been reallocated.
pdb64_logical_header* buffer_header(recordlist64* record) {
  return reinterpret_cast<pdb64_logical_header*>(record->data);
}

}  // namespace

recordlist64* new_recordlist64(int type, std::uint64_t logical_length) {
  if (logical_length < sizeof(pdb64_logical_header) || logical_length > kLargestBlock) return nullptr;
  auto* record = static_cast<recordlist64*>(d_calloc(1, sizeof(recordlist64)));
  record->header.type = static_cast<std::uint16_t>(type);
  record->header.length = logical_length;
  record->fixed_length = logical_length;
  // The limit checked above fits a signed 32-bit value, so this cast cannot turn negative. Only
  // the header bytes are set here; the caller fills in the rest of the fixed part.
  record->data = static_cast<unsigned char*>(d_alloc(static_cast<std::int32_t>(logical_length)));
  std::memset(record->data, 0, sizeof(pdb64_logical_header));
  buffer_header(record)->type = record->header.type;
  buffer_header(record)->length = logical_length;
  return record;
}

recordlist_chain64* set_recordlist_chain64(recordlist64* record, const void* bytes, std::uint64_t length, int owned) {
  return set_recordlist_chain64_middle(record, record->last, bytes, length, owned);
}

recordlist_chain64* set_recordlist_chain64_middle(recordlist64* record, recordlist_chain64* piece, const void* bytes,
                                                  std::uint64_t length, int owned) {
  auto* fresh = static_cast<recordlist_chain64*>(d_alloc(sizeof(recordlist_chain64)));
  fresh->bytes = static_cast<unsigned char*>(const_cast<void*>(bytes));
  fresh->length = length;
  fresh->owned = owned;
  // A null piece means the front of the chain. Appending to an empty record also comes this way,
  // because its last piece is null, and the new piece becomes both first and last.
  if (piece == nullptr) {
    fresh->next = record->first;
    record->first = fresh;
    if (record->last == nullptr) record->last = fresh;
  } else {
    fresh->next = piece->next;
    piece->next = fresh;
    if (record->last == piece) record->last = fresh;
  }
  return fresh;
}

// Leaves the record's own length alone, so the later join adds the pieces once. With length 32 and
// pieces of 40 and 8, the buffer header says 80 while the record still says 32; the join then
// copies to offsets 32 and 72 and sets both to 80.
int setup_recordlist64_size(recordlist64* record) {
  const std::uint64_t pieces = pieces_length(record);
  if (record->header.length + pieces > kLargestBlock) return -1;
  record->fixed_length = record->header.length;
  buffer_header(record)->length = record->header.length + pieces;
  return 0;
}

int _setup_recordlist64(recordlist64* record) {
  if (record->first == nullptr) return 0;
  const std::uint64_t pieces = pieces_length(record);
  const std::uint64_t total = record->header.length + pieces;
  if (total > kLargestBlock) return -1;
  auto* data = static_cast<unsigned char*>(d_re_alloc(record->data, static_cast<std::int32_t>(total)));
  if (data == nullptr) return -1;
  record->data = data;
  record->fixed_length = record->header.length;
  std::uint64_t at = record->fixed_length;
  for (recordlist_chain64* p = record->first; p != nullptr; p = p->next) {
    if (p->length > 0) std::memcpy(data + at, p->bytes, p->length);
    at += p->length;
  }
  record->header.length = total;
  buffer_header(record)->length = total;
  // The bytes now live in the data block, so the pieces go, and pointers to them kept from the
  // append calls become invalid. With the chain empty, another call returns 0 at once, and pieces
  // added later are joined behind the new length.
  free_chain_list64(record->first);
  record->first = record->last = nullptr;
  return 0;
}

int setup_recordlist64(recordlist64* first) {
  int result = 0;
  for (recordlist64* r = first; r != nullptr; r = r->next) {
    if (_setup_recordlist64(r) != 0) result = -1;
  }
  return result;
}

void free_chain_list64(recordlist_chain64* first) {
  while (first != nullptr) {
    recordlist_chain64* next = first->next;
    if (first->owned && first->bytes != nullptr) d_f_ree(first->bytes);
    d_f_ree(first);
    first = next;
  }
}

void free_recordlist64(recordlist64* first) {
  while (first != nullptr) {
    recordlist64* next = first->next;
    free_chain_list64(first->first);
    d_f_ree(first->data);
    d_f_ree(first);
    first = next;
  }
}
