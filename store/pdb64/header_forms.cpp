// The three physical header forms of the 64-bit store.
#include "store/common/byte_order.h"
#include "store/pdb64/pdb64.h"

namespace {

// This L gives a physical length of 65,533 (0xfffd), the last value below the two escapes.
constexpr std::uint64_t kShortLimit = 65545;             // largest L of the short form
constexpr std::uint64_t kLongFrom = std::uint64_t{1} << 32;  // smallest L of the long form
constexpr std::uint16_t kMediumEscape = 0xfffe;
constexpr std::uint16_t kLongEscape = 0xffff;

}  // namespace

unsigned pdb64_header_size(std::uint64_t logical) {
  if (logical <= kShortLimit) return 4;
  return logical < kLongFrom ? 8 : 12;
}

// L must be at least 16, or the result is smaller than the header itself. L 24 gives 12, and L
// 100,000 gives 99,992.
std::uint64_t pdb64_physical_length(std::uint64_t logical) { return logical - 16 + pdb64_header_size(logical); }

// Inverts pdb64_physical_length. Each range ends where its result would leave its form: 65,533
// gives 65,545, and 65,538 gives 65,546. `logical` is left untouched on false.
bool pdb64_logical_for_span(std::uint64_t span, std::uint64_t* logical) {
  if (span < 4) return false;
  if (span <= 0xfffd) {
    *logical = span + 12;
  } else if (span >= 65538 && span <= kLongFrom - 9) {
    *logical = span + 8;
  } else if (span >= kLongFrom - 4) {
    *logical = span + 4;
  } else {
    return false;
  }
  return true;
}

unsigned pdb64_encode_header(unsigned char* out, std::uint16_t type, std::uint64_t logical) {
  const unsigned size = pdb64_header_size(logical);
  const std::uint64_t physical = logical - 16 + size;
  put_be16(out, type);
  if (size == 4) {
    // The short form's limit keeps this value below 0xfffe, so a reader cannot take it for an
    // escape.
    put_be16(out + 2, static_cast<std::uint16_t>(physical));
  } else if (size == 8) {
    put_be16(out + 2, kMediumEscape);
    put_be32(out + 4, static_cast<std::uint32_t>(physical));
  } else {
    put_be16(out + 2, kLongEscape);
    put_be64(out + 4, physical);
  }
  return size;
}

// The second field is either the length itself or an escape telling how wide the length behind it
// is. The outputs count only when the result is true, as the type is stored before the longer
// forms are checked. Whether the record fits in the file is left to the caller.
bool pdb64_decode_header(const unsigned char* bytes, std::uint64_t available, std::uint16_t* type,
                         std::uint64_t* physical, unsigned* header_size) {
  if (available < 4) return false;
  *type = get_be16(bytes);
  const std::uint16_t second = get_be16(bytes + 2);
  if (second == kMediumEscape) {
    if (available < 8) return false;
    *physical = get_be32(bytes + 4);
    *header_size = 8;
  } else if (second == kLongEscape) {
    if (available < 12) return false;
    *physical = get_be64(bytes + 4);
    *header_size = 12;
  } else {
    *physical = second;
    *header_size = 4;
  }
  return *physical >= *header_size;
}
