// On-map labels: the label picture of tagged content, and where a label
// goes among the layer's other pictures.
#include "tests/viewer/frame/frame_test_support.h"

#include "lang/values/value.h"
#include "runtime/charcode/code_manager.h"
#include "runtime/font/font_engine.h"
#include "runtime/memory/d_alloc.h"
#include "text/html/tr_html.h"
#include "text/lang/tr_lang.h"
#include "viewer/frame/info/onmap_label.h"
#include "viewer/frame/info/onmap_pic.h"
#include "viewer/frame/info/click_info.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/vector/vector_resource.h"
#include "viewer/frame/layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

using namespace frame_test;

namespace {

// These tests lay out tagged content as a label picture and place it among a layer's other
// pictures. get_onmap_string_pic turns a content list into pieces, place_onmap_label turns the
// pieces into layer pictures, and indicate_onmap drives both from an object's stored on-map form.
// Results are read back through the picture list, where a label is told from obstacles by its key.
// Frame work runs inside in_task, and settle() follows once the frame is closed.
const l_char* L(const char* t) { return _l_string_2(&ascii_cm, t); }

// With no attr the bare symbol is returned and value is ignored; with one, the symbol carries the
// attribute. Either result can stand at the head of a tagged element.
qn_sexp* tag(const char* name, const char* attr = nullptr, const char* value = nullptr) {
  qn_sexp* s = n_get_symbol(name);
  return attr != nullptr ? replace_attribute(s, L(attr), L(value)) : s;
}

// The text and tag set-up runs once for the suite, inside a task, and the tests below share it.
class OnMapLabel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    start();
    ASSERT_TRUE(in_task([] {
      init_wct();
      init_platform_font_engine();
      set_ws_locale("ja");
      init_text_render();
      init_tr_html();
    }));
  }
};

// The layer's pictures by key.
struct picture_copy {
  // For a label, the first two numbers are the ids given to place_onmap_label and the third is
  // kLabelPictureMark plus the piece's number.
  std::int32_t key[3];
  std::int32_t flags;
  qz_rect rect;
  // Records just whether there was a reference, so no pointer into the layer outlives the lock.
  bool has_reference;
};
// Copies the list while the frame is locked, so callers can check the result after the lock is
// released. The id must name a layer still in the frame, because the looked-up pointer is used
// without a null check.
std::vector<picture_copy> pictures_of(daviri_flame* f, std::int32_t id) {
  std::vector<picture_copy> out;
  wf_lock(f);
  for (si_node* p = _get_wf_ptr(f, id)->pictures; p != nullptr; p = p->next)
    out.push_back({{p->key[0], p->key[1], p->key[2]}, p->flags, {p->x0, p->y0, p->x1, p->y1}, p->reference != nullptr});
  wf_unlock(f);
  return out;
}

// An obstacle picture of the rectangle, keyed apart from every label.
void obstacle(daviri_flame* f, std::int32_t id, int n, qz_rect r) {
  // Labels here have 7 or 3 as their first key number, so -1 cannot match one; n keeps several
  // obstacles on one layer apart.
  const std::int32_t key[3] = {-1, n, 0};
  // The picture's size in cells comes from the rectangle: {136, 45, 200, 90} gives 64 x 45.
  const int w = static_cast<int>(r.x1 - r.x0), h = static_cast<int>(r.y1 - r.y0);
  // The cells stay zero because the collision cases depend on the rectangle, not on what is drawn
  // in it.
  auto* cells = static_cast<std::uint32_t*>(d_calloc(w * h, 4));
  wf_insert_si(f, 1, id, key, &r, cells, w, h, nullptr, 0, nullptr);
}

