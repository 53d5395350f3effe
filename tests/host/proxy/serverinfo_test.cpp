// The server-information table: creation, look-up by name and by address,
// the update rules and their refusals.
#include "host/proxy_serverinfo.h"
#include "tests/support/runtime_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using keldar_test::RuntimeHarness;

// The table lives for the whole run: every test uses names and addresses
// of its own.
class Serverinfo : public testing::Test {
 protected:
  // Runs once for all the tests here, with the harness up before the table is set up. No test
  // clears the table afterwards.
  static void SetUpTestSuite() {
    RuntimeHarness::get();
    init_serverinfo();
  }
  // A failed ASSERT inside the body leaves only the body, not the test function, so the checks
  // that depend on it belong in the same body.
  static void run(std::function<void()> body) { ASSERT_TRUE(RuntimeHarness::get().run_task(std::move(body))); }
};

// The flags tell which fields of the request count; the rest start as zero. The name is stored as
// a bare pointer, so its text must outlive the request.
serverinfo request(std::uint32_t flags, const char* name = nullptr, std::uint32_t address = 0) {
  serverinfo r{};
  r.flags = flags;
  r.host_name = const_cast<char*>(name);
  r.address = address;
  return r;
}

serverinfo read_by_name(const char* name) {
  serverinfo r = request(SI_HOST_NAME, name);
  // The look-up writes its findings into the request itself. If it fails, the caller still gets a
  // request back, and the failure is recorded under the name.
  EXPECT_EQ(get_serverinfo(&r), 0) << name;
  return r;
}

// What the connect set-up records when a connection opens.
int record_connect(const char* name, std::uint32_t address) {
  serverinfo r = request(SI_SOURCE_MASK | SI_ADDRESS | SI_HOST_NAME, name, address);
  // The entry gets source mask 16, which later decides which callers may change it. The mask in
  // the call below has every bit set, so it always overlaps.
  r.source_mask = 16;
  return set_serverinfo(&r, SI_MODE_REPLACE, 0xFFFFFFFF);
}

int record_throughput(const char* name, std::int32_t value, std::int32_t mode) {
  // The request has a name but no address, so it can only update an existing entry.
  serverinfo r = request(SI_HOST_NAME | SI_THROUGHPUT, name);
  r.throughput = value;
  return set_serverinfo(&r, mode, 0xFFFFFFFF);
}

TEST_F(Serverinfo, AConnectCreatesAnEntryFoundByNameAndByAddress) {
  run([] {
    EXPECT_EQ(record_connect("alpha.example", 0x0A000101), 0);
    serverinfo by_name = read_by_name("alpha.example");
    // The request asked with SI_HOST_NAME alone. On return its flags name every field the entry
    // holds.
    EXPECT_EQ(by_name.flags, SI_SOURCE_MASK | SI_ADDRESS | SI_HOST_NAME);
    EXPECT_EQ(by_name.source_mask, 16u);
    EXPECT_EQ(by_name.address, 0x0A000101u);
    serverinfo by_address = request(SI_ADDRESS, nullptr, 0x0A000101);
    EXPECT_EQ(get_serverinfo(&by_address), 0);
    EXPECT_EQ(by_address.flags, by_name.flags);
    EXPECT_EQ(by_address.host_name, nullptr) << "the request keeps its own name pointer";
  });
}

TEST_F(Serverinfo, RequestsThatNameNoEntry) {
  run([] {
    serverinfo never = request(SI_HOST_NAME, "never.example");
    EXPECT_EQ(get_serverinfo(&never), -1);
    EXPECT_EQ(record_throughput("never.example", 5, SI_MODE_REPLACE), -1) << "a name alone creates nothing";
    EXPECT_EQ(get_serverinfo(&never), -1);
    // The address is filled in, but its flag is not set, so it cannot stand in for the missing
    // name.
    serverinfo no_name = request(SI_HOST_NAME, nullptr, 0x0A000102);
    EXPECT_EQ(get_serverinfo(&no_name), -1);
    EXPECT_EQ(set_serverinfo(&no_name, SI_MODE_REPLACE, 0xFFFFFFFF), -1);
    // Address 0 counts as no address, for reading and for creating alike.
    serverinfo zero_address = request(SI_ADDRESS, nullptr, 0);
    EXPECT_EQ(get_serverinfo(&zero_address), -1);
    EXPECT_EQ(set_serverinfo(&zero_address, SI_MODE_REPLACE, 0xFFFFFFFF), -1);
    // A value with neither name nor address has no entry to go to.
    serverinfo nothing = request(SI_THROUGHPUT);
    EXPECT_EQ(set_serverinfo(&nothing, SI_MODE_REPLACE, 0xFFFFFFFF), -1);
  });
}

