// The query-thread list against a radar stand-in: ids made without a
// frame, insertions that wait for the radar, flag updates that leave the
// texts, the eye, deletion of the selected rows, a second frame, the row
// texts, the creator, and New and Edit calling the language handler.
#include "tests/app/mapframe/query_test_support.h"

#include "lang/heap/gc.h"
#include "tests/toolkit/bindings/bindings_support.h"
#include "toolkit/bindings/vobj_env.h"
#include "toolkit/blocks/back_color_view.h"
#include "toolkit/blocks/vex_draw.h"
#include "toolkit/controls/button.h"
#include "toolkit/pane/v_pane.h"
#include "viewer/radar/query_thread.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace query_test;
using Ids = std::vector<std::int32_t>;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Id 2 is taken first, so the chain of three that follows has to step over it and gets 1, 3 and 4.
TEST(QueryList, WithoutAFrameIdsRunFromOneSkippingUsedOnesAndNeverZero) {
  ASSERT_TRUE(run([] {
    VqzQueryIndicate* list = make_list();
    ASSERT_NE(list, nullptr);
    insert(list, {url_thread("qnp://h/a.crd", "", 2)});
    insert(list, {url_thread("qnp://h/b.crd"), url_thread("qnp://h/c.crd"), url_thread("qnp://h/d.crd")});
    // A new chain goes to the head, each thread after the one before it.
    EXPECT_EQ(ids(list), (Ids{1, 3, 4, 2}));
    // After -1 comes 1, which a row has: 5 is next free after 1, 2, 3, 4.
    list->work()->last_query_id = -1;
    // With last_query_id at -1 a plain increment would give 0, an id that stands for "not numbered
    // yet" in insert requests. The search must pass over it as well as over the ids in use.
    insert(list, {url_thread("qnp://h/e.crd")});
    EXPECT_EQ(ids(list).front(), 5);
    for (std::int32_t id : ids(list)) EXPECT_NE(id, 0);
  }));
}

TEST(QueryList, AnInsertWithoutIdAddsItsRowOnlyWhenTheRadarReportsIt) {
  ASSERT_TRUE(run([] {
    VqzQueryIndicate* list = make_list();
    auto* frame = new RadarFrame;
    // This thread is added before the list is bound, when the frame has no callback, so no event
    // is raised for it. Its row comes from the query list that the frame returns during binding.
    frame->add(url_thread("qnp://h/old.crd", "old"));
    _VqzQueryIndicateStatus bind;
    bind.frame = frame;
    list->set_queryindicate_status(&bind, kQindFrame);
    EXPECT_EQ(ids(list), (Ids{100}));
    EXPECT_TRUE(frame->has_handler());
    // The radar hears of the rows it made itself as nothing.
    EXPECT_EQ(frame->count("set"), 0);

    // With events held, the frame takes the insertion and numbers it but tells nobody. This
    // separates the moment of the request from the moment of the report, which would otherwise
    // fall into one call.
    frame->hold_events = true;
    insert(list, {url_thread("qnp://h/new.crd", "new")});
    EXPECT_EQ(frame->count("insert 0"), 1);
    // The row must not appear yet. The list does not know the new id, and a row made now would be
    // doubled when the report arrives.
    EXPECT_EQ(ids(list), (Ids{100}));
    frame->release_events();
    EXPECT_EQ(ids(list), (Ids{101, 100}));
    EXPECT_EQ(texts(row_at(list, 0)), (std::vector<std::string>{"URL : ", "new", "qnp://h/new.crd"}));
    // Nothing went back to the radar for the reported row.
    EXPECT_EQ(frame->count("insert"), 1);
    EXPECT_EQ(frame->count("set"), 0);
  }));
}

