// Status attributes, the "flags" parser, the status list and the error
// details of the binding, read from attribute chains and toolkit results.
#include "tests/toolkit/bindings/bindings_support.h"

#include "host/stream.h"
#include "lang/heap/gc.h"
#include "lang/printer/print.h"
#include "runtime/charcode/code_manager.h"
#include "toolkit/bindings/vobj_env.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Attrs = std::vector<std::pair<const char*, const char*>>;

// Each new field is put in front of the earlier ones, so the chain runs in the reverse of the
// order in the braces.
qn_sym_field* chain(const Attrs& attrs) {
  qn_sym_field* c = nullptr;
  for (const auto& [name, value] : attrs) c = new_sym_field(to_l_string(std_cm, name), to_l_string(std_cm, value), c);
  return c;
}

std::string printed(qn_sexp* value) {
  stream* out = s_open_string_write(&utf8_cm);
  print_sexp(out, value, 0);
  // The text is copied before the stream is closed, and a null string becomes an empty one, since
  // std::string cannot be built from null.
  std::string text = s_get_string(out) != nullptr ? s_get_string(out) : "";
  s_close(out);
  return text;
}

struct Read {
  VObjectStatus st;
  std::uint32_t flags;
};

// Reads attributes on top of a given status and flags. The free list is released before returning,
// so this suits plain values; handler data held by that list must be examined before release, as
// the handler test does.
Read read(const Attrs& attrs, std::uint32_t incoming = 0, VObjectStatus start = {}) {
  Read r{start, 0};
  VObject::FreeList* free_list = nullptr;
  r.flags = get_sts_from_sf(vobj_env, &r.st, incoming, chain(attrs), &free_list);
  vobj_free_list_release(free_list);
  return r;
}

TEST(BindingStatus, PairsSingleComponentsAlignmentAndFlags) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("status attributes");
    struct Case {
      Attrs attrs;
      std::uint32_t flags;
      VSize spacing, position;
    };
    // A single number fills both components, and -1 marks a component not given. A complete pair
    // wins over a single component, so "2,9" with spacing.w=4 stays {2, 9}. An unreadable value
    // still sets the flag but leaves {-1, -1}.
    const Case cases[] = {
        {{{"spacing", "7"}}, VSF_SPACING, {7, 7}, {-1, -1}},
        {{{"position", "3"}}, VSF_POSITION, {-1, -1}, {3, 3}},
        {{{"spacing.w", "4"}}, VSF_SPACING, {4, -1}, {-1, -1}},
        {{{"spacing", "2,9"}, {"spacing.w", "4"}}, VSF_SPACING, {2, 9}, {-1, -1}},
        {{{"position", "x"}}, VSF_POSITION, {-1, -1}, {-1, -1}},
        {{{"spacing", " -3,8"}}, VSF_SPACING, {-3, 8}, {-1, -1}},
    };
    for (const Case& c : cases) {
      Read r = read(c.attrs);
      EXPECT_EQ(r.flags, c.flags) << c.attrs[0].first << "=" << c.attrs[0].second;
      EXPECT_EQ(r.st.spacing, c.spacing) << c.attrs[0].first << "=" << c.attrs[0].second;
      EXPECT_EQ(r.st.position, c.position) << c.attrs[0].first << "=" << c.attrs[0].second;
      // The other pairs are marked as not given.
      EXPECT_EQ(r.st.min_size, (VSize{-1, -1}));
    }
    Read fill = read({{"alignh", "fill"}});
    EXPECT_EQ(fill.flags, VSF_ALIGN);
    EXPECT_EQ(fill.st.alignh, 3u);
    // One flag covers both directions, so the direction that was not given needs a value too, and
    // gets 2.
    EXPECT_EQ(fill.st.alignv, 2u);
    VObjectStatus before;
    before.alignv = 1;
    // The incoming VSF_ALIGN says that the start status already holds an alignment, so the
    // vertical part is kept at 1 and not set to 2 as in the reading above.
    Read kept = read({{"alignh", "LEFT"}}, VSF_ALIGN, before);
    EXPECT_EQ(kept.st.alignh, 0u);
    EXPECT_EQ(kept.st.alignv, 1u);  // an earlier reading's part stays
    // The value is reduced to 0 or 1 by its lowest bit: 3 becomes 1 and 2 becomes 0.
    EXPECT_EQ(read({{"vert_desc", "3"}}).st.vert_desc, 1u);
    EXPECT_EQ(read({{"vert_desc", "2"}}).st.vert_desc, 0u);
    // Leading spaces are skipped and reading stops at the first character that is not a digit;
    // without any digits the result is 0.
    EXPECT_EQ(read({{"value", "  -12abc"}}).st.value, -12);
    EXPECT_EQ(read({{"value", "abc"}}).st.value, 0);
  }));
}