// Null content counts as success with nothing to show: the answer is 0 and pieces is null, unlike
// the -1 of content that fails.
TEST_F(OnMapLabel, EmptyContentGivesNoPiecesAndTwoLinesGiveTwoRows) {
  Coordinate a("http://h/a.crd", 0x01000000);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(200, 100);
    sp_string_pic pic;
    EXPECT_EQ(get_onmap_string_pic(&pic, f, nullptr), 0);
    EXPECT_EQ(pic.pieces, nullptr);
    // A tagged element is a nested list headed by its tag, so even the line break is a list of
    // one.
    qn_sexp* content = List(n_get_string("abc"), List(tag("BR"), kListEnd),
                            List(tag("FONT", "COLOR", "#ff0000"), n_get_string("def"), kListEnd), kListEnd);
    ASSERT_EQ(get_onmap_string_pic(&pic, f, content), 0);
    ASSERT_NE(pic.pieces, nullptr);
    std::set<int> tops;
    // Distinct tops count the rows however many pieces the layout makes of a row.
    for (string_pic_piece* p = pic.pieces; p != nullptr; p = p->next) tops.insert(p->y0);
    EXPECT_EQ(tops.size(), 2u);
    EXPECT_GT(pic.x1, pic.x0);
    EXPECT_GT(pic.y1, pic.y0);
    free_pic(&pic);
    EXPECT_EQ(pic.pieces, nullptr);
    wf_close(f);
  }));
  settle();
}

TEST_F(OnMapLabel, ContentThatFailsToLayOutGivesNoPicture) {
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(200, 100);
    sp_string_pic pic;
    // A tag the tagged text does not know: its evaluation is an error
    // value, and the text before it is not shown either.
    qn_sexp* content = List(n_get_string("abc"), List(tag("NOSUCHTAG"), n_get_string("x"), kListEnd), kListEnd);
    // Failure has its own answer, -1, and leaves no pieces behind, so a caller cannot show half a
    // label.
    EXPECT_EQ(get_onmap_string_pic(&pic, f, content), -1);
    EXPECT_EQ(pic.pieces, nullptr);
    // free_pic is called here with pieces already null, so it has to accept an empty picture.
    free_pic(&pic);
    wf_close(f);
  }));
  settle();
}

TEST_F(OnMapLabel, DscInitEmptiesTheRingAndAnswersItsArgument) {
  int token = 0;
  // The links are set to null first so that the checks below cannot pass on an earlier
  // initialisation; an empty ring is a head that points to itself both ways.
  dsc.next = nullptr;
  dsc.prev = nullptr;
  EXPECT_EQ(dsc_init(&token), &token);
  EXPECT_EQ(dsc.next, &dsc);
  EXPECT_EQ(dsc.prev, &dsc);
}