// A URL row has three texts: kind, title and URL. A property row has a fourth for the period,
// which is "*" when neither end is set, ends with "/" when just the start is set, and begins with
// "/ " when just the end is set.
TEST(QueryList, RowTextsForUrlPropertyPeriodAndNoTitle) {
  ASSERT_TRUE(run([] {
    VqzQueryIndicate* list = make_list();
    query_thread dated = property_thread("rivers", "Water");
    // The partial date sets the start alone, and open_end below sets the end alone, so the two
    // half-open periods are both covered.
    w3c_dtf_to_qz_time(&dated.start, "2020-05");
    query_thread open_end = property_thread("roads");
    w3c_dtf_to_qz_time(&open_end.end, "2021");
    insert(list, {url_thread("qnp://h/a.crd"), property_thread("towns", "Towns"), dated, open_end});
    using T = std::vector<std::string>;
    EXPECT_EQ(texts(row_at(list, 0)), (T{"URL : ", "[UNTITLED]", "qnp://h/a.crd"}));
    EXPECT_EQ(texts(row_at(list, 1)), (T{"PROPERTY : ", "Towns", "towns", "*"}));
    T water = texts(row_at(list, 2));
    ASSERT_EQ(water.size(), 4u);
    EXPECT_EQ(water[2], "rivers");
    // Just the year and the place of the slash are checked, so the rest of the date's format may
    // change without breaking this test.
    EXPECT_TRUE(has(water[3], "2020") && water[3].back() == '/') << water[3];
    T roads = texts(row_at(list, 3));
    ASSERT_EQ(roads.size(), 4u);
    EXPECT_TRUE(roads[3].rfind("/ ", 0) == 0 && has(roads[3], "2021")) << roads[3];
  }));
}

TEST(QueryList, AFlagUpdateOnlySwitchesTheFlagAndAFullUpdateRebuildsTheTexts) {
  ASSERT_TRUE(run([] {
    VqzQueryIndicate* list = make_list();
    insert(list, {url_thread("qnp://h/a.crd", "A", 7)});
    qind_thread* row = row_at(list, 0);
    // The column is remembered by address. Finding the same object after the flag update shows
    // that the texts were left in place and not rebuilt with equal content.
    VObject* column = row->text_column;
    // A flag change carries an id, the new flags and a mask of the bits to switch. Its URL is
    // empty, and because the mask is not 0 the list must not copy that emptiness over the row's
    // URL.
    query_thread flag;
    flag.id = 7;
    flag.flags = 0;
    flag.mask = kQueryActive;
    insert(list, {flag});
    EXPECT_EQ(row->thread->flags & kQueryActive, 0u);
    EXPECT_EQ(row->text_column, column);
    EXPECT_EQ(utf8(row->thread->url->c_str()), "qnp://h/a.crd");
    VObjectStatus eye;
    ASSERT_NE(row->eye, nullptr);
    row->eye->get_status(&eye, VSF_VALUE);
    // The eye's value is the reverse of the active flag: 0 shows picture 0 for an active thread,
    // and 1 shows picture 1 for an inactive one.
    EXPECT_EQ(eye.value, 1);
    // The mask is 0 here, so the thread with id 7 replaces the row's contents as a whole. The row
    // is updated in place, and the list still has one row.
    insert(list, {url_thread("qnp://h/b.crd", "B", 7)});
    EXPECT_EQ(texts(row_at(list, 0)), (std::vector<std::string>{"URL : ", "B", "qnp://h/b.crd"}));
    EXPECT_EQ(ids(list), (Ids{7}));
  }));
}

// Covers the way from the eye to the radar and back. The handler reads the eye's new value and
// sends a set with a mask, the frame switches that one bit and reports it, and the row's own copy
// of the flags follows.
TEST(QueryList, TheEyeSendsAMaskOneSetAndShowsPictureOneWithTheTextsUnchanged) {
  ASSERT_TRUE(run([] {
    VqzQueryIndicate* list = make_list();
    auto* frame = new RadarFrame;
    frame->add(property_thread("roads", "Roads"));
    _VqzQueryIndicateStatus bind;
    bind.frame = frame;
    list->set_queryindicate_status(&bind, kQindFrame);
    qind_thread* row = row_at(list, 0);
    ASSERT_NE(row->eye, nullptr);
    // One image for each of the two rectangles that make_list cuts from the eye picture.
    EXPECT_EQ(row->eye->image_count(), 2);
    const std::vector<std::string> before = texts(row);
    // A click on the eye rotates its value to 1, then the handler runs.
    VObjectStatus st;
    st.value = 1;
    // The value is set by hand because no mouse event runs here. The handler acts on the value it
    // finds, so this must come before the call.
    row->eye->set_status(&st, VSF_VALUE);
    qind_eye_handler(row->eye, list, nullptr);
    // Value 1 means inactive, hence flags 0. The mask limits the change to the active bit, and the
    // frame's copy keeps its property and title.
    EXPECT_EQ(frame->calls.back(), "set 100 mask 1 flags 0") << frame->calls.size() << " " << frame->calls.front();
    EXPECT_EQ(frame->threads[0].flags & kQueryActive, 0u);
    EXPECT_EQ(row->thread->flags & kQueryActive, 0u);
    row->eye->get_status(&st, VSF_VALUE);
    EXPECT_EQ(st.value, 1);
    EXPECT_EQ(texts(row), before);
    // And back on.
    st.value = 0;
    row->eye->set_status(&st, VSF_VALUE);
    qind_eye_handler(row->eye, list, nullptr);
    EXPECT_EQ(frame->calls.back(), "set 100 mask 1 flags 1");
    EXPECT_EQ(row->thread->flags & kQueryActive, kQueryActive);
  }));
}

