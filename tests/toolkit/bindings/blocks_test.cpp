// The creators of the composite blocks as QN text: VexDraw's modes and
// image lists (whole pictures and Area cuts) with their refusals,
// VBackColorView's colour texts and VFocusView's edit handlers.
#include "tests/toolkit/bindings/bindings_support.h"

#include "lang/heap/gc.h"
#include "matrix/codec/jpeg_codec.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/blocks/back_color_view.h"
#include "toolkit/blocks/focus_view.h"
#include "toolkit/blocks/indicate.h"
#include "toolkit/blocks/marshaler.h"
#include "toolkit/blocks/qn_tree_view.h"
#include "toolkit/controls/scroll_view.h"
#include "toolkit/controls/table_view.h"
#include "toolkit/controls/button.h"
#include "toolkit/blocks/split_view.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/macro/vmacro.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bindings_test::number_after;
using bindings_test::run_qn;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A 40 x 24 JPEG in a fresh folder, removed with the fixture.
struct Picture {
  std::string dir;
  std::string path;
  Picture() {
    char pattern[] = "/tmp/vobj_blocks_XXXXXX";
    dir = mkdtemp(pattern);
    path = dir + "/p.jpg";
    std::vector<unsigned char> pixels(40 * 24 * 4, 0x80);
    std::size_t size = 0;
    unsigned char* data = jpeg_compress(&size, pixels.data(), 40, 24, 90);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<long>(size));
    std::free(data);
  }
  ~Picture() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

template <typename T>
T* made(const std::string& out) {
  return dynamic_cast<T*>(vobj_live(number_after(out, "(id")));
}