TEST_F(Serverinfo, ThroughputRisesAtOnceAndFallsSmoothed) {
  run([] {
    ASSERT_EQ(record_connect("tp.example", 0x0A000103), 0);
    EXPECT_EQ(record_throughput("tp.example", 1000, SI_MODE_SMOOTH_FALL), 0);
    EXPECT_EQ(read_by_name("tp.example").throughput, 1000);
    // A lower value is blended in, nine parts old to one part new: (9 * 1000 + 500) / 10 = 950.
    // The 2000 that follows is higher than 950 and is taken whole.
    EXPECT_EQ(record_throughput("tp.example", 500, SI_MODE_SMOOTH_FALL), 0);
    EXPECT_EQ(read_by_name("tp.example").throughput, 950);
    EXPECT_EQ(record_throughput("tp.example", 2000, SI_MODE_SMOOTH_FALL), 0);
    EXPECT_EQ(read_by_name("tp.example").throughput, 2000);
    EXPECT_EQ(record_throughput("tp.example", 7, SI_MODE_SMOOTH_FALL), 0);
    EXPECT_EQ(read_by_name("tp.example").throughput, 1800) << "(9 * 2000 + 7) / 10, truncated";
    // Replacing skips the blend: 3 is stored as it is, although it is far below 1800.
    EXPECT_EQ(record_throughput("tp.example", 3, SI_MODE_REPLACE), 0);
    EXPECT_EQ(read_by_name("tp.example").throughput, 3);
    EXPECT_EQ(record_throughput("tp.example", 9, SI_MODE_IF_EMPTY), -1) << "no such mode for a throughput";
  });
}

TEST_F(Serverinfo, AnEntryMadeWithAThroughputTakesItWhateverItsSize) {
  run([] {
    // The mask and the address are enough to create an entry; there is no name, so the entry can
    // be reached only by address.
    serverinfo r = request(SI_SOURCE_MASK | SI_ADDRESS | SI_THROUGHPUT, nullptr, 0x0A000104);
    r.source_mask = 16;
    r.throughput = 40;
    EXPECT_EQ(set_serverinfo(&r, SI_MODE_SMOOTH_FALL, 0xFFFFFFFF), 0);
    serverinfo read = request(SI_ADDRESS, nullptr, 0x0A000104);
    ASSERT_EQ(get_serverinfo(&read), 0);
    // Smoothing has no earlier value to blend with in a new entry, so 40 arrives unchanged.
    EXPECT_EQ(read.throughput, 40);
    EXPECT_EQ(read.flags, SI_SOURCE_MASK | SI_ADDRESS | SI_THROUGHPUT);
  });
}

TEST_F(Serverinfo, UserDataIfEmptyKeepsWhatIsStored) {
  run([] {
    ASSERT_EQ(record_connect("ud.example", 0x0A000105), 0);
    int first = 1;
    int second = 2;
    serverinfo r = request(SI_HOST_NAME | SI_USER_DATA, "ud.example");
    r.user_data = &first;
    EXPECT_EQ(set_serverinfo(&r, SI_MODE_IF_EMPTY, 0xFFFFFFFF), 0);
    r.user_data = &second;
    // The result -2 means that the request was understood but the stored value stays. A mode that
    // does not exist for the field gives -1 instead, as further down.
    EXPECT_EQ(set_serverinfo(&r, SI_MODE_IF_EMPTY, 0xFFFFFFFF), -2);
    EXPECT_EQ(read_by_name("ud.example").user_data, &first);
    EXPECT_EQ(set_serverinfo(&r, SI_MODE_SMOOTH_FALL, 0xFFFFFFFF), -1) << "no such mode for user data";
    EXPECT_EQ(read_by_name("ud.example").user_data, &first);
    EXPECT_EQ(set_serverinfo(&r, SI_MODE_REPLACE, 0xFFFFFFFF), 0);
    EXPECT_EQ(read_by_name("ud.example").user_data, &second);
  });
}

