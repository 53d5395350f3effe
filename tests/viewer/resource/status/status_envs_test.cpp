// The special environments of the frames' state: which coordinates a
// frame shows, which loaded ones none shows, a cached image's bytes, and
// the status event.
#include "viewer/resource/status/status_envs.h"

#include "lang/builtin/support.h"
#include "lang/values/env.h"
#include "tests/lang/eval/qn_eval_support.h"
#include "viewer/resource/builtins/resource_builtins.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/resource/status/frame_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A plain list of frames the test fills, answering in place of the frames.
struct qv_frame {
  std::int32_t id;
  // A set of bits; the walk over frames tests it against a mask.
  std::uint32_t status;
  // Read only by the answer that turns an index into a layer id; the other answers ignore it.
  bool closing;
  std::vector<resource_entry*> layers;  // layer id = index + 1
};

namespace {

// The one list shared by the answers below and the wf_ functions. Its order is the order of
// adding, and that decides which frame is found first.
std::vector<qv_frame*>& frames() {
  static std::vector<qv_frame*> list;
  return list;
}

// The entries are matched by position to the members of frame_answers, so their order must follow
// that type. The lambdas capture nothing, which lets them turn into plain function pointers.
const frame_answers kFakeFrames = {
    [](std::int32_t id) -> qv_frame* {
      for (qv_frame* frame : frames())
        if (frame->id == id) return frame;
      return nullptr;
    },
    [](qv_frame* frame, std::uint32_t bits) -> qv_frame* {
      // A null frame starts the search at the head of the list; otherwise candidates are skipped
      // up to and including frame. With frames 5 (0x4) and 7 (0x2), mask 0x2 from null finds 7,
      // and from 7 finds nothing.
      bool after = frame == nullptr;
      for (qv_frame* candidate : frames()) {
        if (!after) {
          after = candidate == frame;
          continue;
        }
        if ((candidate->status & bits) != 0) return candidate;
      }
      return nullptr;
    },
    [](qv_frame* frame, int i) -> std::int32_t {
      // 0 means no layer at this index. A closing frame gives 0 even for index 0 and so appears to
      // have no layers.
      if (frame == nullptr || frame->closing || i < 0 || i >= static_cast<int>(frame->layers.size())) return 0;
      return i + 1;
    },
    [](qv_frame* frame, std::int32_t layer) -> resource_entry* {
      // Layer ids start at 1, so id 1 reads layers[0] and id 0 is refused along with those past
      // the end.
      if (frame == nullptr || layer < 1 || layer > static_cast<std::int32_t>(frame->layers.size())) return nullptr;
      return frame->layers[static_cast<std::size_t>(layer - 1)];
    },
    [](qv_frame* frame, resource_entry* entry) -> qv_frame* {
      for (qv_frame* candidate : frames()) {
        // A null frame searches all frames; any other limits the search to that one.
        if (frame != nullptr && candidate != frame) continue;
        for (resource_entry* shown : candidate->layers)
          if (shown == entry) return candidate;
      }
      return nullptr;
    },
    nullptr,
};

// Installs the fake answers on each call, so they are in place from the first frame on. The
// pointers are copied into the frame, which does not own the entries; the frame itself lives until
// wf_remove_frame.
qv_frame* wf_add_frame(std::int32_t id, std::uint32_t status, resource_entry* const* layers, int count) {
  set_frame_answers(&kFakeFrames);
  auto* frame = new qv_frame{id, status, false, std::vector<resource_entry*>(layers, layers + count)};
  frames().push_back(frame);
  return frame;
}

void wf_set_closing(qv_frame* frame, bool closing) { frame->closing = closing; }

void wf_remove_frame(qv_frame* frame) {
  std::vector<qv_frame*>& list = frames();
  for (auto at = list.begin(); at != list.end(); ++at) {
    if (*at == frame) {
      // Erasing invalidates the iterator, so the loop has to end here. A frame that is not in the
      // list is neither erased nor deleted.
      list.erase(at);
      delete frame;
      return;
    }
  }
}

using eval_test::LStr;

// Makes an entry of the given type for the URL text. The parsed url belongs to this function,
// which releases it once the entry has been made.
resource_entry* registered(int type, const char* text) {
  url_t url{};
  EXPECT_EQ(get_url2(&url, LStr(text)), 0);
  resource_entry* entry = new_resource_entry(type, &url);
  free_url(&url);
  return entry;
}

// Runs the text with the builtin of the special env bound in reach.
std::string run_in(int special, const char* builtin, const std::string& text) {
  // The setup step looks the builtin up in qv_env[special] and binds its value under the same name
  // in the environment the text runs in. The tests call init_qv_resource_option beforehand so that
  // the lookup finds something. A failed assertion leaves only the lambda, not this function.
  return eval_test::run(text, [special, builtin](qnisp_env* env) {
    env_element* binding = find_nearest_binding(qv_env[special], LStr(builtin));
    ASSERT_NE(binding, nullptr);
    set_env(env, LStr(builtin), binding->value);
  });
}

// The text expected for one entry. The rid is read from the entry because it is assigned at run
// time.
std::string element(const resource_entry* entry, const char* url) {
  return "(element (rid " + std::to_string(entry->rid) + ") (entry-URI \"" + url + "\") (target-URI \"\"))";
}

const char kImage[] = "GIF89a-not-decoded";
const void* fake_image(std::int32_t* length, const l_char* url) {
  // Any URL that does not begin with 'h' stands for a missing image: length -1 and a null pointer.
  if (url[0] != 'h') {
    *length = -1;
    return nullptr;
  }
  *length = sizeof kImage - 1;
  // Leaves out the terminating zero: 19 - 1 = 18 bytes, which is the 0x12 in the expected raw
  // value.
  return kImage;
}

TEST(StatusEnvs, FramesCoordinatesAndImages) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_resource_tables();
    init_qv_resource_option();
    init_qv_resource_option();  // once
    for (const char* name : {"indicated-coord", "hide-coord", "raw-image"}) {
      env_element* binding = find_nearest_binding(Env0, LStr(name));
      ASSERT_NE(binding, nullptr) << name;
      EXPECT_EQ(get_type(binding->value), SEXP_ENV) << name;
    }
    // The binding must hold the very environment in qv_env[3], since run_in takes its builtins
    // from that array.
    EXPECT_EQ(as_env_value(find_nearest_binding(Env0, LStr("hide-coord"))->value)->env, qv_env[3]);

