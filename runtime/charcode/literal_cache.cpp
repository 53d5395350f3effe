// The literal cache: a string literal converted once per code manager and
// kept for good. No lock: tasks switch only at switch points, and none is
// reached between the look-up and the insertion; were two tasks ever to
// insert the same literal, both entries would be equal and harmless.
#include "runtime/charcode/convert_core.h"
#include "runtime/memory/d_alloc.h"

#include <cstdint>
#include <cstring>

struct lstr_entry {
  lstr_entry* next;
  const code_manager* cm;
  const char* literal;
  l_char* converted;
};

constexpr std::uint32_t kLiteralBuckets = 1011;
lstr_entry* lstr_hash_table[kLiteralBuckets];

namespace {

std::uint32_t literal_bucket(const code_manager* cm, const char* literal) {
  const auto low32 = [](const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
  };
  return (low32(cm) + low32(literal)) % kLiteralBuckets;
}

}  // namespace

l_char* _l_string_2(const code_manager* cm, const char* literal) {
  if (literal == nullptr) return nullptr;
  lstr_entry*& head = lstr_hash_table[literal_bucket(cm, literal)];
  for (lstr_entry* e = head; e != nullptr; e = e->next) {
    if (e->literal == literal && e->cm == cm) return e->converted;
  }
  lstr_entry* entry = static_cast<lstr_entry*>(d_alloc(sizeof(lstr_entry)));
  entry->cm = cm;
  entry->literal = literal;
  entry->converted = decode_to_block(cm, reinterpret_cast<const unsigned char*>(literal),
                                     std::strlen(literal), nullptr, __FILE__, __LINE__);
  entry->next = head;
  head = entry;
  return entry->converted;
}
