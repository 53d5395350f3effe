// The value marshaler and its rule text: code words, the radio pair of two
// check boxes, own-change, initial and forced-report rules, destruction
// with the targets, the depth bound and refused texts.
#include "blocks_support.h"

#include "toolkit/blocks/marshaler.h"
#include "toolkit/controls/button.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

#include <utility>
#include <vector>

namespace {

using namespace blocks_test;

// Letters set high bits and the number fills the low ones. After # the number is hexadecimal;
// without it the C prefixes decide, so "010" is 8 and "0x10" is 16. A word with no number takes
// VM_NONE as its number, but a # with no digits is refused. "#4000001" gives 1: bit 26 of the
// number is dropped, so a number cannot set the bit that belongs to the letter I.
TEST(BlocksMarshalRules, CodeWordsReadTheirLettersAndNumbers) {
  struct Case {
    const char* word;
    bool ok;
    std::uint32_t bits;
  } cases[] = {{"V#1f", true, 0x40000000u | 31},  {"Cv0", true, 0x08000000u | 0xc0000000u},
               {"X", true, VM_NONE},               {"", true, VM_NONE},
               {"12", true, 12},                   {"0x10", true, 16},
               {"010", true, 8},                   {"E", true, 0x10000000u | VM_NONE},
               {"e3", true, 0x30000000u | 3},      {"I1", true, 0x04000000u | 1},
               {"#4000001", true, 1},              {"Q1", false, 0},
               {"1z", false, 0},                   {"-1", false, 0},
               {"V#", false, 0}};
  for (const Case& c : cases) {
    std::uint32_t w = 0;
    EXPECT_EQ(vm_parse_code_word(c.word, &w), c.ok) << c.word;
    if (c.ok) EXPECT_EQ(w, c.bits) << c.word;
  }
}

TEST(BlocksMarshalRules, TextsSplitIntoRulesWithBlanksRemovedAndBadTextsAreRefused) {
  std::vector<std::vector<std::uint32_t>> rules;
  // Pieces between commas that lack the arrow or the slash are skipped, so four pieces give two
  // rules. A rule is stored as its conditions, then its values, then its object actions, although
  // the text writes the object actions before the slash and the values after it. Empty places
  // become VM_NONE.
  ASSERT_TRUE(vm_parse_rules(" C1 :\n X -> : 0 / 1 ,\tX:C1->0:/2, no arrow, 1->2", 2, 1, &rules));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0], (std::vector<std::uint32_t>{VM_OWN | 1, VM_NONE, 1, VM_NONE, 0}));
  EXPECT_EQ(rules[1], (std::vector<std::uint32_t>{VM_NONE, VM_OWN | 1, 2, 0, VM_NONE}));
  // Words beyond the slots have no place.
  ASSERT_TRUE(vm_parse_rules("1:2:3->4:5:6/7:8", 2, 1, &rules));
  // With two objects and one value, the third condition, the third object action and the second
  // value (3, 6 and 8) are dropped.
  EXPECT_EQ(rules[0], (std::vector<std::uint32_t>{1, 2, 7, 4, 5}));
  // A text that yields no rule is refused, and so is one with a single bad word. The entry of
  // blanks ends in a well-formed rule, so it is its length that gets it refused.
  const std::string bad[] = {"1->2", "", "Z1->0/1", "1->0/1q", std::string(1 << 20, ' ') + "1->0/1",
                             std::string(1 << 20, ',')};
  // Only the first 20 characters are printed, as two of the texts are a megabyte long or more.
  for (const std::string& text : bad) EXPECT_FALSE(vm_parse_rules(text, 2, 1, &rules)) << text.substr(0, 20);
}

struct PairLog {
  std::vector<std::pair<int, int>> pairs;
  // The event argument is two 32-bit integers, the index of the value slot and its new value. They
  // are copied out during the call, so the log does not depend on how long the argument lives.
  static void record(VObject*, void* data, void* arg) {
    auto* w = static_cast<std::int32_t*>(arg);
    static_cast<PairLog*>(data)->pairs.emplace_back(w[0], w[1]);
  }
};

