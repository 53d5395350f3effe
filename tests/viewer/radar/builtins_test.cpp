// The radar builtins evaluated in the radar environment on a frame's
// radar: insert, get, delete of query threads with their errors, the zoom's
// argument errors and the lump report.
#include "tests/viewer/radar/radar_test_support.h"

#include "lang/eval/eval.h"
#include "tests/viewer/frame/frame_test_support.h"
#include "viewer/frame/frame.h"
#include "viewer/radar/builtins/radar_builtins.h"

#include <gtest/gtest.h>

#include <string>

using radar_test::print;
using radar_test::read;

namespace {

// Evaluates the radar builtins the way a script would and compares results as printed text, so an
// error is checked by searching its message. run() reads a form, evaluates it in the radar
// environment and prints what comes back. The test opens a frame inside a task, and forms that
// name no frame act on that frame's radar; the test looks into this radar only to learn the id of
// the thread it deletes.
std::string run(const std::string& text) { return print(eval(radar_env(), read(text))); }

}  // namespace

TEST(RadarBuiltins, QueryThreadsInsertedReadAndDeleted) {
  radar_test::start();
  ASSERT_TRUE(frame_test::in_task([&] {
    ASSERT_NE(radar_env(), nullptr);
    daviri_flame* f = frame_test::open_frame(100, 100);
    const std::string flame = "flame-id=\"" + std::to_string(f->id) + "\"";
    EXPECT_EQ(run("(qv-get-query)"), "()");
    // The same query twice: 1 both times, one thread.
    EXPECT_EQ(run("(qv-insert-query (URL \"qnp://h/a.crd\"))"), "1");
    EXPECT_EQ(run("(qv-insert-query (URL \"qnp://h/a.crd\"))"), "1");
    const std::string got = run("(qv-get-query)");
    EXPECT_NE(got.find("qnp://h/a.crd"), std::string::npos) << got;
    // Searching again from one past the first hit shows that the URL occurs once, so the repeated
    // insert added no second thread.
    EXPECT_EQ(got.find("qnp://h/a.crd", got.find("qnp://h/a.crd") + 1), std::string::npos) << got;
    const auto* r = static_cast<radar*>(f->radar);
    ASSERT_NE(r->qt_list, nullptr);
    // The list holds one thread at this point, so its head is the thread inserted above.
    const std::string id = std::to_string(r->qt_list->thread->id);
    EXPECT_EQ(run("(qv-delete-query " + id + ")"), "()");
    const std::string again = run("(qv-delete-query " + id + ")");
    EXPECT_NE(again.find("no object id = "), std::string::npos) << again;
    EXPECT_NE(again.find(id), std::string::npos) << again;
    EXPECT_NE(run("(qv-delete-query \"1\")").find("type missmatch"), std::string::npos);
    EXPECT_NE(run("(qv-insert-query 7)").find("type missmatch"), std::string::npos);
    // A frame named by its id.
    EXPECT_EQ(run("([qv-insert-query " + flame + "] (URL \"qnp://h/b.crd\"))"), "1");
    EXPECT_EQ(run("([qv-insert-query type=\"direct\"] (URL \"qnp://h/c.crd\"))"), "1");
    const std::string odd = run("([qv-insert-query type=\"odd\"] (URL \"qnp://h/d.crd\"))");
    EXPECT_NE(odd.find("invalid type attribute"), std::string::npos) << odd;
    EXPECT_NE(run("(qv-zoom 7)").find("type missmatch"), std::string::npos);
    EXPECT_EQ(run("(qv-status)").substr(0, 7), "(status");
    wf_close(f);
  }));
  // Closing the frame only detaches its radar; the clock must run on for the deferred free.
  frame_test::run_for_seconds(3);
}