TEST(BindingStatus, HandlerShapes) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("handlers");
    qnisp_env* env = new_env(vobj_env);
    env_note_escape(env);
    qnisp_env* other = new_env(Env0);
    set_env(env, to_l_string(std_cm, "OTHER"), get_env(other));
    struct Case {
      const char* attribute;
      const char* text;
      bool record;
      const char* name;
      qnisp_env* where;
    };
    // Plain text is kept as a bare name; a "c/" or "e/" prefix makes a record. Without a name part
    // the record takes the attribute's own name, but a trailing slash gives an empty one. An
    // unbound environment name falls back to the environment being read in.
    const Case cases[] = {
        {"value_event_handler", "on-value", false, "on-value", nullptr},
        {"destroy_handler", "c/anything", true, "destroy_handler", env},
        {"value_event_handler", "e/OTHER/on-x", true, "on-x", other},
        {"value_event_handler", "e/OTHER", true, "value_event_handler", other},
        {"value_event_handler", "e/OTHER/", true, "", other},
        {"descriptor_event_handler", "e/UNBOUND/h", true, "h", env},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      // The count before the reading is the base line: a record adds one while it is held, and the
      // release must bring the count back.
      int listed = vsat_list_length();
      VObjectStatus st;
      VObject::FreeList* free_list = nullptr;
      std::uint32_t flags = get_sts_from_sf(env, &st, 0, chain({{c.attribute, c.text}}), &free_list);
      const VHandler& h = std::string(c.attribute) == "destroy_handler" ? st.destroy_handler
                          : std::string(c.attribute) == "descriptor_event_handler" ? st.descriptor_event_handler
                                                                                     : st.value_event_handler;
      EXPECT_NE(flags, 0u);
      ASSERT_EQ(h.function, &vobj_callback_glue);
      // Both shapes travel through the same data pointer and are told apart by the first 32-bit
      // word: zero marks a record, while a bare name begins with its first character, which is not
      // zero.
      bool is_record = *static_cast<std::uint32_t*>(h.data) == 0;
      EXPECT_EQ(is_record, c.record);
      if (is_record) {
        auto* r = static_cast<VSysArgTranslator*>(h.data);
        EXPECT_EQ(vobj_bytes(r->name), c.name);
        EXPECT_EQ(r->env, c.where);
        EXPECT_EQ(vsat_list_length(), listed + 1);
      } else {
        EXPECT_EQ(vobj_bytes(static_cast<l_char*>(h.data)), c.name);
      }
      // The record is released here, so every look at h.data has to come before this line.
      vobj_free_list_release(free_list);
      EXPECT_EQ(vsat_list_length(), listed);
    }
    // An empty text removes the handler and still counts.
    VObjectStatus st;
    // The handler starts out set so that its removal can be seen; a default status could not show
    // the difference.
    st.value_event_handler = {&vobj_callback_glue, nullptr};
    VObject::FreeList* free_list = nullptr;
    EXPECT_EQ(get_sts_from_sf(env, &st, 0, chain({{"value_event_handler", ""}}), &free_list), VSF_VALUE_EH);
    EXPECT_EQ(st.value_event_handler.function, nullptr);
    EXPECT_EQ(free_list, nullptr);
  }));
}

