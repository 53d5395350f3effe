// Raster resources: the level tables, the layer kinds and the creator's
// reading of the r64 and cr metas with its refusals.
#include "viewer/resource/raster/pixel_map_r64.h"
#include "viewer/resource/raster/luster_env.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/registry/registry.h"

#include "lang/builtin/support.h"
#include "lang/values/env.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "viewer/resource/entry/resource_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using eval_test::LStr;

// Exercises the luster code at three levels: helpers called directly on a bare pixel_map_r64,
// qv_new_luster called on a standalone entry, and QN text run against luster_resource_env. For the
// creator cases meta_of assembles a meta as lists, qv_new_luster answers null or an error value,
// message_of turns that answer into text, and the fields it filled are read back through
// RasterEntry. The entry belongs to the wrapper, which parses the target URL into it and frees it
// at scope end. Code that builds QN values needs eval_test::start first and runs inside in_task.
class RasterEntry {
 public:
  // The target's ending is what separates the two sorts of entry here: both are set up alike, yet
  // a bad level is expected to answer "resource r64 subtype error" for scan.r64 and "resource CR
  // subtype error" for scan.cr.
  explicit RasterEntry(const char* target) {
    init_resource_entry(&entry_, kResourceLuster, nullptr);
    get_url2(&entry_.target_url, LStr(target));
  }
  ~RasterEntry() { free_resource_entry(&entry_); }
  resource_entry* get() { return &entry_; }
  pixel_map_r64& data() { return entry_.luster; }

 private:
  resource_entry entry_;
};

qn_sexp* sym(const char* name) { return n_get_symbol(name); }
qn_sexp* integer(std::int64_t value) { return get_integer(value, nullptr); }

// (scan-resolution 400 dpi) (scale (quote SCALE)) (FORMAT (type T) (rect (W H)) (level N))
qn_sexp* meta_of(qn_sexp* scale, const char* format, qn_sexp* type, qn_sexp* rect, qn_sexp* level) {
  LStr dpi("dpi");
  // type, rect and level go in unchecked, so the refusal cases can pass a level of 33 or a
  // floating-point height through the same helper.
  qn_sexp* format_element = list(sym(format), list(sym("type"), type), list(sym("rect"), rect), list(sym("level"), level));
  // The resolution is fixed at 400 dpi. On an entry without a unit environment the expected result
  // is therefore 400 times the scale: 1/4 gives 100, 3 gives 1200.
  return list(list(sym("scan-resolution"), get_floating(400.0, dpi)), list(sym("scale"), scale), format_element);
}

// The creator evaluates the scale form, so a plain number has to be wrapped to come out as itself.
// A bare 0.5 is refused with "resource shukushaku error".
qn_sexp* quoted(qn_sexp* value) { return list(sym("quote"), value); }

// Accepted metas answer null, which must land in the "no error" branch; that lets one table column
// cover both outcomes.
std::string message_of(qn_sexp* value) {
  if (get_type(value) != SEXP_ERROR) return "no error";
  // The text is the second element of the error's detail list. If that element is not a string the
  // result stays empty and the comparison fails.
  qn_sexp* message = car(cdr(as_error(value)->detail));
  std::string text;
  if (get_type(message) == SEXP_STRING) {
    for (const l_char* p = as_string(message)->text; *p != 0; ++p) text += static_cast<char>(*p);
  }
  return text;
}

// Each level is half the one before, rounded up: 1001 gives 501, then 251. Rounding up also keeps
// a side of 1 at 1.
TEST(RasterLevels, HalvedUpwardsPerLevel) {
  struct Case {
    std::int32_t w, h;
    int levels;
    std::vector<std::int32_t> widths, heights;
  };
  const Case cases[] = {
      {1000, 600, 4, {1000, 500, 250, 125}, {600, 300, 150, 75}},
      {1001, 601, 3, {1001, 501, 251}, {601, 301, 151}},
      {1, 1, 2, {1, 1}, {1, 1}},
  };
  for (const Case& c : cases) {
    pixel_map_r64 data{};
    ASSERT_TRUE(set_luster_levels(&data, c.w, c.h, c.levels));
    EXPECT_EQ(data.levels, c.levels);
    EXPECT_EQ(std::vector<std::int32_t>(data.widths, data.widths + c.levels), c.widths);
    EXPECT_EQ(std::vector<std::int32_t>(data.heights, data.heights + c.levels), c.heights);
  }
  pixel_map_r64 data{};
  // 32 is the largest level count accepted. 1 << 30 is down to 1 at index 30, and index 31 must
  // stay 1 rather than fall to 0.
  EXPECT_TRUE(set_luster_levels(&data, 1 << 30, 7, 32));
  EXPECT_EQ(data.widths[31], 1);
  for (int levels : {0, -1, 33}) EXPECT_FALSE(set_luster_levels(&data, 10, 10, levels)) << levels;
  // The three refused calls used the same struct, so the earlier count of 32 must still stand.
  EXPECT_EQ(data.levels, 32);
}