TEST(QueryList, ASecondFrameEmptiesTheListWithoutTellingTheFirstRadar) {
  ASSERT_TRUE(run([] {
    VqzQueryIndicate* list = make_list();
    // The list lets go of the first frame when the second comes, so the
    // test owns it.
    auto first_owned = std::make_unique<RadarFrame>();
    RadarFrame* first = first_owned.get();
    first->add(url_thread("qnp://h/a.crd"));
    first->add(url_thread("qnp://h/b.crd"));
    auto* second = new RadarFrame;
    // The second frame counts from 500 so that an id alone tells which frame a row came from.
    second->next_id = 500;
    second->add(property_thread("towns"));
    _VqzQueryIndicateStatus bind;
    bind.frame = first;
    list->set_queryindicate_status(&bind, kQindFrame);
    // Threads that exist when a frame is bound keep the frame's order. Threads reported later go
    // to the head, which is why the last check of this test expects 501 before 500.
    EXPECT_EQ(ids(list), (Ids{100, 101}));
    bind.frame = second;
    list->set_queryindicate_status(&bind, kQindFrame);
    EXPECT_EQ(ids(list), (Ids{500}));
    // Changing frames removes rows from the list, but this must not be taken for a deletion by the
    // user. The first frame keeps both its threads.
    EXPECT_EQ(first->count("delete"), 0);
    EXPECT_EQ(first->threads.size(), 2u);
    // The list takes its callback back when it leaves a frame. A callback left behind would go on
    // feeding the first frame's changes into a list that now shows the second.
    EXPECT_FALSE(first->has_handler());
    EXPECT_EQ(first->calls.back(), "condition off");
    EXPECT_TRUE(second->has_handler());
    // The first radar's later changes no longer reach the list.
    first->add(url_thread("qnp://h/c.crd"));
    EXPECT_EQ(ids(list), (Ids{500}));
    second->add(url_thread("qnp://h/d.crd"));
    EXPECT_EQ(ids(list), (Ids{501, 500}));
  }));
}

TEST(QueryList, DeletionInTheListReachesTheRadarAndTheRadarsDeletionRemovesTheRow) {
  ASSERT_TRUE(run([] {
    VqzQueryIndicate* list = make_list();
    auto* frame = new RadarFrame;
    for (const char* u : {"qnp://h/a.crd", "qnp://h/b.crd", "qnp://h/c.crd"}) frame->add(url_thread(u));
    _VqzQueryIndicateStatus st;
    st.frame = frame;
    list->set_queryindicate_status(&st, kQindFrame);
    EXPECT_EQ(ids(list), (Ids{100, 101, 102}));
    _VqzQueryIndicateStatus del;
    // The request is a chain of threads in which just the ids count, so no URL or property is
    // filled in.
    del.del = new query_thread;
    del.del->id = 101;
    list->set_queryindicate_status(&del, kQindDeleteThreads);
    free_VqzQueryIndicateStatus(&del);
    EXPECT_EQ(frame->count("delete 101"), 1);
    EXPECT_EQ(ids(list), (Ids{100, 102}));
    // The radar deletes one by itself.
    VqzFlameRadarStatus r;
    r.delete_id = 102;
    // This goes to the frame directly and not through the list, as when the radar drops a thread
    // itself. The frame reports the bare id, and the list takes a change without contents as a
    // deletion.
    frame->set_radar_status(&r, kRadarDeleteQuery);
    EXPECT_EQ(ids(list), (Ids{100}));
    // An id no row has is ignored.
    del.del = new query_thread;
    del.del->id = 999;
    list->set_queryindicate_status(&del, kQindDeleteThreads);
    free_VqzQueryIndicateStatus(&del);
    EXPECT_EQ(ids(list), (Ids{100}));
  }));
}