TEST(BindingStatus, FlagsTextAndStatusList) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("flags");
    struct Case {
      const char* text;
      int result;
      std::uint32_t flags;
    };
    // A space may follow a comma but not precede it, and one bad or empty part spoils the whole
    // text. Two names may stand for the same flag, as alignh and alignv do.
    const Case cases[] = {
        {"visible, id", 0, VSF_VISIBLE | VSF_ID},
        {"visible ,id", -1, 0},
        {"alignh,alignv", 0, VSF_ALIGN},
        {"visible,,id", -1, 0},
        {",id", -1, 0},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", -1, 0},
        {"nothing", -1, 0},
    };
    for (const Case& c : cases) {
      std::uint32_t flags = 0;
      int r = vobj_status_flag_from_fs(nullptr, chain({{"flags", c.text}}), &flags, nullptr);
      EXPECT_EQ(r, c.result) << c.text;
      // The flags are compared for accepted texts alone; nothing is expected of them after a
      // failure.
      if (r == 0) {
        EXPECT_EQ(flags, c.flags) << c.text;
      }
    }
    std::uint32_t flags = 0;
    // A chain without a "flags" attribute gives -2, which keeps "not asked" apart from "asked
    // wrongly" (-1).
    EXPECT_EQ(vobj_status_flag_from_fs(nullptr, chain({{"name", "x"}}), &flags, nullptr), -2);
    VObjectStatus st;
    st.id = 1010;
    st.visible = 0;
    EXPECT_EQ(printed(vobj_get_status_list(&st, VSF_VISIBLE | VSF_ID)), "(status (visible 0) (id 1010))");
    st.parent = nullptr;
    // A null parent is reported as 0 and not left out. The order of the items is the list's own:
    // visible, id, parent in these two results.
    EXPECT_EQ(printed(vobj_get_status_list(&st, VSF_PARENT | VSF_ID)), "(status (id 1010) (parent 0))");
    st.spacing = {4, -1};
    // A pair is reported three times, as each component and as one quoted text, and a component
    // not given shows as -1.
    EXPECT_EQ(printed(vobj_get_status_list(&st, VSF_SPACING)),
              "(status (spacing.h -1) (spacing.w 4) (spacing \"4,-1\"))");
    // When the flags asked for yield no item the answer is null, not a list with just the word
    // status.
    EXPECT_EQ(vobj_get_status_list(&st, VSF_CURSOR), nullptr);
    // The bits of the named keys are combined. Names are case-sensitive, and an unknown one gives
    // 0 instead of an error.
    EXPECT_EQ(v_modkey_by_name(to_l_string(std_cm, "CTRL+SHIFT")), 0x9u);
    EXPECT_EQ(v_modkey_by_name(to_l_string(std_cm, "ctrl")), 0u);
  }));
}

TEST(BindingErrors, DetailLists) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("errors");
    qn_sexp* form = List(n_get_symbol("VPushButton"), kListEnd);
    struct Case {
      VExError error;
      const char* detail;
    };
    // Flags are listed from the higher bit down, so 0x3 prints VSF_CHILDREN before VSF_PARENT.
    // Bits without a name share one entry placed first: 0x21000000 is the unknown 0x20000000 plus
    // VSF_MIN_SIZE.
    const Case cases[] = {
        {{VERR_NOT_FOUND, 0, 0}, "(\"vobj not found\" (\"non execute flags\") (\"error flag\"))"},
        {{VERR_CANT_SET, 0x3, 0x1},
         "(\"vobj can't set\" (\"non execute flags\" \"VSF_CHILDREN\" \"VSF_PARENT\") (\"error flag\" \"VSF_PARENT\"))"},
        {{VERR_INVALID_PARAM, 0, 0x20000000}, "(\"vobj invalid param\" (\"non execute flags\") (\"error flag\" \"some-unknown-flags\"))"},
        {{VERR_FLAGS_COMBINATION, 0x21000000, 0},
         "(\"vobj flags combination\" (\"non execute flags\" \"some-unknown-flags\" \"VSF_MIN_SIZE\") (\"error flag\"))"},
    };
    for (const Case& c : cases) {
      // The function name in the error comes from the head of the form, here VPushButton; without
      // a form the fixed name checked at the end is used.
      qn_sexp* e = vobj_get_error(c.error, form);
      ASSERT_EQ(get_type(e), SEXP_ERROR);
      EXPECT_EQ(as_error(e)->code, kErrVobjToolkit);
      EXPECT_EQ(vobj_bytes(as_error(e)->function_name), "VPushButton");
      EXPECT_EQ(printed(as_error(e)->detail), c.detail);
    }
    // A default error means success and gives null, so a caller can test the result directly.
    EXPECT_EQ(vobj_get_error({}, form), nullptr);
    qn_sexp* unnamed = vobj_get_error({VERR_NOT_FOUND, 0, 0}, nullptr);
    EXPECT_EQ(vobj_bytes(as_error(unnamed)->function_name), "VObject Func");
  }));
}

}  // namespace
