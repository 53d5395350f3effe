// Click information: cards of found objects, GetInfo batches from a sender
// the test answers, filing replies into cards, the answer to the click
// (event 3) and the requests withdrawn or gone stale.
#include "tests/viewer/frame/frame_test_support.h"

#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "viewer/frame/info/click_info.h"
#include "viewer/frame/info/info_request.h"
#include "viewer/frame/std_e2d.h"
#include "viewer/radar/style/style_format.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/vector/vector_resource.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace frame_test;

namespace {

// Turns a literal reply text into the form a sender would hand back. The parsed tree is walked in
// full before returning, with a vector of pending cars in place of recursion, so deep nesting
// costs no call stack. Only the first form is returned: "(a) (b)" gives (a), and a text without
// forms gives null.
qn_sexp* read_one(const std::string& text) {
  stream* input = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  qn_sexp* forms = n_init_parse(input, "test", "test");
  std::vector<qn_sexp*> pending{forms};
  while (!pending.empty()) {
    qn_sexp* cell = pending.back();
    pending.pop_back();
    for (; get_type(cell) == SEXP_PAIR; cell = as_pair(cell)->cdr)
      if (get_type(as_pair(cell)->car) == SEXP_PAIR) pending.push_back(as_pair(cell)->car);
  }
  return get_type(forms) == SEXP_PAIR ? as_pair(forms)->car : nullptr;
}

// The batches sent, and how the test answers each: the printed reply
// from the codes (empty text: an ok element per code).
std::vector<std::vector<std::uint32_t>> g_batches;
// While this is empty, test_sender falls back to all_ok. A test sets it to answer otherwise, and
// SetUp empties it again.
std::function<qn_sexp*(const std::vector<std::uint32_t>&)> g_answer;

// For code 7 this gives ([i sts="ok" code="7"] ([information scheme="html" name="o7"] "card 7")):
// the status head first, then the information form that ends up as the card.
std::string ok_element(std::uint32_t code) {
  return "([i sts=\"ok\" code=\"" + std::to_string(code) + "\"] ([information scheme=\"html\" name=\"o" +
         std::to_string(code) + "\"] \"card " + std::to_string(code) + "\"))";
}

// One outer list with an element per code, in the order of the batch. No codes gives the text
// "()".
qn_sexp* all_ok(const std::vector<std::uint32_t>& codes) {
  std::string text = "(";
  for (std::uint32_t c : codes) text += ok_element(c);
  return read_one(text + ")");
}

// The codes are copied, so the record does not depend on the caller's array. The batch is recorded
// before the answer is made, so it counts even when the reply is null or an error.
qn_sexp* test_sender(int, resource_entry*, const std::uint32_t* codes, int count) {
  std::vector<std::uint32_t> batch(codes, codes + count);
  g_batches.push_back(batch);
  return g_answer ? g_answer(batch) : all_ok(batch);
}

// The events of kind 3 the frame's callback received.
struct answer {
  std::uint32_t flags;
  std::string reference;
  std::vector<std::string> cards;  // printed, in list order
  std::vector<std::uint32_t> codes;
};
std::vector<answer> g_answers;

// Each character of the reference is narrowed to one byte, which is enough for the plain ASCII
// URLs used here. A null and an empty reference both leave an empty string. Cards are gathered
// only when the flags carry kClickInfoList, so an answer that is a mere reference has none.
void record(daviri_flame*, int kind, void* data, std::intptr_t) {
  if (kind != 3) return;
  auto* status = static_cast<click_status*>(data);
  answer a{status->flags, {}, {}, {}};
  for (const l_char* p = status->reference; p != nullptr && *p != 0; ++p) a.reference += static_cast<char>(*p);
  // The list is freed after the call: a copy is kept and printed here.
  infolist_entry* kept = (status->flags & kClickInfoList) != 0 ? copy_infolist_r(status->infolist) : nullptr;
  for (infolist_entry* e = kept; e != nullptr; e = e->next) {
    a.cards.push_back(style_printed(e->value));
    a.codes.push_back(e->code);
  }
  free_infolist(kept);
  g_answers.push_back(a);
}

// Each test gets its own resource and frame. Work on them goes through in_task, while g_batches
// and g_answers are read after click() or settle() has let the requests run.
class ClickInfo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    start();
    set_getinfo_sender(&test_sender);
    ASSERT_TRUE(in_task([] { init_click_info(); }));
  }
  void SetUp() override {
    g_batches.clear();
    g_answers.clear();
    g_answer = nullptr;
    static int n = 0;
    // The running number gives each test a URL of its own, so objects and their info states are
    // not carried over from an earlier test. The characters need the closing 0 because get_url2 is
    // given no length.
    ASSERT_TRUE(in_task([&] {
      const std::string url_text = "qnp://127.0.0.1:9/v/click" + std::to_string(++n) + ".vct";
      std::vector<l_char> text(url_text.begin(), url_text.end());
      text.push_back(0);
      url_t url{};
      get_url2(&url, text.data());
      resource_ = new_resource_entry(kResourceVector, &url);
      free_url(&url);
      frame_ = open_frame(100, 100);
      // The callback is set under the frame's lock, before any card exists, so no answer can be
      // missed.
      wf_lock(frame_);
      frame_->callback = &record;
      wf_unlock(frame_);
    }));
  }
  void TearDown() override {
    // The order matters: the frame is closed first, settle() lets what is still queued finish, and
    // only then does the store go, since requests refer to its objects.
    ASSERT_TRUE(in_task([&] { wf_close(frame_); }));
    settle();
    ASSERT_TRUE(in_task([&] { drop_vector_store(resource_); }));
  }
  // Finds the object or makes a mark for the code. Asking twice gives the same object with its
  // flags kept, so a test that reuses a code may have to clear the info state itself.
  vector_object* object(std::uint32_t code) {
    vector_store* store = vector_store_of(resource_);
    vector_object* o = search_obj(store, code);
    return o != nullptr ? o : new_object(store, kObjectMark, code);
  }
  // Cards for the codes (in that order) and the click asked.
  int click(const std::vector<std::uint32_t>& codes) {
    // The result is that of invoke_indicate: 0 when every card was ready, -1 when cards still wait
    // for a reply. Either way the waits below give the batches and the event time to arrive before
    // the caller checks them.
    int r = 0;
    EXPECT_TRUE(in_task([&] {
      for (std::uint32_t c : codes) indicate_info_card(frame_, resource_, object(c));
      r = invoke_indicate(frame_, nullptr, nullptr);
    }));
    settle();
    run_for_seconds(2);
    return r;
  }
  resource_entry* resource_ = nullptr;
  daviri_flame* frame_ = nullptr;
};