// ---- The creator ----

template <typename T>
T* made(const std::string& out) {
  return dynamic_cast<T*>(vobj_live(bindings_test::number_after(out, "((")));
}

// The form named in qthDelete holds id 2, yet rows 1 and 3 are the ones that go, because
// qthFocused makes the selection decide. The remaining id 2 proves it.
TEST(QueryListCreator, DeleteWithFocusedDeletesTheSelectedRowsAndTheStatusQueryGivesFormsWithoutIds) {
  ASSERT_TRUE(run([] {
    qnisp_env* env = bindings_test::inside_window();
    bindings_test::run_qn(
        "(Define q (quote (OR ([query active=\"on\"] (URL \"qnp://h/a.crd\")) ([query active=\"on\"] (URL \"qnp://h/b.crd\")) "
        "([query active=\"on\"] (URL \"qnp://h/c.crd\")))))\n"
        "(Define __object_list ([VqzQueryIndicate name=\"ql\" qind.qthSet=\"q\"]))",
        env);
    // The printed object list shows the widget's name followed by its object id. The number after
    // "(ql " is read from it and turned into the live object.
    std::string out = bindings_test::run_qn("(list __object_list)", env);
    auto* list = dynamic_cast<VqzQueryIndicate*>(vobj_live(bindings_test::number_after(out, "(ql ")));
    ASSERT_NE(list, nullptr) << out;
    ASSERT_EQ(ids(list), (Ids{1, 2, 3}));
    row_at(list, 0)->focused = 1;
    row_at(list, 2)->focused = 1;
    // The threads named do not matter with qthFocused.
    std::string del = bindings_test::run_qn(
        "(Define other (quote ([query id=\"2\"] (URL \"qnp://h/b.crd\"))))\n"
        "([VqzQueryIndicate refer=\"ql\" qind.qthDelete=\"other\" qind.qthFocused=\"1\"])",
        env);
    EXPECT_FALSE(has(del, "ERROR")) << del;
    EXPECT_EQ(ids(list), (Ids{2}));
    std::string got = bindings_test::run_qn("([VqzQueryIndicate refer=\"ql\" flags=\"qind.qthGet\"])", env);
    EXPECT_TRUE(has(got, "qind.qthGet")) << got;
    EXPECT_TRUE(has(got, "qnp://h/b.crd")) << got;
    // Forms from the status query leave the id out altogether, unlike the clipboard form, which
    // writes it as "0".
    EXPECT_FALSE(has(got, "id=")) << got;
  }));
}

// In these cases (1) marks a value of the wrong type, such as 12 or "x", and (2) marks a list that
// is not a query. Names that lead to no object or handler are reported without a number.
TEST(QueryListCreator, AttributeErrorsNameTheirAttribute) {
  struct Case {
    const char* setup;
    const char* attributes;
    const char* named;
  } cases[] = {
      {"(Define v 12)", "qind.qthSet=\"v\"", "qind.qth.set(1)"},
      {"(Define v (quote (a b c)))", "qind.qthSet=\"v\"", "qind.qth.set(2)"},
      {"(Define v 12)", "qind.qthDelete=\"v\"", "qind.qth.delete(1)"},
      {"(Define v (quote (a b)))", "qind.qthReplace=\"v\"", "qind.qth.replace(2)"},
      {"(Define v \"x\")", "qind.qthResetFocus=\"v\"", "qind.qthResetFocus(1)"},
      {"(Define v 1)", "qind.NewButton=\"nothing-so-named\"", "NewButton"},
      {"(Define v 1)", "qind.EditButton=\"nothing-so-named\"", "EditButton"},
      {"(Define v 1)", "qind.EditEvent=\"plain-name\"", "qind.EditEvent"},
      {"(Define v 1)", "qind.Flame=\"nothing-so-named\"", "Flame"},
  };
  ASSERT_TRUE(run([&] {
    for (const Case& c : cases) {
      // Each case gets a new environment, so the variable v defined by one case cannot reach the
      // next.
      qnisp_env* env = bindings_test::inside_window();
      std::string out =
          bindings_test::run_qn(std::string(c.setup) + "\n([VqzQueryIndicate " + c.attributes + "])", env);
      EXPECT_TRUE(has(out, "invalid param of attribute ::")) << out;
      // The expected name is matched together with its quotes, so "NewButton" would not be
      // satisfied by a longer name that ends the same way.
      EXPECT_TRUE(has(out, std::string("\"") + c.named + "\"")) << c.attributes << " -> " << out;
    }
  }));
}

