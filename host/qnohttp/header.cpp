/*
 * Converts the 12-byte QNoHTTP header between a host-order struct and its wire bytes, and draws
 * session cookies. Encoding and decoding share one in-place byte swap and one checksum. A byte sum
 * does not depend on byte order, so the checksum may be taken on either side of the swap.
 */
#include "host/qnohttp/header.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstring>

int QoH_known_type(int type) { return type >= kQoHOpen && type <= kQoHDownload ? 1 : 0; }

namespace {

void reverse(std::uint8_t* bytes, int count) {
  for (int low = 0, high = count - 1; low < high; ++low, --high) {
    std::uint8_t byte = bytes[low];
    bytes[low] = bytes[high];
    bytes[high] = byte;
  }
}

}  // namespace

std::uint8_t* change_endian_QNoHTTP_HEADER(std::uint8_t* buffer) {
  if constexpr (std::endian::native == std::endian::little) {
    reverse(buffer + 2, 2);
    reverse(buffer + 4, 4);
    reverse(buffer + 8, 4);
  }
  return buffer;
}

int QoH_checksum(const std::uint8_t* buffer) {
  unsigned sum = 0;
  for (int i = 0; i < kQoHHeaderSize; ++i) sum += buffer[i];
  // Bytes summing to 300 give 256 - 44 = 212, and 300 + 212 = 512 is 0 modulo 256.
  return 256 - static_cast<int>(sum % 256);
}

void QoH_encode(const QNoHTTP_HEADER& header, std::uint8_t* wire) {
  wire[0] = header.type;
  // Cleared so that the sum below covers only the other eleven bytes.
  wire[1] = 0;
  std::memcpy(wire + 2, &header.sequence, 2);
  std::memcpy(wire + 4, &header.cookie[0], 4);
  std::memcpy(wire + 8, &header.cookie[1], 4);
  change_endian_QNoHTTP_HEADER(wire);
  wire[1] = static_cast<std::uint8_t>(QoH_checksum(wire));
}

int QoH_decode(const std::uint8_t* wire, QNoHTTP_HEADER* header) {
  std::uint8_t bytes[kQoHHeaderSize];
  std::memcpy(bytes, wire, kQoHHeaderSize);
  int good = static_cast<std::uint8_t>(QoH_checksum(bytes)) == 0;
  change_endian_QNoHTTP_HEADER(bytes);
  header->type = bytes[0];
  header->checksum = bytes[1];
  std::memcpy(&header->sequence, bytes + 2, 2);
  std::memcpy(&header->cookie[0], bytes + 4, 4);
  std::memcpy(&header->cookie[1], bytes + 8, 4);
  // Tested only after the fields are filled, so that a refusal can still echo the sequence and
  // cookie.
  if (!good) return kQoHBadChecksum;
  return QoH_known_type(header->type) ? kQoHGood : kQoHUnknownType;
}

int QoH_new_cookie(std::uint32_t cookie[2]) {
  for (;;) {
    std::uint32_t words[2];
    ssize_t got = getrandom(words, sizeof words, 0);
    // An interrupted call is simply repeated; another error or a short result gives -1 and leaves
    // the caller's cookie untouched.
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof words)) return -1;
    if (words[0] == 0 && words[1] == 0) continue;
    cookie[0] = words[0];
    cookie[1] = words[1];
    return 0;
  }
}