TEST(BindingBlocks, VexDrawListsModesAndRefusals) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("vexdraw");
    Picture pic;
    qnisp_env* env = bindings_test::inside_window();
    const std::string img = "[VImage image=\"file:" + pic.path + "\"]";
    struct Case {
      std::string form;
      int count;                // images in the list; -1: an error containing `error`
      int value;                // the first image shown
      std::uint32_t attr;
      const char* error;
    } cases[] = {
        // Image 0 is reserved by "img_zero" and "rotate": the list starts at 1.
        {"([VexDraw mouse_over=\"img_zero\" mouse_click=\"rotate\"] (" + img + ") (" + img + ") (" + img + "))", 3, 1,
         VEX_OVER_IMG_ZERO | VEX_CLICK_ROTATE, nullptr},
        {"([VexDraw mouse_over=\"hilight_b\" mouse_press=\"hilight\" disabled=\"ignore\" use_alpha=\"1\"] (" + img +
             "))",
         1, 0, VEX_OVER_HILIGHT_B | VEX_PRESS_HILIGHT | VEX_DISABLED_IGNORE | VDRAW_USE_ALPHA, nullptr},
        // Mode values are exact: "Hilight" sets nothing.
        {"([VexDraw mouse_over=\"Hilight\"] (" + img + "))", 1, 0, 0, nullptr},
        {"(VexDraw (" + img + " ([Area x=\"0\" y=\"0\" w=\"20\" h=\"24\"]) ([Area x=\"20\" y=\"0\" w=\"20\" h=\"24\"])))",
         2, 0, 0, nullptr},
        {"(VexDraw)", 0, 0, 0, nullptr},
        {"(VexDraw 5)", -1, 0, 0, "\"type missmatch\""},
        {"(VexDraw (VImages))", -1, 0, 0, "\"VImage is expected\""},
        {"(VexDraw (" + img + " (Areas)))", -1, 0, 0, "\"Area is expected\""},
        {"(VexDraw (" + img + " ([Area x=\"0\" y=\"0\" w=\"20\"])))", -1, 0, 0, "\"x/y/w/h is not specified\""},
        {"(VexDraw (" + img + " ([Area x=\"30\" y=\"0\" w=\"20\" h=\"4\"])))", -1, 0, 0, "\"x/y/w/h out of range\""},
        {"(VexDraw (" + img + " ([Area x=\"0\" y=\"0\" w=\"-5\" h=\"4\"])))", -1, 0, 0, "\"x/y/w/h out of range\""},
        {"(VexDraw ([VImage image=\"file:/nonexistent.jpg\"]))", -1, 0, 0, "\"vobj invalid param\""},
    };
    for (const Case& c : cases) {
      std::string out = run_qn(c.form, env);
      if (c.count < 0) {
        EXPECT_TRUE(has(out, c.error)) << c.form << "\n" << out;
        continue;
      }
      auto* draw = made<VexDraw>(out);
      ASSERT_NE(draw, nullptr) << c.form << "\n" << out;
      EXPECT_EQ(draw->image_count(), c.count) << c.form;
      VObjectStatus st;
      draw->get_status(&st, VSF_VALUE | VSF_ATTR | VSF_MIN_SIZE);
      EXPECT_EQ(st.value, c.value) << c.form;
      EXPECT_EQ(st.attr & 0xFF0010u, c.attr) << c.form;
      if (c.count > 0) {
        VImage* first = draw->get_image_at(0);
        ASSERT_NE(first, nullptr);
        // Without an "image" on the tag, the first entry sizes the area.
        EXPECT_EQ(st.min_size.w, first->width) << c.form;
        EXPECT_EQ(first->width, c.count == 2 ? 20 : 40) << c.form;
        v_image_unref(first);
      }
    }
    // A clicked "rotate" list steps 1, 2, 1, 2.
    auto* draw = made<VexDraw>(run_qn(cases[0].form, env));
    ASSERT_NE(draw, nullptr);
    toolkit_qt_test::set_geometry(draw, {40, 24}, {0, 0});
    std::vector<int> steps;
    for (int i = 0; i < 4; ++i) {
      VMouseEvent e;
      e.x = e.y = 5;
      e.button = 1;
      e.kind = V_MOUSE_PRESS;
      draw->handle_mouse(e);
      e.kind = V_MOUSE_RELEASE;
      draw->handle_mouse(e);
      VObjectStatus st;
      draw->get_status(&st, VSF_VALUE);
      steps.push_back(st.value);
    }
    EXPECT_EQ(steps, (std::vector<int>{2, 1, 2, 1}));
    // The tag's own image is shown and sizes the area; the list is kept.
    std::string out = run_qn("([VexDraw image=\"file:" + pic.path + "\"] (" + img + " ([Area x=\"0\" y=\"0\" w=\"8\" h=\"8\"])))", env);
    draw = made<VexDraw>(out);
    ASSERT_NE(draw, nullptr) << out;
    EXPECT_EQ(draw->image_count(), 1);
    VObjectStatus st;
    draw->get_status(&st, VSF_MIN_SIZE);
    EXPECT_EQ(st.min_size.w, 40);
  }));
}

TEST(BindingBlocks, BackColorViewTakesHashSixDigitsOrNone) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("backcolor");
    qnisp_env* env = bindings_test::inside_window();
    struct Case {
      const char* color;
      bool ok;
      std::uint32_t word;
    } cases[] = {{"#00FF80", true, 0xFF00FF80u}, {"none", true, 0}, {"00FF80", false, 0},
                 {"#0F8", false, 0},           {"#00FF8G", false, 0}, {"#00FF800", false, 0}};
    for (const Case& c : cases) {
      std::string out = run_qn(std::string("([VBackColorView color=\"") + c.color + "\"] (VPushButton))", env);
      if (!c.ok) {
        EXPECT_TRUE(has(out, "\"VBackColorView\" 0x80040503")) << c.color << "\n" << out;
        EXPECT_TRUE(has(out, "invalid color format")) << out;
        continue;
      }
      auto* view = made<VBackColorView>(out);
      ASSERT_NE(view, nullptr) << out;
      // The view's entry comes before its child's.
      EXPECT_EQ(number_after(out, "0) (id"), number_after(out, "(id") + 1) << out;
      VObjectStatus st;
      view->get_status(&st, VSF_ATTR);
      EXPECT_EQ(st.attr, c.word) << c.color;
      std::uint16_t rgb[3] = {1, 1, 1};
      EXPECT_EQ(view->pane()->GetColor(rgb), c.word != 0) << c.color;
      if (c.word != 0) {
        EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{0, 0xFF00, 0x8000}));
      }
    }
    // One child at most.
    EXPECT_TRUE(has(run_qn("(VBackColorView (VPushButton) (VPushButton))", env), "0x80")) ;
  }));
}

