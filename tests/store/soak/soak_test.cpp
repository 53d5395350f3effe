/*
 * Calls pdbsoak::run for 20000 operations on a temporary file, once for each of the two store
 * kinds, and judges the run by the counters it returns.
 */
#include "store/tree/favt_types.h"
#include "tools/pdbtool/soak.h"

#include "tests/store/support/store_files.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

// Every trim also checks its victim against a walk of the whole ring.
class ShortSoak : public ::testing::TestWithParam<store_kind> {
 protected:
  void SetUp() override { favt_check_victims = true; }
};

TEST_P(ShortSoak, AgreesWithTheModelAndLeavesASoundFileAtEveryReopen) {
  pdbsoak::options o;
  o.path = temp_store_path("soak");
  o.kind = GetParam();
  o.operations = 20000;
  o.reopen_every = 1000;
  o.seed = 42;
  const pdbsoak::result r = pdbsoak::run(o);
  ASSERT_TRUE(r.ok) << r.failure;
  // 20000 operations with a reopen every 1000 make 20 reopens; one check more than that is
  // expected.
  EXPECT_EQ(r.reopens, 20);
  EXPECT_EQ(r.checks, 21);
  EXPECT_GT(r.hits, 1000);
  EXPECT_GT(r.live_keys, 1000u);
  EXPECT_GT(r.last_check.free_blocks, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShortSoak, ::testing::Values(store_kind::pdb32, store_kind::pdb64));

}  // namespace
}  // namespace keldar_test
