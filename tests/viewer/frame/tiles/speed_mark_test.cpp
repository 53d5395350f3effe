// The per-server speed mark, the size limits and estimates of point-data
// requests, the request bodies and the first look at tile replies.
#include "viewer/frame/tiles/dm_pipes.h"
#include "viewer/frame/tiles/speed_mark.h"
#include "viewer/frame/tiles/tile_reply.h"

#include "host/proxy_serverinfo.h"
#include "lang/heap/gc.h"
#include "lang/values/value.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

namespace {

void in_runtime(const std::function<void()>& body) {
  static bool started = false;
  if (!started) {
    eval_test::start();
    ASSERT_TRUE(eval_test::in_task([] { init_serverinfo(); }));
    started = true;
  }
  ASSERT_TRUE(eval_test::in_task(body));
}

TEST(SpeedMark, UnknownHostsAnswerMinusOneAndKnownOnesKeepTheirByte) {
  in_runtime([] {
    EXPECT_EQ(set_si_daviri("nowhere.example", 1, 2), -1);
    EXPECT_EQ(get_si_daviri("nowhere.example"), kSpeedNone);
    // The entry a connection makes, then a measured throughput.
    serverinfo known{};
    known.flags = SI_SOURCE_MASK | SI_ADDRESS | SI_HOST_NAME;
    known.host_name = const_cast<char*>("tiles.example");
    known.address = 0x0A000201;
    known.source_mask = 16;
    ASSERT_EQ(set_serverinfo(&known, SI_MODE_REPLACE, ~0u), 0);
    known.flags = SI_HOST_NAME | SI_THROUGHPUT;
    known.throughput = 4000;
    ASSERT_EQ(set_serverinfo(&known, SI_MODE_REPLACE, ~0u), 0);
    // Attaching without setting leaves the byte 0.
    EXPECT_EQ(set_si_daviri("tiles.example", 0, 2), 0);
    EXPECT_EQ(get_si_daviri("tiles.example"), kSpeedNone);
    EXPECT_EQ(set_si_daviri("tiles.example", 1, kSpeedSlow), 0);
    std::int32_t throughput = 0;
    EXPECT_EQ(get_si_daviri("tiles.example", &throughput), kSpeedSlow);
    EXPECT_EQ(throughput, 4000);
    EXPECT_EQ(set_si_daviri("tiles.example", 1, kSpeedFast), 0);
    EXPECT_EQ(get_si_daviri("tiles.example"), kSpeedFast);
  });
}

TEST(SpeedMark, RepliesTeachTheThroughputAndALateOneMarksTheServerSlow) {
  in_runtime([] {
    // A host given by its address gets an entry from its first reply.
    EXPECT_EQ(get_si_daviri("127.0.0.9"), kSpeedNone);
    dm_learn_speed("127.0.0.9", 40000, 10000, 10);  // 4000 bytes a second, on time
    std::int32_t throughput = 0;
    EXPECT_EQ(get_si_daviri("127.0.0.9", &throughput), 0) << "the byte is attached, no mark yet";
    EXPECT_EQ(throughput, 4000);
    EXPECT_EQ(point_request_limit(get_si_daviri("127.0.0.9"), throughput, 0, 0, 2), -1);
    // 12 s past its estimate: slow, and its next requests are size tested.
    dm_learn_speed("127.0.0.9", 48000, 12000, 0);
    EXPECT_EQ(get_si_daviri("127.0.0.9", &throughput), kSpeedSlow);
    EXPECT_EQ(point_request_limit(kSpeedSlow, throughput, 0, 0, 2), 8000);
    // A fast reply raises the throughput at once: above 16000 no limit.
    dm_learn_speed("127.0.0.9", 100000, 1000, 0);
    EXPECT_EQ(get_si_daviri("127.0.0.9", &throughput), kSpeedSlow);
    EXPECT_EQ(throughput, 100000);
    EXPECT_EQ(point_request_limit(kSpeedSlow, throughput, 0, 0, 2), -1);
    // A host by name the table does not know stays unknown; nothing
    // streamed teaches nothing.
    dm_learn_speed("unknown-tiles.example", 40000, 30000, 0);
    dm_learn_speed("127.0.0.10", 0, 30000, 0);
    EXPECT_EQ(set_si_daviri("unknown-tiles.example", 0, 0), -1);
    EXPECT_EQ(set_si_daviri("127.0.0.10", 0, 0), -1);
  });
}

TEST(SpeedMark, LimitsAndEstimates) {
  struct row {
    int mark;
    std::int32_t throughput, estimated, split, top, limit;
  } rows[] = {
      {kSpeedNone, 4000, 0, 0, 2, -1},    // no mark: no limit
      {kSpeedFast, 4000, 0, 0, 2, -1},    // fast: no limit
      {kSpeedSlow, 3000, 0, 0, 2, 8000},  // slow: at least 8000
      {kSpeedSlow, 6000, 0, 0, 2, 12000},  // twice the throughput
      {kSpeedSlow, 20000, 0, 0, 2, -1},    // measured above 16000: fast
      {kSpeedSlow, 4000, 5, 1, 2, -1},     // too large once, split at or below the top: none
      {kSpeedSlow, 4000, 5, 3, 2, 8000},   // split above the top: limited again
  };
  for (const row& r : rows)
    EXPECT_EQ(point_request_limit(r.mark, r.throughput, r.estimated, r.split, r.top), r.limit)
        << r.mark << " " << r.throughput << " " << r.estimated;
  EXPECT_EQ(large_estimate(40000, 8000), 5);
  EXPECT_EQ(large_estimate(100, 8000), 1);
  EXPECT_EQ(large_estimate(1, 0), 1);
}

TEST(TileBodies, PointDataAndQnTiles) {
  const qz_rect sq{120, 20, 150.5f, 50};
  EXPECT_EQ(point_tile_body("/world/coast.pp", sq, 2, 1, -1),
            "(Sequence () (Define path \"/world/coast.pp\") (Define sq (List (List 120.0 20.0) (List 150.5 50.0)))"
            " (List \"ok\" (List ([Get format=\"binary\"] path 2 sq) ([Get format=\"binary\"] path 1 sq))))");
  EXPECT_EQ(point_tile_body("/c.pp", sq, 0, 0, 8000),
            "(Sequence () (Define path \"/c.pp\") (Define sq (List (List 120.0 20.0) (List 150.5 50.0)))"
            " (Define result (List ([Get format=\"binary\"] path 0 sq))) (Define s (GetSize result))"
            " (If (> 8000 s) (Then (List \"ok\" result)) (Else (List \"large\" s))))");
  EXPECT_EQ(qn_tile_body("/w/cities.til", qz_rect{130, 30, 140, 40}, 'c'),
            "(Get \"/w/cities.til\" (List \"center\" 135.0 35.0))");
  EXPECT_EQ(qn_tile_body("/w/cities.til", qz_rect{130, 30, 140, 40}, 'r'),
            "(Get \"/w/cities.til\" (List \"rectangle\" (List 130.0 30.0) (List 140.0 40.0)))");
}

TEST(TileReplies, OkLargeAndBadShapes) {
  in_runtime([] {
    GcScope scope("tile replies");
    qn_sexp* payload = nullptr;
    std::int64_t size = 0;
    qn_sexp* data = List(get_raw("x", 1), kListEnd);
    EXPECT_EQ(classify_tile_reply(List(n_get_string("ok"), data, kListEnd), 2, &payload, &size), tile_outcome::ok);
    EXPECT_EQ(payload, data);
    EXPECT_EQ(classify_tile_reply(List(n_get_string("large"), n_get_integer(40000, nullptr), kListEnd), 2, &payload,
                                  &size),
              tile_outcome::too_large);
    EXPECT_EQ(size, 40000);
    struct row {
      const char* what;
      qn_sexp* reply;
    } bad[] = {
        {"null", nullptr},
        {"a string", n_get_string("ok")},
        {"large with a non-number", List(n_get_string("large"), n_get_string("many"), kListEnd)},
        {"large with a float", List(n_get_string("large"), get_floating(1.5, nullptr), kListEnd)},
        {"large of nothing", List(n_get_string("large"), n_get_integer(0, nullptr), kListEnd)},
        {"ok without data", List(n_get_string("ok"), kListEnd)},
        {"another head", List(n_get_string("fine"), data, kListEnd)},
    };
    for (const row& r : bad) EXPECT_EQ(classify_tile_reply(r.reply, 2, &payload, &size), tile_outcome::failed) << r.what;
    // A QN tile goes on whole; a QN tile that is no list fails.
    qn_sexp* tile = List(n_get_string("tile"), data, kListEnd);
    EXPECT_EQ(classify_tile_reply(tile, 3, &payload, &size), tile_outcome::ok);
    EXPECT_EQ(payload, tile);
    EXPECT_EQ(classify_tile_reply(n_get_integer(3, nullptr), 3, &payload, &size), tile_outcome::failed);
  });
}

}  // namespace