    // No frame yet: nothing indicated, every coordinate hidden.
    resource_entry* a = registered(kResourceCoordinate, "http://h/a.crd");
    resource_entry* b = registered(kResourceCoordinate, "http://h/b.crd");
    resource_entry* c = registered(kResourceCoordinate, "http://h/c.crd");
    resource_entry* map = registered(kResourceMap, "http://h/m.map");
    EXPECT_EQ(run_in(2, "qv-status", "(qv-status)"), "(indicated)");
    // The elements are searched for one by one below, so the test does not depend on the order of
    // the hidden list.
    const std::string hidden = run_in(3, "qv-status", "(qv-status)");
    for (auto [entry, url] : {std::pair{a, "http://h/a.crd"}, {b, "http://h/b.crd"}, {c, "http://h/c.crd"}})
      EXPECT_NE(hidden.find(element(entry, url)), std::string::npos) << hidden;
    // The map is shown by no frame either, but only coordinates are reported as hidden.
    EXPECT_EQ(hidden.find("m.map"), std::string::npos);

    // Frame 5 is not shown (status 0x4); frame 7 is, with layers a, map, b.
    resource_entry* five[] = {c};
    resource_entry* seven[] = {a, map, b};
    qv_frame* f5 = wf_add_frame(5, 0x4, five, 1);
    qv_frame* f7 = wf_add_frame(7, 0x2, seven, 3);
    struct Case {
      const char* text;
      std::string expected;
    };
    // The layers come out from last to first: a, map, b are listed as b, map, a. Asking for frame
    // 5 by id lists its layer although its status does not make it a shown one.
    const Case cases[] = {
        {"(qv-status)", "(indicated " + element(b, "http://h/b.crd") + " (element (rid " + std::to_string(map->rid) +
                            ") (entry-URI \"http://h/m.map\") (target-URI \"\")) " + element(a, "http://h/a.crd") + ")"},
        {"([qv-status flame-id=\"5\"])", "(indicated " + element(c, "http://h/c.crd") + ")"},
        // An id that names no frame answers for the first shown one.
        {"([qv-status flame-id=\"99\"])", "(indicated " + element(b, "http://h/b.crd") + " (element (rid " +
                                              std::to_string(map->rid) + ") (entry-URI \"http://h/m.map\") (target-URI \"\")) " +
                                              element(a, "http://h/a.crd") + ")"},
    };
    for (const Case& row : cases) EXPECT_EQ(run_in(2, "qv-status", row.text), row.expected) << row.text;
    // Nothing is hidden, although c sits only in frame 5: any frame that has the layer counts,
    // whatever its status.
    EXPECT_EQ(run_in(3, "qv-status", "(qv-status)"), "(hide)");
    wf_set_closing(f7, true);
    // Index 0 of the closing frame now answers 0, so the listing ends before its first layer.
    EXPECT_EQ(run_in(2, "qv-status", "(qv-status)"), "(indicated)");
    wf_remove_frame(f5);
    // Removing frame 5 leaves c in no frame. a and b stay out of the list because the search by
    // entry still finds them in the closing frame 7.
    EXPECT_EQ(run_in(3, "qv-status", "(qv-status)"), "(hide " + element(c, "http://h/c.crd") + ")");
    wf_remove_frame(f7);

