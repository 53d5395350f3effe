/*
 * Feeds images held in memory to check_store_image and looks at the verdict. A short soak makes
 * one sound file per store kind, and the tests share those bytes. One test expects them to pass,
 * others spoil a copy in one chosen spot and look for the matching damage text, and the last ones
 * try cuts, scribbled bytes, noise and an empty image.
 */
#include "store/check/store_check.h"

#include "store/common/byte_order.h"
#include "tests/store/support/store_files.h"
#include "tools/pdbtool/soak.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace keldar_test {
namespace {

// A sound file of each kind, made once by a short soak.
const std::vector<unsigned char>& sound_file(store_kind kind) {
  // Kept for the whole run and handed out by const reference, so a test must copy the bytes before
  // it damages them.
  static std::vector<unsigned char> files[2];
  std::vector<unsigned char>& file = files[kind == store_kind::pdb32 ? 0 : 1];
  if (file.empty()) {
    pdbsoak::options o;
    o.path = temp_store_path("checked");
    o.kind = kind;
    o.operations = 3000;
    o.reopen_every = 1000;
    const pdbsoak::result r = pdbsoak::run(o);
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void; a
    // failed soak is reported and the file is still loaded.
    EXPECT_TRUE(r.ok) << r.failure;
    file = file_bytes(o.path);
  }
  return file;
}

store_check_result check(const std::vector<unsigned char>& bytes) {
  return check_store_image(bytes.data(), bytes.size());
}

class CheckerOn : public ::testing::TestWithParam<store_kind> {};

TEST_P(CheckerOn, ASoakedFileIsSound) {
  const store_check_result r = check(sound_file(GetParam()));
  ASSERT_TRUE(r.ok) << describe(r);
  EXPECT_EQ(r.kind, GetParam());
  EXPECT_EQ(r.trees, 1u);
  EXPECT_GT(r.nodes, 100u);
  // The damage cases below follow the free-list head, so the sample must hold at least one free
  // block.
  EXPECT_GT(r.free_blocks, 0u);
  EXPECT_EQ(r.unreachable_nodes, 0u);
}

// The first record of the given type and its physical header size.
std::pair<std::uint64_t, unsigned> find_record(const std::vector<unsigned char>& bytes, bool wide,
                                               std::uint16_t type, std::uint64_t after = 0) {
  // Steps from record to record by the physical length in bytes 2 and 3. In a wide file 0xfffe
  // there means that a 32-bit length follows, making the header 8 bytes. A length of zero would
  // loop forever, so call this on sound bytes only.
  std::uint64_t at = 0;
  while (at < bytes.size()) {
    std::uint16_t t = get_be16(bytes.data() + at);
    std::uint64_t p = get_be16(bytes.data() + at + 2);
    unsigned h = 4;
    if (wide && p == 0xfffe) {
      p = get_be32(bytes.data() + at + 4);
      h = 8;
    }
    // Strictly greater: with the default a record at offset 0 is passed over, which leaves {0, 0}
    // free to mean not found.
    if (t == type && at > after) return {at, h};
    at += p;
  }
  return {0, 0};
}

void put_position(std::vector<unsigned char>& bytes, std::uint64_t at, bool wide, std::uint64_t value) {
  // Big-endian, 8 bytes in a wide file and 4 otherwise; the size of the image does not change.
  const std::vector<unsigned char> v = wide ? be64(value) : be32(static_cast<std::uint32_t>(value));
  std::copy(v.begin(), v.end(), bytes.begin() + static_cast<long>(at));
}

struct Damage {
  const char* name;
  const char* expected;  // part of the damage text
  void (*apply)(std::vector<unsigned char>& bytes, bool wide);
};

// Each of the 8 damages runs on both kinds, 16 cases in all.
class DamagedFiles : public ::testing::TestWithParam<std::tuple<store_kind, Damage>> {};

TEST_P(DamagedFiles, AreNamedDamaged) {
  const auto& [kind, damage] = GetParam();
  std::vector<unsigned char> bytes = sound_file(kind);
  damage.apply(bytes, kind == store_kind::pdb64);
  const store_check_result r = check(bytes);
  EXPECT_FALSE(r.ok) << damage.name;
  // The text must match too, or a case could pass because the checker tripped over something else.
  EXPECT_NE(r.damage.find(damage.expected), std::string::npos) << damage.name << ": " << r.damage;
}

const Damage kDamages[] = {
    {"truncated inside a record", "past the end",
     [](std::vector<unsigned char>& b, bool) { b.resize(b.size() - 3); }},
    {"a free list that loops", "descend",
     [](std::vector<unsigned char>& b, bool wide) {
       const std::uint64_t first = wide ? get_be64(b.data() + 36) : get_be32(b.data() + 36);
       // The block's link, behind its 4-byte header, now names the block itself, so the next
       // position is not lower.
       put_position(b, first + 4, wide, first);
     }},
    {"a free list past the end", "outside the file",
     [](std::vector<unsigned char>& b, bool wide) { put_position(b, 36, wide, b.size() + 100); }},
    {"a node that points at itself", "reached twice",
     [](std::vector<unsigned char>& b, bool wide) {
       const auto [node, h] = find_record(b, wide, 258);
       put_position(b, node + h, wide, node);
     }},
    {"a node linked into free room", "no node",
     [](std::vector<unsigned char>& b, bool wide) {
       const std::uint64_t first = wide ? get_be64(b.data() + 36) : get_be32(b.data() + 36);
       const auto root = find_record(b, wide, 257);
       put_position(b, root.first + root.second + 4, wide, first);
     }},
    {"a wrong level", "level",
     [](std::vector<unsigned char>& b, bool wide) {
       const auto root = find_record(b, wide, 257);
       // With a 4-byte header this is the field the case above writes: 4 + 4 = 8 bytes into the
       // root record.
       const std::uint64_t top = wide ? get_be64(b.data() + root.first + 8) : get_be32(b.data() + root.first + 8);
       const std::vector<unsigned char> v = be32(99);
       // The level follows the 4-byte header and two positions: 20 bytes into a wide node, 12 into
       // the other.
       std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(top + 4 + (wide ? 16 : 8)));
     }},
    {"keys out of order", "order",
     [](std::vector<unsigned char>& b, bool wide) {
       const auto root = find_record(b, wide, 257);
       const std::uint64_t top = wide ? get_be64(b.data() + root.first + 8) : get_be32(b.data() + root.first + 8);
       // The top key's first character becomes the smallest there is.
       const std::vector<unsigned char> v = be32(1);
       // Past header, positions and level come 4 more bytes, then the key's first character, at
       // byte 28 or 20 of the node.
       std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(top + 4 + (wide ? 20 : 12) + 4));
     }},
    {"a record shorter than its header", "shorter",
     [](std::vector<unsigned char>& b, bool wide) {
       const std::size_t first = wide ? 44 : 40;  // the record after the free-list head
       // The big-endian length becomes 2, less than the 4 bytes of the header itself.
       b[first + 2] = 0;
       b[first + 3] = 2;
     }},
};

