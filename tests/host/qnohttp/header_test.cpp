// The 12-byte header: its checksum, its byte order and the types a
// receiver accepts.
#include "host/qnohttp/header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

namespace {

// Encodes headers into their 12 wire bytes and decodes them again, fixing the layout: type in byte
// 0, checksum in byte 1, a two-byte sequence, then two four-byte cookie words. Encoding chooses
// the checksum so that the bytes add up to 0 modulo 256, which is why type 1 with zeros elsewhere
// carries 0xFF (1 + 255 = 256). The last test draws fresh cookies and compares them with each
// other.
TEST(QoHHeader, OpenWithZerosHasChecksumFF) {
  QNoHTTP_HEADER open{kQoHOpen, 0, 0, {0, 0}};
  std::uint8_t wire[kQoHHeaderSize];
  QoH_encode(open, wire);
  EXPECT_EQ(wire[0], 1);
  EXPECT_EQ(wire[1], 0xFF);
  for (int i = 2; i < kQoHHeaderSize; ++i) EXPECT_EQ(wire[i], 0) << i;
}

TEST(QoHHeader, FieldsGoOutBigEndianAndComeBack) {
  QNoHTTP_HEADER sent{kQoHData, 0, 0x1234, {0xA1B2C3D4, 0x01020304}};
  std::uint8_t wire[kQoHHeaderSize];
  QoH_encode(sent, wire);
  const std::uint8_t expected[] = {2, 0, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 1, 2, 3, 4};
  // Byte 1 is left to the sum below: the other eleven bytes add up to 828, which is 60 modulo 256,
  // so the checksum has to be 196.
  for (int i = 0; i < kQoHHeaderSize; ++i)
    if (i != 1) {
      EXPECT_EQ(wire[i], expected[i]) << i;
    }
  unsigned sum = 0;
  for (std::uint8_t byte : wire) sum += byte;
  EXPECT_EQ(sum % 256, 0u);

  QNoHTTP_HEADER got{};
  ASSERT_EQ(QoH_decode(wire, &got), kQoHGood);
  EXPECT_EQ(got.type, kQoHData);
  EXPECT_EQ(got.sequence, 0x1234);
  EXPECT_EQ(got.cookie[0], 0xA1B2C3D4u);
  EXPECT_EQ(got.cookie[1], 0x01020304u);
}

TEST(QoHHeader, EveryFlippedBitIsDetected) {
  QNoHTTP_HEADER sent{kQoHUpload, 0, 7, {0xDEADBEEF, 0x00C0FFEE}};
  std::uint8_t wire[kQoHHeaderSize];
  QoH_encode(sent, wire);
  for (int byte = 0; byte < kQoHHeaderSize; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::uint8_t bad[kQoHHeaderSize];
      std::memcpy(bad, wire, sizeof bad);
      // One flip moves the sum by a power of two from 1 to 128, never by a multiple of 256. A flip
      // in byte 0 can also give an unknown type, so decoding must judge the sum before the type.
      bad[byte] ^= static_cast<std::uint8_t>(1 << bit);
      QNoHTTP_HEADER got{};
      EXPECT_EQ(QoH_decode(bad, &got), kQoHBadChecksum) << "byte " << byte << " bit " << bit;
    }
  }
}

TEST(QoHHeader, EndianSwapIsItsOwnInverseAndKeepsTheSum) {
  std::uint8_t bytes[kQoHHeaderSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::uint8_t copy[kQoHHeaderSize];
  std::memcpy(copy, bytes, sizeof copy);
  int before = QoH_checksum(bytes);
  change_endian_QNoHTTP_HEADER(bytes);
  EXPECT_EQ(QoH_checksum(bytes), before);
  change_endian_QNoHTTP_HEADER(bytes);
  EXPECT_EQ(std::memcmp(bytes, copy, sizeof copy), 0);
}

TEST(QoHHeader, TypesOutsideTheTableAreRefused) {
  const std::pair<int, int> cases[] = {{0, kQoHUnknownType}, {1, kQoHGood}, {5, kQoHGood},
                                       {8, kQoHGood},        {9, kQoHUnknownType}, {255, kQoHUnknownType}};
  for (auto [type, expected] : cases) {
    QNoHTTP_HEADER sent{static_cast<std::uint8_t>(type), 0, 1, {2, 3}};
    std::uint8_t wire[kQoHHeaderSize];
    QoH_encode(sent, wire);
    QNoHTTP_HEADER got{};
    EXPECT_EQ(QoH_decode(wire, &got), expected) << type;
    // The type is filled in even when decoding refuses it.
    EXPECT_EQ(got.type, type);
  }
}

TEST(QoHCookie, CookiesAreRandomAndNeverZero) {
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  for (int i = 0; i < 1000; ++i) {
    std::uint32_t cookie[2] = {0, 0};
    ASSERT_EQ(QoH_new_cookie(cookie), 0);
    // A single zero word is allowed; only the pair of zeros is ruled out.
    EXPECT_FALSE(cookie[0] == 0 && cookie[1] == 0);
    seen.insert({cookie[0], cookie[1]});
  }
  EXPECT_EQ(seen.size(), 1000u);  // a clock and counter would repeat words; random bits do not
  // Successive cookies differ in their first word too (a clock would not).
  std::uint32_t a[2], b[2];
  ASSERT_EQ(QoH_new_cookie(a), 0);
  ASSERT_EQ(QoH_new_cookie(b), 0);
  EXPECT_NE(a[0], b[0]);
}

}  // namespace
