// Boundary environments: only parentless tables are accepted, tables below
// one count as inside it, and a pair laid over one does not.
#include "host/interp/peer/peer_env.h"
#include "lang/heap/gc.h"
#include "tests/host/interp/interp_support.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerBoundary, OnlyTablesBelowAParentlessBoundaryCount) {
  ASSERT_TRUE(interp_test::in_task([] {
    qnisp_env* boundary = new_env(nullptr);
    // The boundary can be reached from Env0 through this binding, yet the rows below count Env0 as
    // outside: what matters is the chain of parents, not who holds the table.
    set_env(Env0, interp_test::LStr("__peer_boundary_test"), get_env(boundary));
    EXPECT_FALSE(set_peer_boundary_env(new_env(Env0))) << "a table with a parent reaches Env0";
    EXPECT_FALSE(set_peer_boundary_env(new_env_pair(boundary, Env0)));
    EXPECT_FALSE(set_peer_boundary_env(nullptr));
    ASSERT_TRUE(set_peer_boundary_env(boundary));
    EXPECT_TRUE(set_peer_boundary_env(boundary)) << "a second mark changes nothing";
    // Two tables deep, so the walk has to pass a table between the child and the boundary.
    qnisp_env* child = new_env(new_env(boundary));
    struct row {
      qnisp_env* env;
      bool inside;
    };
    // A pair is outside whichever of its two sides leads to the boundary, because the other side
    // leads to Env1. A plain table whose parent is such a pair is outside for the same reason.
    const row rows[] = {
        {boundary, true},
        {child, true},
        {Env0, false},
        {Env1, false},
        {new_env(Env1), false},
        {new_env_pair(child, Env1), false},
        {new_env_pair(Env1, child), false},
        {new_env(new_env_pair(child, Env1)), false},
    };
    for (const row& r : rows) EXPECT_EQ(below_peer_boundary(r.env), r.inside);
  }));
}

}  // namespace