TEST(BindingBlocks, FocusViewFlagsAndTheObeyHandlerGetsTheCommand) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("focus");
    qnisp_env* env = bindings_test::inside_window();
    // The handler reports the command it got through the view's flags.
    // Plain handler names are looked up from the vobj environment, as the
    // event glue evaluates them there. A status handler that changes nothing keeps the flags when the menus
    // are brought up to date.
    run_qn("(Define on-obey () (Arguments id command) (SetEditableFlags id command))"
           "(Define on-status () (Arguments id) ())", vobj_env);
    std::string out = run_qn("([VFocusView editable=\"0x2c\" obey_command_handler=\"on-obey\" "
                             "command_status_handler=\"on-status\"] (VPushButton))", env);
    auto* view = made<VFocusView>(out);
    ASSERT_NE(view, nullptr) << out;
    std::vector<int> enabled;
    for (int type : {201, 202, 204, 208, 216, 232, 264})
      if (view->command_status(type)) enabled.push_back(type);
    EXPECT_EQ(enabled, (std::vector<int>{204, 208, 232}));  // cut, copy, clear
    EXPECT_EQ(view->obey_command(199), 0);
    EXPECT_EQ(view->obey_command(265), 0);
    EXPECT_EQ(view->obey_command(208), 1);
    EXPECT_TRUE(toolkit_qt_test::wait_until([&] { return view->editable_flags() == 208; })) << view->editable_flags();
    std::string missing = run_qn("(SetEditableFlags 5 1)", env);
    EXPECT_TRUE(has(missing, "0x80040503")) << missing;
  }));
}

TEST(BindingBlocks, SplitViewAttributesAndThePaneBuiltins) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("split");
    qnisp_env* env = bindings_test::inside_window();
    struct Case {
      std::string head;
      long type;
      std::uint32_t attr;
      VSize def_size;
    } cases[] = {
        {"[VHSplitView shrinkable0=\"1\" on_resize=\"expand0\" def_size=\"120,80\"]", VT_HSPLIT_VIEW,
         VSPLIT_SHRINK0 | VSPLIT_EXPAND0, {120, 80}},
        {"[VVSplitView shrinkable1=\"1\" on_resize=\"expand1\"]", VT_VSPLIT_VIEW, VSPLIT_SHRINK1 | VSPLIT_EXPAND1,
         {-1, -1}},
        // Any other policy is the proportional one.
        {"[VHSplitView shrinkable0=\"0\" on_resize=\"expand2\"]", VT_HSPLIT_VIEW, 0, {-1, -1}},
    };
    for (const Case& c : cases) {
      std::string out = run_qn("(" + c.head + " (VPushButton) (VPushButton))", env);
      auto* view = made<VSplitView>(out);
      ASSERT_NE(view, nullptr) << out;
      EXPECT_EQ(view->get_type(), c.type) << c.head;
      VObjectStatus st;
      view->get_status(&st, VSF_ATTR);
      EXPECT_EQ(st.attr & 0x33u, c.attr) << c.head;
      EXPECT_EQ(view->pane_state(0) & VSPLIT_SHRINKABLE, (c.attr & VSPLIT_SHRINK0) ? VSPLIT_SHRINKABLE : 0) << c.head;
      EXPECT_EQ(view->split_stored_size(0), c.def_size.w) << c.head;
      EXPECT_EQ(view->split_stored_size(1), c.def_size.h) << c.head;
      ASSERT_NE(view->split_pane(1), nullptr) << out;
    }
    std::string out = run_qn("(VHSplitView (VPushButton) (VPushButton))", env);
    auto* view = made<VSplitView>(out);
    ASSERT_NE(view, nullptr) << out;
    std::string id = std::to_string(vobj_id_of(view));
    EXPECT_EQ(run_qn("(HideChild " + id + " 1 -1)", env), "()");
    EXPECT_TRUE(view->pane()->hidden(1));
    EXPECT_NE(view->pane_state(1) & VSPLIT_HIDDEN, 0);
    EXPECT_EQ(run_qn("(ShowChild " + id + " 1 -1)", env), "()");
    EXPECT_FALSE(view->pane()->hidden(1));
    // Both builtins name themselves "ShowChild" in a type error.
    EXPECT_TRUE(has(run_qn("(HideChild " + id + " \"1\" -1)", env), "\"ShowChild\" 0x80030806")) ;
    std::string button = std::to_string(number_after(out, "0) (id"));
    EXPECT_TRUE(has(run_qn("(ShowChild " + button + " 1 -1)", env), "0x80040503"));
    // A third child form is refused by the arity.
    EXPECT_TRUE(has(run_qn("(VHSplitView (VPushButton) (VPushButton) (VPushButton))", env), "0x800"));
  }));
}