TEST_F(Serverinfo, ACallerOutsideTheSourceMaskChangesNothing) {
  run([] {
    ASSERT_EQ(record_connect("mask.example", 0x0A000106), 0);  // entry mask 16
    serverinfo r = request(SI_HOST_NAME | SI_THROUGHPUT | SI_SOURCE_MASK, "mask.example");
    r.throughput = 77;
    // This mask is only a field to be stored. The right to change the entry depends on the
    // separate last argument of the call.
    r.source_mask = 0xFFFFFFFF;
    // The caller's mask is 0x28 and the entry's is 0x10. They share no bit, so the whole request
    // is refused, the new source mask included.
    EXPECT_EQ(set_serverinfo(&r, SI_MODE_REPLACE, 0x8 | 0x20), -2);
    const serverinfo read = read_by_name("mask.example");
    EXPECT_EQ(read.throughput, 0);
    EXPECT_EQ(read.source_mask, 16u);
    EXPECT_EQ(read.flags & SI_THROUGHPUT, 0u);
    // Now the caller's mask is 16, the same bit as the entry's, and the same request goes through.
    EXPECT_EQ(set_serverinfo(&r, SI_MODE_REPLACE, 16), 0);
    EXPECT_EQ(read_by_name("mask.example").throughput, 77);
  });
}

TEST_F(Serverinfo, EntriesSharingABucketStayReachableInTheOtherHash) {
  run([] {
    // "ab" and "ba" share a name bucket; 0x0A000000 + 13 * k share an
    // address bucket.
    ASSERT_EQ(record_connect("ab", 0x0B000000), 0);
    // The offset is 13 * 5 + 1 = 66, one past a multiple of 13. So ba shares the name bucket of ab
    // but not its address bucket, while xy at offset 13 shares the address bucket.
    ASSERT_EQ(record_connect("ba", 0x0B000000 + 13 * 5 + 1), 0);
    ASSERT_EQ(record_connect("xy", 0x0B000000 + 13), 0);
    EXPECT_EQ(read_by_name("ab").address, 0x0B000000u);
    EXPECT_EQ(read_by_name("ba").address, 0x0B000000u + 66);
    EXPECT_EQ(read_by_name("xy").address, 0x0B000000u + 13);
    // Each entry must also be found by address: an entry chained wrongly in one hash could still
    // be reachable through the other.
    for (std::uint32_t address : {0x0B000000u, 0x0B000000u + 13, 0x0B000000u + 66}) {
      serverinfo r = request(SI_ADDRESS, nullptr, address);
      ASSERT_EQ(get_serverinfo(&r), 0) << address;
      EXPECT_EQ(r.address, address);
    }
  });
}

TEST_F(Serverinfo, ANameFoundByAddressJoinsTheNameHash) {
  run([] {
    // The entry starts without a name, so the name look-up below has to fail at first.
    serverinfo by_address = request(SI_SOURCE_MASK | SI_ADDRESS, nullptr, 0x0A000108);
    by_address.source_mask = 16;
    ASSERT_EQ(set_serverinfo(&by_address, SI_MODE_REPLACE, 0xFFFFFFFF), 0);
    serverinfo missing = request(SI_HOST_NAME, "late.example");
    EXPECT_EQ(get_serverinfo(&missing), -1);
    // The address matches the existing entry, which now receives the name. Storing the name is not
    // enough: the entry must also be linked into the name hash, or the next look-up would still
    // fail.
    ASSERT_EQ(record_connect("late.example", 0x0A000108), 0);
    const serverinfo read = read_by_name("late.example");
    EXPECT_EQ(read.address, 0x0A000108u);
    EXPECT_EQ(read.flags, SI_SOURCE_MASK | SI_ADDRESS | SI_HOST_NAME);
  });
}

}  // namespace