// A type of 0 is not refused; it shares kind '2' with 256.
TEST(RasterLevels, CrLayerKinds) {
  EXPECT_EQ(cr_layer_kind(64), '0');
  EXPECT_EQ(cr_layer_kind(128), '1');
  EXPECT_EQ(cr_layer_kind(256), '2');
  EXPECT_EQ(cr_layer_kind(0), '2');
}

TEST(RasterCreator, ReadsR64AndCrMetas) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    RasterEntry r64("http://h/scan.r64");
    LStr metre("m");
    r64.get()->unit.unit = ll_copy_str(metre);
    // With a unit and its environment set, the dpi value is converted: 400 / 0.0254 is about 15748
    // pixels a metre, and times 0.00004 that is about 0.63. The cr entry below has neither and
    // keeps the plain product.
    r64.get()->unit.unit_env = get_uenv(Env0);
    qn_sexp* meta = meta_of(quoted(get_floating(0.00004, nullptr)), "r64", n_get_string("G8"),
                            list(integer(1001), integer(601)), integer(3));
    ASSERT_EQ(qv_new_luster(r64.get(), meta, 0), nullptr);
    // 400 dpi in a metre system at 1:25,000: about 0.63 pixels a metre.
    EXPECT_NEAR(r64.data().resolution, 0.00004 * 400 / 0.0254, 1e-5);
    EXPECT_EQ(r64.data().layer_kind, 'G');
    EXPECT_EQ(r64.data().levels, 3);
    EXPECT_EQ(r64.data().widths[2], 251);
    EXPECT_EQ(r64.data().heights[2], 151);

    RasterEntry cr("http://h/scan.cr");
    qn_sexp* cr_meta = meta_of(quoted(integer(2)), "cr", integer(64), list(integer(1000), integer(600)), integer(4));
    ASSERT_EQ(qv_new_luster(cr.get(), cr_meta, 0), nullptr);
    EXPECT_EQ(cr.data().layer_kind, '0');
    EXPECT_EQ(cr.data().heights[3], 75);
    EXPECT_FLOAT_EQ(cr.data().resolution, 800.0f);  // no unit environment: 2 x 400

    // Mode 2 changes nothing and evaluates nothing.
    qn_sexp* failing = meta_of(list(sym("undefined-function")), "cr", integer(128), list(integer(8), integer(8)), integer(1));
    // Had this meta been read, the undefined function would have given an error, or the level
    // count would have dropped from 4 to 1.
    EXPECT_EQ(qv_new_luster(cr.get(), failing, 2), nullptr);
    EXPECT_EQ(cr.data().levels, 4);
  }));
}

int g_probe_calls = 0;
QN_NATIVE(probe) {
  ++g_probe_calls;
  return integer(1);
}

// The scale form is the server's: it reaches the pure builtins and the
// current resource, not the rest of Env0, and defines nothing there.
TEST(RasterCreator, ScaleFormIsEvaluatedInTheDataEnvironment) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    // Bound in Env0 on purpose: the refusal then shows that the scale form cannot reach Env0, not
    // merely that the name is unknown.
    register_native(Env0, "scale-probe", &probe, 1, nullptr, 1, 1);
    RasterEntry r64("http://h/scan.r64");
    struct Case {
      qn_sexp* scale;
      const char* message;  // "no error" for accepted
      float resolution;
    };
    // Order matters, because all rows use one entry. A refused row expects the resolution left by
    // the row before it: 1200 after the car form, 800 after the define form.
    const Case cases[] = {
        {list(sym("/"), get_floating(1.0, nullptr), get_floating(4.0, nullptr)), "no error", 100.0f},
        {list(sym("car"), list(sym("list"), integer(3), integer(4))), "no error", 1200.0f},
        {list(sym("scale-probe")), "shukushaku eval error\n", 1200.0f},
        {list(sym("car"), list(sym("list"), integer(2), list(sym("define"), sym("scale-leak"), integer(2)))), "no error",
         800.0f},
        // a scale form that never ends stops at its budget
        {list(sym("While"), integer(1), integer(1)), "shukushaku eval error\n", 800.0f},
    };
    for (const Case& c : cases) {
      qn_sexp* meta = meta_of(c.scale, "r64", n_get_string("B"), list(integer(8), integer(8)), integer(2));
      EXPECT_EQ(message_of(qv_new_luster(r64.get(), meta, 1)), c.message);
      EXPECT_FLOAT_EQ(r64.data().resolution, c.resolution);
    }
    EXPECT_EQ(g_probe_calls, 0);
    // The define row was accepted, so its binding was made somewhere; it must not be visible from
    // Env0.
    EXPECT_EQ(find_nearest_binding(Env0, LStr("scale-leak")), nullptr);
  }));
}