TEST(BindingBlocks, IndicatorGaugesFromArrayAttributes) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("indicate");
    if (VMacro_lock == nullptr) init_VMacro();  // the toolkit's start makes it; this harness does not
    Picture pic;
    qnisp_env* env = bindings_test::inside_window();
    // Every gauge up to 18 gets the 40-px strip ("25-1": both ends above
    // 18 are 18). Gauges 1 to 3 (written high-first) cut 4 levels of 10 px
    // from it; gauge 1 is set to 7 (shown as 3), gauge 2 set and raised by
    // 1; gauge 19 and 25 are taken as 18. Malformed names are ignored.
    std::string out = run_qn("([VqzIndicate indicate.ary25-1.raw=\"file:" + pic.path +
                                 "\" indicate.ary3-1.levels=\"4\" indicate.ary3-1.pitch=\"10\" "
                                 "indicate.ary18-0.elr=\"0,0,10,24\" indicate.ary1.set=\"7\" "
                                 "indicate.ary2.set=\"1\" indicate.ary2.delta=\"1\" indicate.ary19.levels=\"2\" "
                                 "indicate.ary25.name=\"far\" indicate.ary4x.levels=\"9\" indicate.ary.bogus=\"1\" "
                                 "indicate.ary5.levels.x=\"9\"])",
                             env);
    auto* ind = made<VqzIndicate>(out);
    ASSERT_NE(ind, nullptr) << out;
    for (int g : {1, 2, 3, 18}) EXPECT_NE(ind->level_widget(g), nullptr) << g;
    EXPECT_EQ(ind->level_widget(1)->value, 3);
    EXPECT_EQ(ind->level_widget(2)->value, 2);
    EXPECT_EQ(ind->level_widget(3)->value, 0);
    VqzIndicateStatus st;
    ASSERT_EQ(ind->get_indicate_status(&st, (1u << 18) | (1u << 5) | (1u << 4) | (1u << 2)).code, 0);
    EXPECT_EQ(st.gauge[18].name, "far");
    EXPECT_EQ(st.gauge[18].levels, 2);
    // Gauges 4 and 5 have the strip and no level count (one picture): the
    // malformed ".levels" of 9 reached neither.
    EXPECT_EQ(st.gauge[4].levels, 1);
    EXPECT_EQ(st.gauge[5].levels, 1);
    EXPECT_EQ(st.gauge[2].levels, 4);
    st.release();
    // A referring form destroys the indicator and reports -1008.
    std::string id = std::to_string(vobj_id_of(ind));
    out = run_qn("([VqzIndicate refer.id=\"" + id + "\" indicate.ary1.set=\"1\"])", env);
    EXPECT_TRUE(has(out, "0x80040503")) << out;
    EXPECT_EQ(vobj_live(std::stol(id)), nullptr);
    // A raw symbol that evaluates to an error stops the form.
    out = run_qn("([VqzIndicate indicate.ary0.raw=\"raw:gif:(Error)\"])", env);
    EXPECT_TRUE(has(out, "image error")) << out;
  }));
}