// A label of 40 x 10 cells whose box starts at the anchor, anchored at
// (100.7, 50.2) (cells 100, 50), against one obstacle.
TEST_F(OnMapLabel, CollisionsMoveTheLabelUpThenDownThenHideIt) {
  Coordinate a("http://h/a.crd", 0x01000000);
  struct Case {
    const char* what;
    std::vector<qz_rect> obstacles;
    bool shown;
    // The expected top edge, used just when the label is shown. In the "a tenth of the label" case
    // the overlap at 50 is 40 of 400 cells, so the label moves up by its height; at 40 the
    // obstacle covers 4 x 5 = 20 cells, 5%, and it stays there.
    float y0;
  } cases[] = {
      {"free", {}, true, 50},
      {"a tenth of the label", {{136, 45, 200, 90}}, true, 40},  // 4 x 10 cells: 10% of the label
      {"a sliver under 10%", {{137, 45, 200, 90}}, true, 50},  // 7.5% of the label, 1% of the other
      {"at the anchor", {{100, 50, 140, 60}}, true, 40},
      {"at the anchor and above", {{100, 50, 140, 60}, {100, 40, 140, 50}}, true, 60},
      {"above, at and below", {{100, 50, 140, 60}, {100, 40, 140, 50}, {100, 60, 140, 70}}, false, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(in_task([&] {
      daviri_flame* f = open_frame(300, 200);
      const std::int32_t id = add_layer(f, a.get(), 1.0f);
      int n = 0;
      for (const qz_rect& r : c.obstacles) obstacle(f, id, ++n, r);
      // The picture is built by hand as one piece filling a 40 x 10 box, so the overlap shares are
      // exact and do not depend on a font.
      sp_string_pic pic{0, 0, 40, 10, nullptr};
      pic.pieces = new string_pic_piece{};
      string_pic_piece* p = pic.pieces;
      p->x0 = 0;
      p->y0 = 0;
      p->x1 = 40;
      p->y1 = 10;
      // One zeroed colour for each of the 40 x 10 cells.
      p->colours = new std::uint32_t[400]();
      p->coverage = nullptr;
      EXPECT_EQ(place_onmap_label(f, id, 7, 0x1200, &pic, 100.7f, 50.2f), c.shown) << c.what;
      // Placing empties the picture even when the label ends up hidden, so the caller has no
      // pieces left to free.
      EXPECT_EQ(pic.pieces, nullptr);
      std::vector<picture_copy> all = pictures_of(f, id);
      int labels = 0;
      for (const picture_copy& q : all) {
        if (q.key[0] != 7) continue;
        ++labels;
        EXPECT_EQ(q.key[1], 0x1200);
        EXPECT_EQ(q.key[2], kLabelPictureMark);
        // The anchor's 100.7 is cut to 100, not rounded to 101, and a moved label keeps this left
        // edge because it shifts vertically.
        EXPECT_FLOAT_EQ(q.rect.x0, 100) << c.what;
        EXPECT_FLOAT_EQ(q.rect.y0, c.y0) << c.what;
        EXPECT_FLOAT_EQ(q.rect.x1 - q.rect.x0, 40);
      }
      EXPECT_EQ(labels, c.shown ? 1 : 0) << c.what;
      wf_close(f);
    }));
    settle();
  }
}

TEST_F(OnMapLabel, EachPieceBecomesAPictureALinkClickableWithItsReference) {
  Coordinate a("http://h/a.crd", 0x01000000);
  ASSERT_TRUE(in_task([&] {
    daviri_flame* f = open_frame(300, 200);
    const std::int32_t id = add_layer(f, a.get(), 1.0f);
    qn_sexp* content = List(n_get_string("Tokyo "),
                            List(tag("A", "HREF", "http://example.invalid/t"), n_get_string("link"), kListEnd), kListEnd);
    sp_string_pic pic;
    ASSERT_EQ(get_onmap_string_pic(&pic, f, content), 0);
    int pieces = 0, links = 0;
    // Pieces and links are counted before placing, since placing empties the picture; the width
    // below is taken early for the same reason.
    for (string_pic_piece* p = pic.pieces; p != nullptr; p = p->next) {
      ++pieces;
      if ((p->flags & SP_PIECE_LINK) != 0) ++links;
    }
    ASSERT_GE(pieces, 2);
    ASSERT_GE(links, 1);
    const float width = static_cast<float>(pic.x1 - pic.x0);
    EXPECT_TRUE(place_onmap_label(f, id, 3, 0x44, &pic, 10, 20));
    std::vector<picture_copy> all = pictures_of(f, id);
    ASSERT_EQ(static_cast<int>(all.size()), pieces);
    std::set<int> subs;
    int clickable = 0;
    float x0 = 1e9f, x1 = -1e9f;
    for (const picture_copy& q : all) {
      EXPECT_EQ(q.key[0], 3);
      EXPECT_EQ(q.key[1], 0x44);
      // The low 16 bits hold the piece number and the rest must equal the mark. The numbers are
      // collected to show that they are distinct and start at 0.
      EXPECT_EQ(q.key[2] & ~0xffff, kLabelPictureMark);
      subs.insert(q.key[2] & 0xffff);
      if ((q.flags & kSiClickable) != 0) {
        ++clickable;
        EXPECT_TRUE(q.has_reference);
      }
      x0 = std::min(x0, q.rect.x0);
      x1 = std::max(x1, q.rect.x1);
    }
    EXPECT_EQ(static_cast<int>(subs.size()), pieces);
    EXPECT_EQ(*subs.begin(), 0);
    EXPECT_EQ(clickable, links);
    EXPECT_GE(x0, 10.0f);
    EXPECT_LE(x1 - x0, width);
    // Labels of codes that differ only in their low byte keep apart: a
    // second label at the same anchor goes above the first, which stays.
    sp_string_pic again;
    ASSERT_EQ(get_onmap_string_pic(&again, f, List(n_get_string("Tokyo link"), kListEnd)), 0);
    // The height must be read before the label is placed. The second label collides with the first
    // at the shared anchor and moves up by its own height, which the last check compares.
    const float height = static_cast<float>(again.y1 - again.y0);
    EXPECT_TRUE(place_onmap_label(f, id, 3, 0x45, &again, 10, 20));
    int first = 0;
    float second_top = 1e9f, first_top = 1e9f;
    for (const picture_copy& q : pictures_of(f, id)) {
      if (q.key[1] == 0x44) {
        ++first;
        first_top = std::min(first_top, q.rect.y0);
      } else {
        second_top = std::min(second_top, q.rect.y0);
      }
    }
    EXPECT_EQ(first, pieces);
    EXPECT_FLOAT_EQ(second_top, first_top - height);
    wf_close(f);
  }));
  settle();
}

// The label of an object: asked from the server while nothing is known
// (a zero-size placeholder marks its place), placed once its on-map form
// is there, left alone while it stands or the view is too coarse.
TEST_F(OnMapLabel, AnObjectsLabelIsAskedForThenPlacedOnce) {
  Coordinate a("http://h/a.crd", 0x01000000);
  ASSERT_TRUE(in_task([&] {
    init_click_info();
    const char* text = "qnp://127.0.0.1:9/v/labels.vct";
    // The text is widened character by character, with its final zero included, because get_url2
    // takes an l_char string.
    std::vector<l_char> codes(text, text + std::strlen(text) + 1);
    url_t url{};
    get_url2(&url, codes.data());
    resource_entry* resource = new_resource_entry(kResourceVector, &url);
    free_url(&url);
    daviri_flame* f = open_frame(300, 200);
    const std::int32_t id = add_layer(f, a.get(), 1.0f);
    vector_object* o = new_object(vector_store_of(resource), kObjectMark, 0x31);
    // Nothing known: a request and a placeholder, no label yet.
    EXPECT_EQ(indicate_onmap(f, 1, id, resource, o, 50, 60), 0);
    EXPECT_EQ(o->flags & kInfoStateMask, kInfoWaiting);
    EXPECT_EQ(queued_info_requests(resource), 1);
    std::vector<picture_copy> all = pictures_of(f, id);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FLOAT_EQ(all[0].rect.x1 - all[0].rect.x0, 0.0f);
    // The answer is filled in by hand below, so the request queued by the first call is taken out.
    delete_irq(resource->rid, 0x31);
    // The information arrives: the label goes where the placeholder was.
    mark_object_values(vector_store_of(resource));
    o->information = List(n_get_symbol("information"), kListEnd);
    o->onmap = List(n_get_string("Tokyo"), kListEnd);
    // Replaces just the state bits, so the object's other flags survive the change from waiting to
    // ready.
    o->flags = (o->flags & ~kInfoStateMask) | kInfoReady;
    o->label_resolution = 2.0f;
    o->drawn_resolution = 1.0f;  // coarser than the label wants
    EXPECT_EQ(indicate_onmap(f, 1, id, resource, o, 50, 60), 0);
    o->drawn_resolution = 3.0f;
    // The anchor passed is (0, 0), yet the label must start at or beyond (50, 60): the position
    // comes from the placeholder of the first call. Drawn at 3.0 against a wanted 2.0, the view is
    // now fine enough, where 1.0 was not.
    EXPECT_EQ(indicate_onmap(f, 1, id, resource, o, 0, 0), 1);
    all = pictures_of(f, id);
    ASSERT_GE(all.size(), 1u);
    float x0 = 1e9f, y0 = 1e9f;
    for (const picture_copy& q : all) {
      x0 = std::min(x0, q.rect.x0);
      y0 = std::min(y0, q.rect.y0);
    }
    EXPECT_GE(x0, 50.0f);
    EXPECT_GE(y0, 60.0f);
    // It is there: asking again places nothing.
    EXPECT_EQ(indicate_onmap(f, 1, id, resource, o, 50, 60), 0);
    wf_close(f);
    drop_vector_store(resource);
  }));
  settle();
}

}  // namespace
