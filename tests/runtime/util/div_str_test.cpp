/*
 * Builds division nodes, cuts them with divide_string and compares the resulting tree, which
 * shape() writes as bracketed text, with an expected string. Texts and separators go through
 * l_text() into zero-terminated l_char arrays; owned_node() puts such an array on the d_alloc heap
 * so that its node can own it. A division works on the node in place and a second one goes down
 * into the pieces of the first. Single nodes are released with free_div_str and an array with
 * free_div_str_list.
 */
#include "runtime/util/div_str.h"

#include "runtime/memory/d_alloc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldar_test {
namespace {

std::vector<l_char> l_text(const std::string& text) {
  std::vector<l_char> codes(text.begin(), text.end());
  // divide_string and narrow() get a bare pointer without a length, so this zero is what ends the
  // text.
  codes.push_back(0);
  return codes;
}

std::string narrow(const l_char* codes) {
  std::string text;
  for (; *codes != 0; ++codes) text.push_back(static_cast<char>(*codes));
  return text;
}

// The division as text: a string node as itself, a list node as its
// nodes in brackets.
std::string shape(const div_str* array) {
  std::string text = "[";
  // An array of nodes stores no length: `more` is set on each node but the last. An array
  // therefore holds at least one node, and the end test comes after the node is used.
  for (const div_str* node = array;; ++node) {
    text += node->list ? shape(node->children) : "'" + narrow(node->string) + "'";
    if (!node->more) break;
    text += " ";
  }
  return text + "]";
}

// One string node over a copy of `text` that it owns.
div_str owned_node(const std::string& text) {
  auto codes = l_text(text);
  auto* copy = static_cast<l_char*>(d_alloc(static_cast<std::int32_t>(codes.size() * sizeof(l_char))));
  std::copy(codes.begin(), codes.end(), copy);
  // Value-initialising leaves `more` and `list` at zero, which makes this an array of one string
  // node.
  div_str node{};
  node.owner = 1;
  node.string = copy;
  return node;
}

TEST(DivideString, SplitsAtEverySeparator) {
  // n separators give n+1 pieces, empty ones included. In "aaaa" the separator "aa" matches at 0
  // and at 2 without overlap, which leaves three empty pieces; the lone '<' in "two<three" is no
  // match.
  struct Case {
    std::string text, separator, expected;
  } cases[] = {
      {"a;b;;c", ";", "[['a' 'b' '' 'c']]"},
      {"", ";", "[['']]"},
      {"abc", ";", "[['abc']]"},
      {"a;", ";", "[['a' '']]"},
      {";", ";", "[['' '']]"},
      {"one<>two<three<>", "<>", "[['one' 'two<three' '']]"},
      {"aaaa", "aa", "[['' '' '']]"},
  };
  for (const auto& c : cases) {
    div_str node = owned_node(c.text);
    auto separator = l_text(c.separator);
    divide_string(&node, separator.data());
    EXPECT_EQ(shape(&node), c.expected) << c.text;
    EXPECT_TRUE(node.list && node.owner) << c.text;
    free_div_str(&node);
  }
}

TEST(DivideString, DividingAgainSplitsEveryPiece) {
  div_str node = owned_node("a,1;b;;c,2,3");
  auto semicolon = l_text(";");
  auto comma = l_text(",");
  divide_string(&node, semicolon.data());
  // The node is a list by now, so this call has to reach the string nodes below it. Pieces without
  // a comma still become lists of one, as ['b'] and [''] show.
  divide_string(&node, comma.data());
  EXPECT_EQ(shape(&node), "[[['a' '1'] ['b'] [''] ['c' '2' '3']]]");
  free_div_str(&node);
}

TEST(DivideString, WorksOnEveryNodeOfAnArrayAndLeavesBorrowedTextsAlone) {
  auto first = l_text("x-y");
  auto second = l_text("z");
  div_str array[2] = {};
  array[0].more = 1;
  array[0].string = first.data();  // not owned
  array[1].string = second.data();
  auto dash = l_text("-");
  divide_string(array, dash.data());
  EXPECT_EQ(shape(array), "[['x' 'y'] ['z']]");
  // The pieces are copies: writing a zero over the dash would have left "x" here.
  EXPECT_EQ(narrow(first.data()), "x-y");
  // The two nodes live on the stack, so this call may release what they hold but not the array,
  // which the next line still reads.
  free_div_str_list(array);
  EXPECT_FALSE(array[0].owner || array[1].owner);
}

// Cutting the middle piece "q" at "q" leaves two empty pieces, so the memory count covers nested
// lists and zero-length texts.
void divide_twice_and_free() {
  div_str node = owned_node("p;q;r");
  auto semicolon = l_text(";");
  auto q = l_text("q");
  divide_string(&node, semicolon.data());
  divide_string(&node, q.data());
  free_div_str(&node);
}

TEST(DivideString, FreeingGivesBackEveryPiece) {
  divide_twice_and_free();  // makes the allocation sites
  std::int64_t before = get_d_used_memory();
  divide_twice_and_free();
  EXPECT_EQ(get_d_used_memory(), before);
}

TEST(DivideString, EmptySeparatorChangesNothing) {
  div_str node = owned_node("a;b");
  auto empty = l_text("");
  divide_string(&node, empty.data());
  // The node is still a plain string. A separator that is merely not found would have made it a
  // list of one, [['a;b']].
  EXPECT_EQ(shape(&node), "['a;b']");
  free_div_str(&node);
}

}  // namespace
}  // namespace keldar_test