struct PairLog {
  std::vector<std::pair<int, int>> pairs;
  static void record(VObject*, void* data, void* arg) {
    auto* w = static_cast<std::int32_t*>(arg);
    static_cast<PairLog*>(data)->pairs.emplace_back(w[0], w[1]);
  }
};

TEST(BindingBlocks, MarshalerFromObjectNamesAndRuleText) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("marshaler");
    qnisp_env* env = bindings_test::inside_window();
    run_qn("(Define __object_list (VVAlignView ([VCheckBox name=\"a\"]) ([VCheckBox name=\"b\"])))", env);
    std::string boxes = run_qn("(List (List (quote a) (GetObjectID __object_list (quote a))) "
                               "(List (quote b) (GetObjectID __object_list (quote b))))", env);
    auto* a = dynamic_cast<VCheckBox*>(vobj_live(number_after(boxes, "(a")));
    auto* b = dynamic_cast<VCheckBox*>(vobj_live(number_after(boxes, "(b")));
    ASSERT_NE(a, nullptr) << boxes;
    ASSERT_NE(b, nullptr) << boxes;
    struct Case {
      std::string attributes;
      const char* error;  // null: made
    } cases[] = {
        {"objects=\"a,b\"", "attribute (rule)"},
        {"rule=\"1->0/1\"", "attribute (objects)"},
        {"objects=\"a,b\" rule=\"1->2\"", "rule format error"},
        {"objects=\"a,b\" rule=\"Z1->0/1\"", "rule format error"},
        // 1 MB of blanks before a good rule: over the parser's limit.
        {"objects=\"a,b\" rule=\"" + std::string(1 << 20, ' ') + "1->0/1\"", "rule format error"},
        {"objects=\"a,zz\" rule=\"1->0/1\"", "0x80040503"},
        {"objects=\"a,99999\" rule=\"1->0/1\"", "\"undefined object\" \"99999\""},
        {"objects=\"a,b\" values=\"0\" rule=\"1->0/1\"", "attribute (values)"},
        {"objects=\" a , b \" rule=\" C1 : -> : 0 / 1 ,   :C1->0:/2\"", nullptr},
    };
    int before = VMarshaler::live_count();
    for (const Case& c : cases) {
      std::string out = run_qn("([VMarshaler " + c.attributes + "])", env);
      if (c.error != nullptr) {
        EXPECT_TRUE(has(out, c.error)) << c.attributes.substr(0, 60) << "\n" << out.substr(0, 300);
        EXPECT_EQ(VMarshaler::live_count(), before) << c.attributes.substr(0, 60);
        continue;
      }
      ASSERT_GT(number_after(" " + out, " "), 0) << out;
      VMarshaler* m = VMarshaler::id2marshaler(static_cast<std::int32_t>(number_after(" " + out, " ")));
      ASSERT_NE(m, nullptr) << out;
      // The two check boxes are a radio pair: one {value 0, n} per click.
      PairLog log;
      m->set_event_handler(0, a, &PairLog::record, &log);
      a->control()->click();
      ASSERT_TRUE(toolkit_qt_test::wait_until([&] { return log.pairs.size() == 1; }));
      b->control()->click();
      ASSERT_TRUE(toolkit_qt_test::wait_until([&] { return log.pairs.size() == 2; }));
      EXPECT_EQ(log.pairs, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}}));
      std::int32_t id = m->get_id();
      a->destroy();
      b->destroy();
      EXPECT_EQ(VMarshaler::id2marshaler(id), nullptr);
    }
  }));
}

std::pair<int, int> cell_of(VqnTreeView* tree, VObject* obj) {
  short row = -1, col = -1;
  tree->table()->get_child_place(obj, &row, &col, nullptr, nullptr);
  return {row, col};
}