VCheckBox* check_box(VObject* parent) {
  return static_cast<VCheckBox*>(toolkit_test::make(&VCheckBox::internal_new, VT_CHECK_BOX, parent));
}

// Targets are set before the actions because an initial rule has already acted on them by the time
// this returns. Each stored rule is cut at n and n + n_val into conditions, values and object
// actions, the order vm_parse_rules writes. A refused text gives null before anything is
// allocated. The marshaler is not deleted by the tests; it goes when its targets are destroyed.
VMarshaler* with_rules(const char* text, std::vector<VObject*> objects, int n_val) {
  std::vector<std::vector<std::uint32_t>> rules;
  int n = static_cast<int>(objects.size());
  if (!vm_parse_rules(text, n, n_val, &rules)) return nullptr;
  auto* m = new VMarshaler(n, n_val);
  for (int i = 0; i < n; ++i) m->set_target(i, objects[i]);
  for (std::size_t r = 0; r < rules.size(); ++r)
    m->set_action(static_cast<int>(r), rules[r].data(), rules[r].data() + n, rules[r].data() + n + n_val);
  return m;
}

int value_of(VObject* obj) {
  VObjectStatus st;
  obj->get_status(&st, VSF_VALUE);
  return st.value;
}

TEST(BlocksMarshaler, TwoCheckBoxesAsARadioPairQueueOnePairPerClick) {
  ASSERT_TRUE(run([] {
    VObject* root = column();
    VCheckBox* a = check_box(root);
    VCheckBox* b = check_box(root);
    // When a changes by itself to 1, b is set to 0 and the value to 1; when b does, a is set to 0
    // and the value to 2. The C keeps the reset of the other box from counting as a click.
    VMarshaler* m = with_rules("C1:->:0/1, :C1->0:/2", {a, b}, 1);
    ASSERT_NE(m, nullptr);
    PairLog log;
    m->set_event_handler(0, a, &PairLog::record, &log);
    a->control()->click();
    ASSERT_TRUE(wait_until([&] { return log.pairs.size() == 1; }));
    b->control()->click();
    ASSERT_TRUE(wait_until([&] { return log.pairs.size() == 2; }));
    EXPECT_EQ(value_of(a), 0);
    EXPECT_EQ(value_of(b), 1);
    a->control()->click();
    ASSERT_TRUE(wait_until([&] { return log.pairs.size() == 3; }));
    // Leaves time for a surplus pair to arrive, so that the exact comparison below would catch it.
    settle();
    EXPECT_EQ(log.pairs, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 1}}));
    EXPECT_EQ(value_of(b), 0);
    EXPECT_EQ(m->get_value(0), 1u);
    // There is one value slot; reading past it gives VM_NONE and setting a handler past it gives
    // -1.
    EXPECT_EQ(m->get_value(5), VM_NONE);
    EXPECT_EQ(m->set_event_handler(3, a, &PairLog::record, &log), -1);
    // Destroying both targets destroys the marshaler.
    std::int32_t id = m->get_id();
    a->destroy();
    EXPECT_EQ(VMarshaler::id2marshaler(id), m);
    b->destroy();
    EXPECT_EQ(VMarshaler::id2marshaler(id), nullptr);
  }));
}

