// VqnEditLine from QN: the "qneditline." attributes and their errors, the
// status answers with those names, row ids after deletes, and changing an
// existing line through refer.id.
#include "tests/toolkit/bindings/bindings_support.h"

#include "toolkit/bindings/vobj_env.h"
#include "toolkit/controls/button.h"
#include "toolkit/controls/edit_text.h"
#include "toolkit/macro/vmacro.h"
#include "toolkit/tree/edit_line.h"
#include "toolkit/tree/tree_view.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bindings_test::number_after;
using bindings_test::run_qn;

// Expected texts below are fragments, so the checks stream the complete output for a failure.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Works for forms that name the line "e", as its entry is searched by that name. An object of
// another class gives a null pointer, which is why callers assert the result before using it.
VqnEditLine* line_of(const std::string& out) { return dynamic_cast<VqnEditLine*>(vobj_live(number_after(out, "(e"))); }

// Asks an existing line through its own creator: with flags and refer.id the form answers a status
// and makes no new line. The numeric id is used, so the line need not be listed in __object_list.
std::string query(qnisp_env* env, VObject* object, const std::string& flags) {
  return run_qn("([VqnEditLine flags=\"" + flags + "\" refer.id=\"" + std::to_string(vobj_id_of(object)) + "\"])", env);
}

TEST(EditLineCreator, ItemsInEitherOrderAndBadAttributeValues) {
  ASSERT_TRUE(bindings_test::run([] {
    init_VMacro();  // the toolkit's start makes the composite lock
    qnisp_env* env = bindings_test::inside_window();
    // The order of the words in Items must not matter: both spellings have to give the same parts
    // and the same answer.
    for (const char* items : {"edit:tree", "tree:edit"}) {
      std::string out = run_qn(std::string("([VqnEditLine name=\"e\" qneditline.Items=\"") + items +
                                   "\" qneditline.WritingDirection=\"H-L2R\"] (List \"a\" \"b\"))",
                               env);
      VqnEditLine* line = line_of(out);
      ASSERT_NE(line, nullptr) << items << " " << out;
      ASSERT_NE(line->list(), nullptr);
      ASSERT_NE(line->add_button(), nullptr);
      // A browse button belongs to the item "file", which is not asked for here.
      EXPECT_EQ(line->browse_button(), nullptr);
      // The answers use the long names and not the spelling given: both item orders read back as
      // "edittree", and H-L2R as "HorizontalLeftToRight".
      EXPECT_TRUE(has(query(env, line, "qneditline.Items,qneditline.WritingDirection,Arguments"),
                      "(\"qneditline.Items\" \"edittree\") (\"qneditline.WritingDirection\" \"HorizontalLeftToRight\") "
                      "(\"Arguments\" (\"a\" \"b\"))"))
          << query(env, line, "qneditline.Items,qneditline.WritingDirection,Arguments");
    }
    // The first four rows hold a value that is refused by itself, and the message names the
    // attribute or the wanted type. In the last two each value is accepted elsewhere, but the
    // combination is not: a list with the default direction, and a tree without an edit field.
    struct Case {
      std::string text;
      std::string expected;
    } cases[] = {
        {"([VqnEditLine qneditline.Items=\"edit-tree\"])",
         "\"VqnEditLine\" 0x80040503\n (\"invalid param of attribute ::\" \"qneditline.Items\")"},
        {"([VqnEditLine qneditline.Items=\"edit:tree\" qneditline.WritingDirection=\"V-L2R\"])",
         "(\"invalid param of attribute ::\" \"qneditline.WritingDirection\")"},
        {"([VqnEditLine qneditline.Items=\"edit\" qneditline.FileConvert=\"zip\"])",
         "(\"invalid param of attribute ::\" \"qneditline.FileConvert\")"},
        {"([VqnEditLine qneditline.Items=\"edit\"] (List \"a\" 5))",
         "(\"invalid param of attribute ::\" \"string is required\")"},
        // The default writing direction is none the list layouts take.
        {"([VqnEditLine qneditline.Items=\"edit:tree\"])", "\"VqnEditLine\" 0x80040503\n (\"vobj not supported\""},
        {"([VqnEditLine qneditline.Items=\"tree\" qneditline.WritingDirection=\"H-L2R\"])",
         "\"VqnEditLine\" 0x80040503\n (\"vobj invalid mode\""},
    };
    for (const Case& c : cases) {
      std::string out = run_qn(c.text, env);
      EXPECT_TRUE(has(out, c.expected)) << c.text << "\n" << out;
    }
  }));
}

