// The menu binding: flags texts, descriptions with their refusals, the
// function table by (command, window) and the setters on a window's bar.
#include "tests/toolkit/bindings/bindings_support.h"

#include "lang/heap/gc.h"
#include "runtime/charcode/code_manager.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/menu/vmenu_bar.h"
#include "toolkit/window/vwindow.h"

#include <gtest/gtest.h>

namespace {

using bindings_test::number_after;
using bindings_test::run_qn;

// The position is compared with npos because a match at the very start is position 0, which would
// read as false.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(BindingMenu, FlagsTexts) {
  ASSERT_TRUE(bindings_test::run([] {
    struct Case {
      const char* text;
      std::int32_t flags;
    };
    // A leading space is skipped, but a space before a comma spoils the name. Empty parts and
    // lower-case names give -1, while a wholly empty text is valid and means no flags.
    const Case cases[] = {
        {"ENABLED,CHECKED", 0x3}, {" ENABLED,CHECKED", 0x3}, {"ENABLED ,CHECKED", -1}, {"ENABLED,,CHECKED", -1},
        {",ENABLED", -1},         {"", 0},                   {"B_HIDE,FLAGGED", 0x2004}, {"enabled", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(str_2_vmf(to_l_string(std_cm, c.text)), c.flags) << c.text;
    // A null text has its own result, so a caller can tell it from a malformed one (-1).
    EXPECT_EQ(str_2_vmf(nullptr), -2);
  }));
}

TEST(BindingMenu, DescriptionsSettersAndTheFunctionTable) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("menus");
    qnisp_env* env = new_env(vobj_env);
    env_note_escape(env);
    // An item has ten elements. The key is the sixth, the function name the eighth, and the ninth
    // names the symbol that receives the number given to the item.
    const std::string item = "(List \"OTHER\" \"ENABLED\" \"Say\" () \"CTRL\" \"K\" () \"on-say\" \"say-cmd\" ())";
    const std::string item2 = "(List \"OTHER\" \"ENABLED\" \"Two\" () () () () () \"two-cmd\" ())";
    // The second form prints the two symbols after the bar has bound them, which is how the test
    // learns the numbers.
    std::string out = run_qn("(VMenuBar 9 0 (List (List \"FILE\" \"ENABLED\" \"File\" () () () () () () (List " + item +
                                 " " + item2 + "))))"
                                 "(List say-cmd two-cmd)",
                             env);
    // The digits are read after the first minus sign and the sign is put back: "-1000" in the
    // output yields 1000, then -1000.
    long say = -number_after(out, "-");
    ASSERT_LE(say, -1000) << out;
    EXPECT_TRUE(has(out, std::to_string(say - 1))) << out;  // the next OTHER item's number
    // Refused descriptions: a two-character key, a flags text that does not
    // parse, fewer than ten elements, an empty list.
    for (const std::string& bad :
         {std::string("(List (List \"OTHER\" \"ENABLED\" \"X\" () () \"KK\" () () () ()))"),
          std::string("(List (List \"OTHER\" \"ENABLED,,\" \"X\" () () () () () () ()))"),
          std::string("(List (List \"OTHER\" \"ENABLED\" \"X\"))"), std::string("()")}) {
      out = run_qn("(VMenuBar 10 0 " + bad + ")", env);
      EXPECT_TRUE(has(out, "\"VMenuBar\" 0x80030806")) << bad << "\n" << out;
    }
    // Two windows of the bar's category: the window's own function first.
    VObjectStatus st;
    // The same number as the bar made above, which is how both windows come to have that bar's
    // menu.
    std::int32_t category = 9;
    VExError error;
    st.parent = VDisplay::main_display;
    auto* a = static_cast<VWindow*>(VObject::create_tmp(&VWindow::internal_new, VT_WINDOW, &st, VSF_PARENT, &error, &category));
    auto* b = static_cast<VWindow*>(VObject::create_tmp(&VWindow::internal_new, VT_WINDOW, &st, VSF_PARENT, &error, &category));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->menu_bar(), nullptr);
    std::string ida = std::to_string(vobj_id_of(a));
    std::string cmd = std::to_string(say);
    EXPECT_EQ(run_qn("(SetMenuFunc " + ida + " " + cmd + " \"on-say-a\")", env), "()");
    // The lookup tries the function set for this window first and falls back to the one in the
    // description. Window b has none of its own and a null window cannot have one, so both get
    // "on-say".
    EXPECT_EQ(vobj_bytes(vobj_search_menu_entry(static_cast<std::int32_t>(say), a).data()), "on-say-a");
    EXPECT_EQ(vobj_bytes(vobj_search_menu_entry(static_cast<std::int32_t>(say), b).data()), "on-say");
    EXPECT_EQ(vobj_bytes(vobj_search_menu_entry(static_cast<std::int32_t>(say), nullptr).data()), "on-say");
    // Flags: a text that does not parse is refused, nil clears them all.
    EXPECT_TRUE(has(run_qn("(SetMenuFlag " + ida + " " + cmd + " \"ENABLED,,\")", env), "\"SetMenuFlag\" 0x80030806"));
    // Starting from all ones makes an output that was not written visible: the checked bit would
    // then still be set in the comparison below.
    std::uint16_t flags = 0xffff;
    ASSERT_TRUE(a->menu_bar()->get_menu_flag(static_cast<std::int32_t>(say), &flags));
    // The refused text must leave the flags as the description set them, enabled and not checked.
    EXPECT_EQ(flags & (MIF_ENABLED | MIF_CHECKED), MIF_ENABLED);
    EXPECT_EQ(run_qn("(SetMenuFlag " + ida + " " + cmd + " \"ENABLED,CHECKED\")", env), "()");
    ASSERT_TRUE(a->menu_bar()->get_menu_flag(static_cast<std::int32_t>(say), &flags));
    EXPECT_EQ(flags & 0x3, 0x3);
    EXPECT_EQ(run_qn("(SetMenuFlag " + ida + " " + cmd + " ())", env), "()");
    ASSERT_TRUE(a->menu_bar()->get_menu_flag(static_cast<std::int32_t>(say), &flags));
    EXPECT_EQ(flags & 0x3, 0);
    EXPECT_EQ(run_qn("(SetMenuName " + ida + " " + cmd + " \"Renamed\")", env), "()");
    EXPECT_TRUE(has(run_qn("(SetMenuName " + ida + " 77777 \"x\")", env), "vobj invalid param"));
    EXPECT_TRUE(has(run_qn("(SetMenuFunc 99999 " + cmd + " ())", env), "vobj not found"));
    EXPECT_TRUE(has(run_qn("(SetMenuFunc " + ida + " \"x\" ())", env), "\"SetMenuFlag\" 0x80030806"));
    // Taking the window's function away leaves the description's for the others.
    EXPECT_EQ(run_qn("(SetMenuFunc " + ida + " " + cmd + " ())", env), "()");
    // After the removal window a behaves as b did: its lookup reaches the description again
    // instead of finding an empty function.
    EXPECT_EQ(vobj_bytes(vobj_search_menu_entry(static_cast<std::int32_t>(say), a).data()), "on-say");
    a->destroy();
    b->destroy();
  }));
}

}  // namespace