TEST_F(ClickInfo, ReadyCardsAnswerAtOnceWithoutARequest) {
  ASSERT_TRUE(in_task([&] {
    for (std::uint32_t c : {1u, 2u}) {
      vector_object* o = object(c);
      // The info state is a field of several bits, so the old state is masked out before the new
      // one is set.
      o->flags = (o->flags & ~kInfoStateMask) | kInfoReady | kSchemeHtml;
      mark_object_values(vector_store_of(resource_));
      o->information = read_one("([information scheme=\"html\"] \"x\")");
      // The card shows this formatted value and not the information form: the answer prints "ready
      // 1", not "x".
      o->formatted = n_get_string(("ready " + std::to_string(c)).c_str());
    }
  }));
  EXPECT_EQ(click({1, 2}), 0);
  EXPECT_TRUE(g_batches.empty());
  ASSERT_EQ(g_answers.size(), 1u);
  EXPECT_EQ(g_answers[0].flags, kClickInfoList);
  // The answer's list is the info list reversed: the cards in click order.
  EXPECT_EQ(g_answers[0].cards, (std::vector<std::string>{"^\"ready 1\"", "^\"ready 2\""}));
}

TEST_F(ClickInfo, TwentyFiveWaitingCardsGoAsBatchesOfTwentyAndFive) {
  std::vector<std::uint32_t> codes;
  for (std::uint32_t c = 1; c <= 25; ++c) codes.push_back(c);
  // Cards are still waiting when the click returns, so the answer comes later, and once: a single
  // event after both batches have been filed, not one per batch.
  EXPECT_EQ(click(codes), -1);
  ASSERT_EQ(g_batches.size(), 2u);
  EXPECT_EQ(g_batches[0].size(), 20u);
  EXPECT_EQ(g_batches[1].size(), 5u);
  // Queued from the head of the info list (the last card first); each
  // batch names the last request it took first.
  std::vector<std::uint32_t> first(g_batches[0].rbegin(), g_batches[0].rend());
  std::vector<std::uint32_t> expected;
  // Requests are queued 25, 24, ... 1. The first batch takes 25 down to 6 and names them 6 to 25,
  // which reversed reads 25 to 6; the second takes 5 down to 1 and names them 1 to 5.
  for (std::uint32_t c = 25; c >= 6; --c) expected.push_back(c);
  EXPECT_EQ(first, expected);
  EXPECT_EQ(g_batches[1], (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(g_answers.size(), 1u);
  EXPECT_EQ(g_answers[0].flags, kClickInfoList);
  ASSERT_EQ(g_answers[0].cards.size(), 25u);
  EXPECT_EQ(g_answers[0].cards[0], "([information scheme=\"html\" name=\"o1\"] \"card 1\")");
  // The frame's count of outstanding requests must return to zero once all 25 replies are filed.
  EXPECT_EQ(frame_->info_requests, 0);
}

// One card, object 7, answered with the reply text: what the card holds.
TEST_F(ClickInfo, RepliesCompleteTheCardAsTheyCan) {
  struct Case {
    const char* what;
    const char* reply;
    const char* card;
    std::uint32_t flags;  // of the answer
  } cases[] = {
      {"busy", "(([i sts=\"busy\" code=\"7\"]))", "^\"busy\"", kClickInfoList},
      {"no status", "(([i code=\"7\"]))", "^\"unknown-error 7\\n\"", kClickInfoList},
      {"no information", "(([i sts=\"ok\" code=\"7\"]))", "^\"format-error(no-info) 7\"", kClickInfoList},
      {"no scheme", "(([i sts=\"ok\" code=\"7\"] ([information name=\"n\"])))", "^\"format-error(scheme) 7\"",
       kClickInfoList},
      // The card's scheme becomes error: the answer is the list.
      {"uri with an integer", "(([i sts=\"ok\" code=\"0x7\"] ([information scheme=\"uri\"] 5)))",
       "^\"format-error URI\"", kClickInfoList},
      {"more elements than codes", "(([i sts=\"busy\" code=\"7\"]) ([i sts=\"ok\" code=\"8\"] ([information scheme=\"html\"] 1)))",
       "^\"busy\"", kClickInfoList},
  };
  // The cases share object 7. Note that a code written "0x7" is read as 7, and that a missing
  // status puts the code and a line end into the card's text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_answers.clear();
    g_answer = [&](const std::vector<std::uint32_t>&) { return read_one(c.reply); };
    ASSERT_TRUE(in_task([&] {
      // Without this, object 7 could keep the state of the case before and the click might send no
      // request. Object 8 is reset too, so that the check at the end shows whether this reply
      // touched it.
      object(7)->flags &= ~(kInfoStateMask | kSchemeMask);
      object(8)->flags &= ~(kInfoStateMask | kSchemeMask);
    }));
    click({7});
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].flags, c.flags);
    ASSERT_EQ(g_answers[0].cards.size(), 1u);
    EXPECT_EQ(g_answers[0].cards[0], c.card);
    // The element past the codes asked was not read.
    EXPECT_EQ(object(8)->flags & kInfoStateMask, kInfoNothing);
  }
}