TEST(QueryListCreator, NewAndEditCallTheHandlerAndDisableTheListAndItsButtons) {
  ASSERT_TRUE(run([] {
    qnisp_env* env = bindings_test::inside_window();
    // The script's qedit puts its two arguments at the front of calls, so (car calls) is the
    // latest call and the length of the list is the number of calls.
    bindings_test::run_qn(
        "(Define calls ())\n"
        "(Define qedit () (Arguments id form) (set calls (cons (list id form) calls)))\n"
        "(Define q (quote ([query title=\"T\"] (URL \"qnp://h/a.crd\"))))\n"
        "(Define __object_list (VVAlignView ([VPushButton name=\"bn\"]) ([VPushButton name=\"bd\"]) "
        "([VPushButton name=\"be\"]) ([VqzQueryIndicate name=\"ql\" qind.qthSet=\"q\" qind.NewButton=\"bn\" "
        "qind.DelButton=\"bd\" qind.EditButton=\"be\" qind.EditEvent=\"e/here/qedit\"])))",
        env);
    std::string out = bindings_test::run_qn("(list __object_list)", env);
    auto* list = dynamic_cast<VqzQueryIndicate*>(vobj_live(bindings_test::number_after(out, "(ql ")));
    ASSERT_NE(list, nullptr) << out;
    VObject* buttons[3] = {list->work()->new_button, list->work()->del_button, list->work()->edit_button};
    for (VObject* b : buttons) ASSERT_NE(b, nullptr);
    EXPECT_EQ(buttons[0]->value_event_handler.function, &qind_new_handler);
    // The handler is called directly, without a click on the button. It runs the script's function
    // and leaves the list and its three buttons disabled until somebody enables the list again.
    list->_qind_new_handler();
    auto enabled = [](VObject* o) {
      VObjectStatus st;
      o->get_status(&st, VSF_ENABLED);
      return st.enabled != 0;
    };
    EXPECT_FALSE(enabled(list));
    for (VObject* b : buttons) EXPECT_FALSE(enabled(b));
    std::string calls = bindings_test::run_qn("(list calls)", env);
    // New passes the list's object id and an empty form, because there is no thread to edit yet.
    EXPECT_TRUE(has(calls, "(" + std::to_string(vobj_id_of(list)) + " ())")) << calls;
    // Disabled: New does nothing more.
    list->_qind_new_handler();
    // An empty tail means that calls still has one entry, so the second New was ignored. Both
    // sides are printed by the same interpreter, which avoids writing down how it prints an empty
    // list.
    EXPECT_EQ(bindings_test::run_qn("(cdr calls)", env), bindings_test::run_qn("()", env));
    // Enabled again, Edit gives the focused row's form with its id.
    VObjectStatus on;
    on.enabled = 1;
    // Enabling the list is enough, and its three buttons follow. A language handler can therefore
    // end an edit with this one change.
    list->set_status(&on, VSF_ENABLED);
    for (VObject* b : buttons) EXPECT_TRUE(enabled(b));
    row_at(list, 0)->focused = 1;
    // Edit takes the selected row. Its form keeps the id, so that the edited thread can later be
    // matched with the row it came from.
    list->_qind_edit_handler();
    calls = bindings_test::run_qn("(car calls)", env);
    EXPECT_TRUE(has(calls, "id=\"1\"") && has(calls, "qnp://h/a.crd")) << calls;
    EXPECT_FALSE(enabled(list));
  }));
}

}  // namespace