INSTANTIATE_TEST_SUITE_P(Both, DamagedFiles,
                         ::testing::Combine(::testing::Values(store_kind::pdb32, store_kind::pdb64),
                                            ::testing::ValuesIn(kDamages)));

TEST_P(CheckerOn, CutsAndScribblesNeverStopTheChecker) {
  // Any prefix of a sound file, and the file with random bytes overwritten,
  // is judged ok or damaged: the checker returns either way.
  const std::vector<unsigned char>& sound = sound_file(GetParam());
  // A fixed seed, so that a failing round can be repeated.
  std::mt19937 random(3);
  int damaged = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<unsigned char> bytes = sound;
    if (i % 2 == 0) {
      // Both bounds are included: the cut may leave nothing or the whole file.
      bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size())(random));
    } else {
      for (int k = 0; k < 8; ++k) {
        bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)] = static_cast<unsigned char>(random());
      }
    }
    const store_check_result r = check(bytes);
    if (!r.ok) {
      ++damaged;
      EXPECT_FALSE(r.damage.empty());
    }
  }
  // Not every round must fail, as a scribble may change nothing that is checked, but a checker
  // that passes everything is caught here.
  EXPECT_GT(damaged, 100);
}

TEST(Checker, RandomBytesAreNoStoreFile) {
  std::mt19937 random(5);
  std::vector<unsigned char> bytes(4096);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  EXPECT_FALSE(check(bytes).ok);
  // An empty image, null with size zero, must be refused as well.
  EXPECT_FALSE(check_store_image(nullptr, 0).ok);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CheckerOn, ::testing::Values(store_kind::pdb32, store_kind::pdb64));

}  // namespace
}  // namespace keldar_test