TEST_F(ClickInfo, AReplyForAnObjectThatIsGoneSaysNoObject) {
  g_answer = [&](const std::vector<std::uint32_t>& codes) {
    // The object went away while its request was out.
    free_object(vector_store_of(resource_), search_obj(vector_store_of(resource_), 7));
    // The reply itself is a good one for code 7. The object is gone by the time it is filed, so
    // the card gets a text naming the code instead of the information.
    return all_ok(codes);
  };
  click({7});
  ASSERT_EQ(g_answers.size(), 1u);
  ASSERT_EQ(g_answers[0].cards.size(), 1u);
  EXPECT_EQ(g_answers[0].cards[0], "^\"no-object 7\"");
}

TEST_F(ClickInfo, AUriCardAnswersWithItsUrlAndAReferenceFormWithoutTheList) {
  // There are two ways to a reference: scheme "uri" with the URL as the body, and, further down,
  // another scheme with a url attribute. Both give exactly kClickReference, without the list bit.
  // The second uses code 4, an object not asked before, so nothing has to be reset.
  g_answer = [](const std::vector<std::uint32_t>&) {
    return read_one("(([i sts=\"ok\" code=\"3\"] ([information scheme=\"uri\"] \"http://example.invalid/a\")))");
  };
  click({3});
  ASSERT_EQ(g_answers.size(), 1u);
  EXPECT_EQ(g_answers[0].flags, kClickReference);
  EXPECT_EQ(g_answers[0].reference, "http://example.invalid/a");
  EXPECT_TRUE(g_answers[0].cards.empty());
  g_answers.clear();
  g_answer = [](const std::vector<std::uint32_t>&) {
    return read_one("(([i sts=\"ok\" code=\"4\"] ([information scheme=\"html\" url=\"http://example.invalid/b\"] \"t\")))");
  };
  click({4});
  ASSERT_EQ(g_answers.size(), 1u);
  EXPECT_EQ(g_answers[0].flags, kClickReference);
  EXPECT_EQ(g_answers[0].reference, "http://example.invalid/b");
}