TEST(BindingBlocks, QnTreeViewLinesTreeFormsAndAttributes) {
  ASSERT_TRUE(bindings_test::run([] {
    GcScope scope("qntree");
    if (VMacro_lock == nullptr) init_VMacro();  // the toolkit's start makes it; this harness does not
    Picture pic;
    qnisp_env* env = bindings_test::inside_window();
    const std::string img = "qntreeview.Img.raw=\"file:" + pic.path + "\" qntreeview.Img.elr=\"h3v1\"";
    // Direction 4: three lines, a Tree form after the second.
    std::string out = run_qn("([VqnTreeView name=\"tree\" qntreeview.Dir=\"HorizontalLeftToRight\" " + img +
                                 " qntreeview.LineNos=\"7\"]"
                                 " ([VStaticText name=\"l0\" descriptor=\"zero\"]) ([VStaticText name=\"l1\" descriptor=\"one\"])"
                                 " (Tree ([VStaticText name=\"sub\" descriptor=\"sub-tree\"]))"
                                 " ([VStaticText name=\"l2\" descriptor=\"two\"]) 42 \"ignored\")",
                             env);
    auto* tree = dynamic_cast<VqnTreeView*>(vobj_live(number_after(out, "(tree")));
    ASSERT_NE(tree, nullptr) << out;
    // The id list names the tree and every child made.
    for (const char* name : {"(l0 ", "(l1 ", "(sub ", "(l2 "}) EXPECT_TRUE(has(out, name)) << out;
    // A line count given at creation has no effect: three lines.
    ASSERT_EQ(tree->line_count(), 3);
    EXPECT_EQ(cell_of(tree, tree->line(0)), std::make_pair(0, 1));
    EXPECT_EQ(cell_of(tree, tree->line(1)), std::make_pair(2, 1));
    EXPECT_EQ(cell_of(tree, tree->line(2)), std::make_pair(4, 1));
    ASSERT_NE(tree->child(1), nullptr);
    EXPECT_EQ(cell_of(tree, tree->child(1)), std::make_pair(3, 1));
    ASSERT_NE(tree->arc(1), nullptr);
    EXPECT_EQ(cell_of(tree, tree->arc(1)), std::make_pair(2, 0));
    EXPECT_EQ(tree->child(0), nullptr);
    EXPECT_EQ(tree->focus_view(), nullptr);
    // Referred to: the line count cuts the lines beyond it.
    std::string id = std::to_string(vobj_id_of(tree));
    EXPECT_EQ(run_qn("([VqnTreeView refer.id=\"" + id + "\" qntreeview.LineNos=\"1\"])", env), "()");
    EXPECT_EQ(tree->line_count(), 1);
    // Focus and scroll views: the table sits in both.
    out = run_qn("([VqnTreeView qntreeview.Dir=\"VirticalLeftToRight\" qntreeview.focus=\"1\" qntreeview.scroll=\"1\"]"
                 " (VStaticText))",
                 env);
    auto* framed = made<VqnTreeView>(out);
    ASSERT_NE(framed, nullptr) << out;
    ASSERT_NE(framed->focus_view(), nullptr);
    ASSERT_NE(framed->scroll_view(), nullptr);
    EXPECT_EQ(framed->table()->parent, static_cast<VObject*>(framed->scroll_view()));
    EXPECT_NE(framed->get_backcolorview(nullptr, 0), nullptr);
    // Bad values.
    struct Bad {
      std::string attributes;
      const char* named;
    } bad[] = {
        {"qntreeview.Dir=\"Diagonal\"", "qntreeview.Dir"},
        {"qntreeview.Img.raw=\"file:/nonexistent/none.jpg\"", "qntreeview.Img.raw"},
        {"qntreeview.Img.elr0=\"0,0,8,8\"", "qntreeview.Img.elr0"},  // no image to cut from
    };
    for (const Bad& b : bad) {
      out = run_qn("([VqnTreeView " + b.attributes + "] (VStaticText))", env);
      EXPECT_TRUE(has(out, "\"VqnTreeView\" 0x80040503")) << b.attributes << "\n" << out;
      EXPECT_TRUE(has(out, std::string("\"invalid param of attribute ::\" \"") + b.named + "\"")) << out;
    }
  }));
}

}  // namespace