TEST(BlocksMarshaler, AnOwnChangeRuleDoesNotFireOnASetByAnotherRuleOrByTheTarget) {
  ASSERT_TRUE(run([] {
    VObject* root = column();
    auto* a = static_cast<toolkit_test::NullObject*>(toolkit_test::make(
        [] { return static_cast<VObject*>(new toolkit_test::NullObject); }, VT_PUSH_BUTTON, root));
    auto* b = static_cast<toolkit_test::NullObject*>(toolkit_test::make(
        [] { return static_cast<VObject*>(new toolkit_test::NullObject); }, VT_PUSH_BUTTON, root));
    // Rule 1: a set to 1 (not by itself) sets b to 1. Rule 2: b changed by
    // itself to 1 sets value 0 to 7: must not fire when rule 1 set b.
    VMarshaler* m = with_rules("1:->:1/, :C1->/7", {a, b}, 1);
    ASSERT_NE(m, nullptr);
    // The arguments are the object's index, its new value and whether it changed by itself. Rule 1
    // has no C and fires on false; it sets b, but as a change made by a rule, so the C1 of rule 2
    // does not match.
    m->evaluate(0, 1, false);
    EXPECT_EQ(value_of(b), 1);
    EXPECT_EQ(m->get_value(0), VM_NONE);
    // The same value on b, now reported as b's own change, does match rule 2.
    m->evaluate(1, 1, true);
    EXPECT_EQ(m->get_value(0), 7u);
    a->destroy();
    b->destroy();
  }));
}

TEST(BlocksMarshaler, AnInitialRuleRunsOnceAndAForcedReportQueuesEvenForTheSameValue) {
  ASSERT_TRUE(run([] {
    VObject* root = column();
    auto make_null = [root] {
      return toolkit_test::make([] { return static_cast<VObject*>(new toolkit_test::NullObject); }, VT_PUSH_BUTTON,
                                root);
    };
    VObject* a = make_null();
    VObject* b = make_null();
    // The first rule sets a to 5, disables b through e and sets the value to 3. The second reports
    // 3 when a becomes 2, and its C asks for the report even if the value does not change.
    VMarshaler* m = with_rules("I->5:e/3, 2:->/C3", {a, b}, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(value_of(a), 5);
    EXPECT_EQ(m->get_value(0), 3u);
    VObjectStatus st;
    b->get_status(&st, VSF_ENABLED);
    EXPECT_EQ(st.enabled, 0u);
    PairLog log;
    // Attached after the initial rule has run, so the log starts empty and the one pair expected
    // later can only come from the second rule.
    m->set_event_handler(0, a, &PairLog::record, &log);
    m->evaluate(0, 0, false);  // the initial rule is not evaluated again
    EXPECT_EQ(value_of(a), 5);
    // The value is already 3 from the initial rule, so the pair (0, 3) is queued only because of
    // the C.
    m->evaluate(0, 2, false);
    ASSERT_TRUE(wait_until([&] { return log.pairs.size() == 1; }));
    EXPECT_EQ(log.pairs[0], std::make_pair(0, 3));
    a->destroy();
    b->destroy();
  }));
}

// The rules lead from a = 1 to b = 2, a = 3, b = 4 and back to a = 1. No step sets an object to
// the value it already has, so the chain never dies out by itself and only the depth bound ends
// it.
TEST(BlocksMarshaler, ACyclicRuleSetStopsAtDepthSixtyFour) {
  ASSERT_TRUE(run([] {
    VObject* root = column();
    auto make_null = [root] {
      return toolkit_test::make([] { return static_cast<VObject*>(new toolkit_test::NullObject); }, VT_PUSH_BUTTON,
                                root);
    };
    VObject* a = make_null();
    VObject* b = make_null();
    // Each value of one object sets the other to a new one, round and round.
    VMarshaler* m = with_rules("1:->:2/, :2->3:/, 3:->:4/, :4->1:/", {a, b}, 1);
    ASSERT_NE(m, nullptr);
    // The counter is static and shared by all marshalers, so the test compares it with its earlier
    // value and not with 0.
    int stops = VMarshaler::depth_stops;
    m->evaluate(0, 1, false);
    // It ends: each level unwinding may meet the bound once more, no more.
    EXPECT_GE(VMarshaler::depth_stops, stops + 1);
    EXPECT_LE(VMarshaler::depth_stops, stops + 4);
    a->destroy();
    b->destroy();
  }));
}

}  // namespace