TEST_F(ClickInfo, ErrorEmptyOrWrongRepliesFailTheClickAndTheNextClickAsksAgain) {
  struct Case {
    const char* what;
    // A function and not a value, so the reply is made when the sender is called and not when the
    // table is built.
    std::function<qn_sexp*()> reply;
  } cases[] = {
      {"error", [] { return error_at(nullptr, kErrInvalidParameter, "GetInfo", List(n_get_string("down"), kListEnd)); }},
      {"empty", []() -> qn_sexp* { return nullptr; }},
      {"wrong type", [] { return get_integer(5, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_batches.clear();
    g_answers.clear();
    g_answer = [&](const std::vector<std::uint32_t>&) { return c.reply(); };
    click({5});
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].flags, kClickError);
    // A failed reply leaves nothing behind: the object is back to nothing known and the frame's
    // info list is empty. That is why the second click sends a request again, making two batches
    // without any reset by the test.
    EXPECT_EQ(object(5)->flags & kInfoStateMask, kInfoNothing);
    EXPECT_EQ(infolist_count(frame_), 0);
    click({5});
    EXPECT_EQ(g_batches.size(), 2u);
  }
}

TEST_F(ClickInfo, AStaleRequestIsNotSentAndItsObjectForgetsTheRequest) {
  ASSERT_TRUE(in_task([&] {
    vector_object* o = object(9);
    request_onmap_info(frame_, resource_, o, 1);
    EXPECT_EQ(o->flags & kInfoStateMask, kInfoWaiting);
    // The draws are noted in the same task as the request, so it is already too old when its turn
    // to be sent comes. With spiral_count + 3 draws it is dropped; with spiral_count + 1, below,
    // it is sent.
    for (int i = 0; i < spiral_count + 3; ++i) note_info_draw(resource_);
  }));
  settle();
  run_for_seconds(2);
  EXPECT_TRUE(g_batches.empty());
  // Had the object stayed in the waiting state, nothing would be left to complete it. Back at
  // nothing known, it can be requested again, as the second half does.
  EXPECT_EQ(object(9)->flags & kInfoStateMask, kInfoNothing);
  EXPECT_EQ(frame_->info_requests, 0);
  // Fewer than spiral_count + 2 draws later it is still sent.
  ASSERT_TRUE(in_task([&] {
    request_onmap_info(frame_, resource_, object(9), 1);
    for (int i = 0; i < spiral_count + 1; ++i) note_info_draw(resource_);
  }));
  settle();
  run_for_seconds(2);
  ASSERT_EQ(g_batches.size(), 1u);
  EXPECT_EQ(object(9)->flags & kInfoStateMask, kInfoReady);
}

TEST_F(ClickInfo, DeleteIrqWithdrawsTheRequestOfTheCode) {
  ASSERT_TRUE(in_task([&] {
    // No worker gets to run: the frame's requests are withdrawn first.
    vector_object* o = object(11);
    request_onmap_info(frame_, resource_, o, 1);
    request_onmap_info(frame_, resource_, object(12), 1);
    EXPECT_EQ(queued_info_requests(resource_), 2);
    delete_irq(resource_->rid, 11);
    EXPECT_EQ(queued_info_requests(resource_), 1);
    EXPECT_EQ(o->flags & kInfoStateMask, kInfoNothing);
    // The queue and the frame's own count fall together; the request for object 12 remains in both
    // and is sent after the task.
    EXPECT_EQ(frame_->info_requests, 1);
    delete_irq(resource_->rid, 11);  // nothing left of that code
    EXPECT_EQ(queued_info_requests(resource_), 1);
  }));
  settle();
  run_for_seconds(2);
  ASSERT_EQ(g_batches.size(), 1u);
  EXPECT_EQ(g_batches[0], (std::vector<std::uint32_t>{12}));
}

TEST_F(ClickInfo, CopiesKeepOrDoubleBackTheOrderAndShareValues) {
  ASSERT_TRUE(in_task([&] {
    qn_sexp* v = n_get_string("shared");
    // The nodes are built from the tail, as each needs the address of the next, giving a, b, c
    // with codes 1, 2, 3. They live on the stack, so only the copy may go to free_infolist.
    infolist_entry c{nullptr, resource_, nullptr, 3, kInfoReady, v, nullptr, nullptr};
    infolist_entry b{&c, resource_, nullptr, 2, kInfoReady, v, nullptr, nullptr};
    infolist_entry a{&b, resource_, nullptr, 1, kInfoReady, v, nullptr, nullptr};
    infolist_entry* copy = copy_infolist_r(&a);
    std::vector<std::uint32_t> codes;
    for (infolist_entry* e = copy; e != nullptr; e = e->next) {
      codes.push_back(e->code);
      // The copy has new nodes but the same value pointers; the values are not duplicated.
      EXPECT_EQ(e->value, v);
    }
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{1, 2, 3}));
    free_infolist(copy);
    free_infolist(nullptr);
  }));
}