TEST(EditLineCreator, EditOnlyShowsTheFirstLineAndConvertReadsBack) {
  ASSERT_TRUE(bindings_test::run([] {
    init_VMacro();  // the toolkit's start makes the composite lock
    qnisp_env* env = bindings_test::inside_window();
    std::string out = run_qn(
        "([VqnEditLine name=\"e\" qneditline.Items=\"edit\" qneditline.FileConvert=\"url\"] (List \"a\" \"b\"))", env);
    VqnEditLine* line = line_of(out);
    ASSERT_NE(line, nullptr) << out;
    // Without "tree" there is no list, so the default writing direction, refused for "edit:tree",
    // is accepted here.
    EXPECT_EQ(line->list(), nullptr);
    std::string answer = query(env, line, "qneditline.WritingDirection,qneditline.FileConvert,Arguments");
    // With no list to hold rows, the edit field is the one place for the strings. "a" is shown and
    // reads back, and "b" is dropped.
    EXPECT_TRUE(has(answer, "(\"qneditline.WritingDirection\" \"VirticalLeftToRight\") (\"qneditline.FileConvert\" \"url\") "
                            "(\"Arguments\" (\"a\"))"))
        << answer;
  }));
}

// Row ids start at 0 and are handed out by a counter, so an id freed by a delete is not given out
// again. The rows zero, one and two get 0, 1 and 2.
TEST(EditLineCreator, AddAfterDeletingRowOneGivesIdThree) {
  ASSERT_TRUE(bindings_test::run([] {
    init_VMacro();  // the toolkit's start makes the composite lock
    qnisp_env* env = bindings_test::inside_window();
    std::string out = run_qn("([VqnEditLine name=\"e\" qneditline.Items=\"edit:tree\" qneditline.WritingDirection=\"H-R2L\"] "
                             "(List \"zero\" \"one\" \"two\"))",
                             env);
    VqnEditLine* line = line_of(out);
    ASSERT_NE(line, nullptr) << out;
    // Stands for the user picking a row: count gives the length of ids, and the single id 1 is the
    // row "one". It has to reach the line before the delete handler runs, because that handler
    // works on the selected row.
    auto* selection = new VTreeSelection;
    selection->count = 1;
    selection->ids = new std::int32_t[1]{1};
    VTreeView::select_event(line->list(), selection);
    line->_push_del_btn();
    EXPECT_EQ(line->list()->get_node(1), nullptr);
    // The add handler takes its text from the edit field, so the field is filled first.
    run_qn("([SetStatus descriptor=\"three\"] " + std::to_string(vobj_id_of(line->edit_field())) + ")", env);
    line->_push_add_btn();
    // Two rows are left, with ids 0 and 2. A number taken from the row count would be 2 and clash
    // with the row "two"; the counter gives 3 and moves on to 4.
    ASSERT_NE(line->list()->get_node(3), nullptr);
    EXPECT_EQ(line->next_row_id(), 4);
    // The strings come back in row order, without a gap for the deleted row.
    EXPECT_TRUE(has(query(env, line, "Arguments"), "(\"Arguments\" (\"zero\" \"two\" \"three\"))"))
        << query(env, line, "Arguments");
  }));
}

TEST(EditLineCreator, BrowseDescriptorChangeOnAnExistingLine) {
  ASSERT_TRUE(bindings_test::run([] {
    init_VMacro();  // the toolkit's start makes the composite lock
    qnisp_env* env = bindings_test::inside_window();
    std::string out =
        run_qn("([VqnEditLine name=\"e\" qneditline.Items=\"edit:file\" qneditline.WritingDirection=\"H-L2R\"])", env);
    VqnEditLine* line = line_of(out);
    ASSERT_NE(line, nullptr) << out;
    ASSERT_NE(line->browse_button(), nullptr);
    // The id is taken before the change, so the later read shows whether this same button got the
    // new text or was replaced.
    std::string button = std::to_string(vobj_id_of(line->browse_button()));
    // No descriptor was given at creation, so the button shows its default text.
    EXPECT_TRUE(has(run_qn("([GetStatus flags=\"descriptor\"] " + button + ")", env), "\"Browse\""));
    // Items and direction are left out, as the line already has them. AddDescriptor is sent to a
    // line whose items include no tree, and the form must still succeed.
    out = run_qn("([VqnEditLine refer.id=\"" + std::to_string(vobj_id_of(line)) +
                     "\" qneditline.BroDescriptor=\"Pick...\" qneditline.AddDescriptor=\"More\"])",
                 env);
    // Changing an existing line gives nil and no new entry.
    EXPECT_EQ(out, "()");
    EXPECT_TRUE(has(run_qn("([GetStatus flags=\"descriptor\"] " + button + ")", env), "\"Pick...\""));
    // The line's own answer must agree with what the button shows.
    EXPECT_TRUE(has(query(env, line, "qneditline.BroDescriptor"), "(\"qneditline.BroDescriptor\" \"Pick...\")"));
  }));
}

}  // namespace