    // Images: bytes as a raw value, () when the cache has none, and an
    // error for anything but a string.
    EXPECT_EQ(run_in(7, "qv-get-raw-image", "(qv-get-raw-image \"http://h/i.gif\")"), "()");
    // Until this hook is set no image is found, which is why the same call gave () just before.
    search_ri_org = fake_image;
    EXPECT_EQ(run_in(7, "qv-get-raw-image", "(qv-get-raw-image \"http://h/i.gif\")"),
              std::string("^#12#") + kImage);  // a raw value of 0x12 bytes
    EXPECT_EQ(run_in(7, "qv-get-raw-image", "(qv-get-raw-image \"x\")"), "()");
    EXPECT_EQ(run_in(7, "qv-get-raw-image", "(qv-get-raw-image 3)"),
              "%E(L1 \"qv-get-raw-image\" 0x80030806 \"type missmatch\")");
    // The hook is global, so it is cleared for whatever runs next.
    search_ri_org = nullptr;
  }));
}

std::string g_event;
// Records the two arguments as "rid event". Item 0 of the form is the operator, so they are items
// 1 and 2. Characters are narrowed one by one, which suits the ASCII event names used here.
QN_NATIVE(record_event) {
  g_event = std::to_string(as_integer(item(form, 1))->value) + " ";
  for (const l_char* c = as_string(item(form, 2))->text; *c != 0; ++c) g_event += static_cast<char>(*c);
  return nullptr;
}

TEST(StatusEnvs, SetStatusRaisesTheEventForTheRid) {
  eval_test::start();
  ASSERT_TRUE(eval_test::in_task([] {
    init_resource_tables();
    resource_entry* entry = registered(kResourceLuster, "http://h/r.lst");
    // The handler of the rid's type environment is called with the rid.
    qnisp_env* type_env = new_env(Env0);
    // The limits 3, 3 count the operator as well: qv-event takes exactly two arguments.
    register_native(type_env, "qv-event", &record_event, 1, nullptr, 3, 3);
    set_qv_resource(kResourceLuster, type_env);
    qv_set_status_option(entry);
    EXPECT_EQ(g_event, std::to_string(entry->rid) + " set-status");
    // Takes the handler out again, so later events for this type do not reach record_event.
    set_qv_resource(kResourceLuster, nullptr);
  }));
}

}  // namespace