// Bad replies from a server: a status text of a megabyte is cut to the
// bound; an element not headed "i" is skipped; an element whose code does
// not read names no card, and the card the reply left out says so
// instead of waiting for ever.
TEST_F(ClickInfo, HugeOrMalformedElementsAreBoundedOrSkipped) {
  const std::string huge(1 << 20, 'x');
  g_answer = [&](const std::vector<std::uint32_t>&) {
    // One code was asked and the reply has two elements, yet the second is read: the skipped junk
    // element does not use up the place of a code.
    return read_one("((junk 1) ([i sts=\"" + huge + "\" code=\"7\"]))");
  };
  click({7});
  ASSERT_EQ(g_answers.size(), 1u);
  ASSERT_EQ(g_answers[0].cards.size(), 1u);
  EXPECT_EQ(g_answers[0].cards[0], "^\"" + std::string(kInfoTextLimit, 'x') + "\"");
  g_answers.clear();
  g_answer = [&](const std::vector<std::uint32_t>&) { return read_one("(([i sts=\"ok\" code=\"seven\"]))"); };
  // Clears what the first reply left on object 7, so that the next click sends a request and meets
  // the unreadable code.
  ASSERT_TRUE(in_task([&] { object(7)->flags &= ~(kInfoStateMask | kSchemeMask); }));
  click({7});
  ASSERT_EQ(g_answers.size(), 1u);
  ASSERT_EQ(g_answers[0].cards.size(), 1u);
  EXPECT_EQ(g_answers[0].cards[0], "^\"no-answer 7\"");
  // The card is finished with a text, but the object itself goes back to nothing known and is not
  // left waiting.
  EXPECT_EQ(object(7)->flags & kInfoStateMask, kInfoNothing);
}

}  // namespace
