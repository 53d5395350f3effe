// Resolving relative paths and URLs.
#include "runtime/memory/d_alloc.h"
#include "runtime/url/url.h"
#include "tests/runtime/url/url_test_util.h"

#include <gtest/gtest.h>

namespace keldar_test {
namespace {

struct compose_case {
  const char* base;
  const char* relative;
  const char* result;  // null for none
};

// Takes over the answer: it is turned into text first and freed after, so callers may nest the
// compose call directly. Null becomes "(none)", the same word the tests put in for a null result.
std::string answer_text(l_char* answer) {
  std::string text = answer == nullptr ? "(none)" : text_of(answer);
  if (answer != nullptr) d_f_ree(answer);
  return text;
}

// Each row drops what follows the last "/" of the base and then applies the leading steps. For
// "/a/b/c" and "../d" that leaves "/a/b/", one step up gives "/a/", and the answer is "/a/d".
// "../../../d" asks for a third step when only "/" is left, so there is no answer.
const compose_case kPathCases[] = {
    {"/a/b/c", "../d", "/a/d"},
    {"/a/", "../../x", nullptr},
    {"/a/b", "./c", nullptr},
    {"/a/b/c", "d", "/a/b/d"},
    {"/a/b/", "d/e", "/a/b/d/e"},
    {"/a/b/", "/x/y", "/x/y"},
    {"/a/b/c", "../../d", "/d"},
    {"/a/b/c", "../../../d", nullptr},
    {"/a/b/", "..", nullptr},
    {"/a/b/", ".hidden", nullptr},
    {"/a/b/", "..x", nullptr},
    {"/a/b/", "", "/a/b/"},
    {"a/b/", "../c", "a/c"},
    {"a/b/", "../../c", nullptr},
    {"base", "../anything", "../anything"},  // a base without "/" gives the relative path
    {"", "x", "x"},
    {"", "../x", nullptr},
    {"/a/b/", "x/../y", "/a/b/x/../y"},  // only leading steps are resolved
};

TEST(ComposePath, RelativePathsAgainstABase) {
  in_task([] {
    for (const compose_case& c : kPathCases) {
      // The ltext temporaries live until the whole expression ends, so both pointers stay valid
      // while the answer is composed and copied to text.
      EXPECT_EQ(answer_text(compose_path(ltext(c.base), ltext(c.relative))), c.result ? c.result : "(none)")
          << c.base << " + " << c.relative;
    }
    EXPECT_EQ(compose_path(nullptr, ltext("x")), nullptr);
    EXPECT_EQ(compose_path(ltext("/a/"), nullptr), nullptr);
  });
}

const compose_case kUrlCases[] = {
    {"qnp://h:9000/d/f", "g", "qnp://h:9000/d/g"},
    {"qnp://h:9000/d/f", "qnp://h/x", nullptr},  // port 0 from the table: incomplete
    {"qnp://h:9000/d/f", "http://w/x", "http://w/x"},
    {"qnp://h:9000/d/f", "//w/x", "qnp://h:9000//w/x"},
    {"qnp://h:9000/d/e/f", "../g?q", "qnp://h:9000/d/g?q"},
    {"qnp://h:9000/d/f", "../../g", nullptr},
    {"qnp://h:9000/d/f", "/abs/g#top", "qnp://h:9000/abs/g#top"},
    {"qnp://h:9000/@agent/d/f", "g", "qnp://h:9000/@agent/d/g"},
    {"qnp://h:9000/@agent/d/f", "/@other/x", "qnp://h:9000/@other/x"},
    {"qnp://h/d/f", "g", "qnp://h/d/g"},
    {"/d/f", "g", nullptr},  // a base without scheme, host or port
    {"qnp://:1/d/f", "g", nullptr},  // a malformed base
};

TEST(ComposeUrl, RelativeUrlsAgainstABase) {
  in_task([] {
    for (const compose_case& c : kUrlCases) {
      EXPECT_EQ(answer_text(compose_url(ltext(c.base), ltext(c.relative))), c.result ? c.result : "(none)")
          << c.base << " + " << c.relative;
    }
  });
}

}  // namespace
}  // namespace keldar_test