TEST(RasterCreator, RefusedMetasChangeNothing) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    RasterEntry r64("http://h/scan.r64");
    // The baseline that each refused meta must leave in place: two levels of kind 'B'.
    ASSERT_EQ(qv_new_luster(r64.get(), meta_of(quoted(integer(1)), "r64", n_get_string("B"), list(integer(8), integer(8)), integer(2)), 0),
              nullptr);
    struct Case {
      qn_sexp* meta;
      const char* message;
    };
    // An r64 type must be a string and a cr type an integer, and levels run from 1 to 32, so 0 and
    // 33 sit just outside. A scale of 0 or -1 gets the same message as a missing scan-resolution.
    // A scale form that evaluates to a string fails as an evaluation error instead.
    const Case cases[] = {
        {list(list(sym("scale"), quoted(integer(1)))), "resource subtype error (resolution or scale)"},
        {meta_of(quoted(integer(1)), "cr", integer(64), list(integer(8), integer(8)), integer(2)), "resource r64 subtype error"},
        {meta_of(quoted(integer(1)), "r64", integer(3), list(integer(8), integer(8)), integer(2)), "resource r64 subtype error"},
        {meta_of(quoted(integer(1)), "r64", n_get_string("B"), list(integer(8), integer(8)), integer(33)), "resource r64 subtype error"},
        {meta_of(quoted(integer(1)), "r64", n_get_string("B"), list(integer(8), integer(8)), integer(0)), "resource r64 subtype error"},
        {meta_of(get_floating(0.5, nullptr), "r64", n_get_string("B"), list(integer(8), integer(8)), integer(2)), "resource shukushaku error\n"},
        {meta_of(quoted(n_get_string("x")), "r64", n_get_string("B"), list(integer(8), integer(8)), integer(2)), "shukushaku eval error\n"},
        {meta_of(quoted(integer(1)), "r64", n_get_string("B"), list(integer(8), get_floating(8.0, nullptr)), integer(2)), "r64 rect : integer is required"},
        {meta_of(quoted(integer(0)), "r64", n_get_string("B"), list(integer(8), integer(8)), integer(2)), "resource subtype error (resolution or scale)"},
        {meta_of(quoted(get_floating(-1.0, nullptr)), "r64", n_get_string("B"), list(integer(8), integer(8)), integer(2)), "resource subtype error (resolution or scale)"},
    };
    for (const Case& c : cases) {
      qn_sexp* result = qv_new_luster(r64.get(), c.meta, 1);
      EXPECT_EQ(message_of(result), c.message);
      // Guards the cast: if a row were wrongly accepted, the message check above reports it and no
      // code is read from a non-error.
      if (get_type(result) == SEXP_ERROR) {
        EXPECT_EQ(as_error(result)->code, 0x80040503u);
      }
      EXPECT_EQ(r64.data().levels, 2);
      EXPECT_EQ(r64.data().layer_kind, 'B');
    }
    RasterEntry cr("http://h/scan.cr");
    EXPECT_EQ(message_of(qv_new_luster(cr.get(), meta_of(quoted(integer(1)), "cr", integer(64), list(integer(8), integer(8)), integer(40)), 0)),
              "resource CR subtype error");
  }));
}

}  // namespace

namespace {

// Copies the two bindings into the environment the text runs in. The look-ups are dereferenced
// unchecked, so init_luster must have run before this is called.
std::string run_luster(const std::string& text) {
  return eval_test::run(text, [](qnisp_env* env) {
    set_env(env, LStr("luster"), find_nearest_binding(luster_resource_env, LStr("luster"))->value);
    set_env(env, LStr("qv-status"), find_nearest_binding(luster_resource_env, LStr("qv-status"))->value);
  });
}

TEST(LusterEnv, StatusAndRootTag) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_resource_tables();
    init_luster();
    init_luster();  // once
    ASSERT_NE(luster_lock, nullptr);
    EXPECT_EQ(qv_resource_env[kResourceLuster], luster_resource_env);
    env_element* bound = find_nearest_binding(Env0, LStr("luster"));
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(as_env_value(bound->value)->env, luster_resource_env);
    url_t url{};
    get_url2(&url, LStr("http://h/l/world.lst"));
    resource_entry* entry = new_resource_entry(kResourceLuster, &url);
    // The URL is released before the status is asked for, so the printed entry-URI must not depend
    // on this local.
    free_url(&url);
    const std::string rid = std::to_string(entry->rid);
    const std::string status = run_luster("([qv-status rid=\"" + rid + "\"])");
    // The closing () stands where an accepted meta would be printed; this entry has had none.
    EXPECT_EQ(status, "(luster (rid " + rid +
                          ") (entry-URI \"http://h/l/world.lst\") (target-URI \"\") (initial-status \"idle\") "
                          "(incremental-status \"idle\") (indicate \"on\") ())");
    // An unknown rid: the header's error behind the head.
    const std::string unknown = run_luster("([qv-status rid=\"7\"])");
    // Only the start is compared: a list headed by luster whose next element is an error value.
    EXPECT_EQ(unknown.rfind("(luster %E(", 0), 0u) << unknown;
    // The root tag runs its body and answers the last value.
    EXPECT_EQ(run_luster("(luster (list 1 2) 5)"), "5");
  }));
}

}  // namespace
