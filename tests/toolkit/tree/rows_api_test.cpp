// The row operations the language's row builtins call: values checked
// against the column types, rows read back as values, the column forms.
#include "tests/toolkit/tree/tree_support.h"

#include "toolkit/tree/tree_rows_api.h"

namespace {

using toolkit_qt_test::new_window;
using toolkit_qt_test::run;
using V = VTreeValue;

// Row 1 is the baseline: after the refused calls it must read exactly as it was added, which shows
// that the values are checked before anything is stored.
TEST(ToolkitTreeRows, ValuesOfTheWrongKindAreATypeMismatchNamedAfterTheBuiltin) {
  ASSERT_TRUE(run([] {
    VWindow* w = new_window();
    VTreeView* view = tree_test::new_tree(w, {kColText, kColCheckBox, kColProgress});
    ASSERT_TRUE(v_tree_add_row(view, 1, {V::string(U"a"), V::integer(1), V::integer(30)}, {}, {}, false).ok());
    struct Case {
      const char* what;
      std::vector<V> values;
      bool set;
      const char* name;
    };
    // The set flag picks the call, and the expected name follows it, because the result carries
    // the name of the builtin the script used. In the first two cases the leading text is valid
    // and a later value is wrong.
    const Case cases[] = {
        {"a string for BOOL", {V::string(U"x"), V::string(U"on"), V::integer(1)}, true, "SetRow"},
        {"nil for PERC", {V::string(U"x"), V::nil(), V::nil()}, false, "AddRow"},
        {"an integer for TEXT", {V::integer(4)}, false, "AddRow"},
    };
    for (const Case& c : cases) {
      VTreeResult r = c.set ? v_tree_set_row(view, 1, c.values, false) : v_tree_add_row(view, 2, c.values, {}, {}, false);
      EXPECT_EQ(r.kind, VTreeResult::Kind::type_mismatch) << c.what;
      EXPECT_STREQ(r.name, c.name) << c.what;
      EXPECT_EQ(r.message, "type missmatch") << c.what;
    }
    // Both refused adds used id 2, so finding no such row proves that a mismatch leaves nothing
    // half made.
    EXPECT_EQ(view->get_node(2), nullptr);
    std::vector<V> values;
    ASSERT_TRUE(v_tree_get_row(view, 1, &values).ok());
    // The refused SetRow carried a valid "x" for the first column; still reading "a" here means
    // the valid part was not written either.
    EXPECT_EQ(values, (std::vector<V>{V::string(U"a"), V::integer(1), V::integer(30)}));
    // A short list leaves the rest empty; nil for BOOL is off, for TEXT none.
    ASSERT_TRUE(v_tree_set_row(view, 1, {V::nil(), V::nil()}, true).ok());
    ASSERT_TRUE(v_tree_get_row(view, 1, &values).ok());
    EXPECT_EQ(values, (std::vector<V>{V::string(U""), V::integer(0), V::integer(0)}));
    VTreeResult missing = v_tree_get_row(view, 9, &values);
    EXPECT_EQ(missing.error.code, VERR_INVALID_PARAM);
    EXPECT_STREQ(missing.name, "GetRow");
    // Row 7 does not exist. This comes back as an invalid parameter and not as a type mismatch, so
    // the two kinds of failure stay apart for the caller.
    EXPECT_EQ(v_tree_add_row(view, 3, {}, 7, {}, false).error.code, VERR_INVALID_PARAM);
    std::vector<std::int32_t> ids;
    // Having nothing selected is a success with an empty list, not an error.
    EXPECT_TRUE(v_tree_selected_rows(view, &ids).ok());
    EXPECT_TRUE(ids.empty());
    w->destroy();
    EXPECT_EQ(v_tree_selected_rows(view, &ids).error.code, VERR_DESTROYED);
    // No view at all and a destroyed view are told apart: VERR_NOT_FOUND for the first,
    // VERR_DESTROYED for the second.
    EXPECT_EQ(v_tree_add_row(nullptr, 1, {}, {}, {}, false).error.code, VERR_NOT_FOUND);
  }));
}

// Column specs are converted all or nothing: one bad spec discards the good ones before it.
TEST(ToolkitTreeRows, AColumnWithoutWidthOrWithAnUnknownTypeMakesNothing) {
  struct Case {
    std::vector<VTreeColumnSpec> specs;
    const char* error;
  };
  // An empty error text marks the case that must succeed. In the first two cases the first column
  // is valid and the second fails, which is what exercises the discarding.
  const Case cases[] = {
      {{{40, "TEXT", false, U"t"}, {std::nullopt, "BOOL", false, U""}}, "width is not specified"},
      {{{40, "TEXT", false, U"t"}, {20, "DATE", false, U""}}, "unknown type"},
      {{{20, std::nullopt, false, U""}}, "unknown type"},
      {{{40, "TEXT", true, U"t"}, {20, "BOOL", false, U""}, {60, "PERC", false, U""}}, ""},
  };
  for (const Case& c : cases) {
    VTreeColumns columns;
    std::string error;
    bool ok = v_tree_columns_from_specs(c.specs, &columns, &error);
    EXPECT_EQ(ok, *c.error == 0);
    EXPECT_EQ(error, c.error);
    // After a failure the types must be empty even where "TEXT" had already been accepted, so a
    // caller cannot build a view from part of the columns.
    if (!ok) EXPECT_TRUE(columns.types.empty());
    else EXPECT_EQ(columns.types, (std::vector<std::uint8_t>{kColText | kColEditable, kColCheckBox, kColProgress}));
  }
  // The whole mask is compared, so a bit set for an argument that was false fails the check just
  // as a missing one does.
  EXPECT_EQ(vobj_tree_view_attr("multi", true, false, true), 0x52u);
  EXPECT_EQ(vobj_tree_view_attr("other", false, true, false), 0x20u);
}

}  // namespace
