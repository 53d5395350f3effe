// Formatting an object's information as the data's "information" tag
// hands it over (setup_info_cmd): by the form's scheme, the card and the
// on-map form the object keeps (the catalogue's card and on-map styles as
// the default scheme "null"), its name, and the errors of forms that
// cannot be filed.
#include "tests/viewer/frame/frame_test_support.h"

#include "host/stream.h"
#include "lang/builtin/support.h"
#include "lang/heap/gc.h"
#include "lang/reader/read.h"
#include "runtime/charcode/code_manager.h"
#include "viewer/frame/info/click_info.h"
#include "viewer/radar/style/style_cache.h"
#include "viewer/radar/style/style_format.h"
#include "viewer/resource/registry/registry.h"
#include "viewer/vector/vector_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace frame_test;

namespace {

qn_sexp* read_one(const std::string& text) {
  stream* input = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  qn_sexp* forms = n_init_parse(input, "test", "test");
  return get_type(forms) == SEXP_PAIR ? as_pair(forms)->car : nullptr;
}

qn_sexp* read_all(const std::string& text) {
  stream* input = s_open_string_read(text.data(), &utf8_cm, static_cast<std::int32_t>(text.size()), 1);
  return n_init_parse(input, "test", "test");
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The catalogue's two styles, by request path.
qn_sexp* catalogue_styles(const url_t* url) {
  l_char* p = get_url_filepath(url);
  std::string path;
  for (l_char* c = p; c != nullptr && *c != 0; ++c) path += static_cast<char>(*c);
  if (path == "/styles/card.qn" || path == "/styles/onmap.qn")
    return read_all(file_text(std::string(DEFAULT_CATALOGUE) + path));
  return error_at(nullptr, kErrInvalidParameter, "Get", List(n_get_string("no such file"), kListEnd));
}

std::string error_code(qn_sexp* v) {
  if (get_type(v) != SEXP_ERROR) return "no error";
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(as_error(v)->code));
  return text;
}

class InfoFormat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    start();
    set_style_fetcher(&catalogue_styles);
    ASSERT_TRUE(in_task([] {
      init_style();
      init_click_info();
      insert_scheme_locked(&default_scheme, LIT("null"), 1, 1, LIT("qnp://127.0.0.1:1/styles/card.qn"),
                           LIT("qnp://127.0.0.1:1/styles/onmap.qn"));
    }));
    settle();
  }
};

TEST_F(InfoFormat, EachSchemeGivesItsCardAndOnMapForm) {
  struct Case {
    const char* what;
    const char* form;
    std::uint32_t scheme;  // the object's scheme after formatting
    const char* card;      // printed
    const char* onmap;     // printed; "" for none
    const char* name;      // "" for none
  } cases[] = {
      {"null: the card and on-map styles",
       "([information scheme=\"null\" name=\"Asia/Tokyo\"] ([zone data=\"Asia/Tokyo\"]) ([countries data=\"JP\"]))",
       kSchemeNull,
       "(([FONT COLOR=\"#003399\"] \"Asia/Tokyo\") (BR) \"zone\" \": \" \"Asia/Tokyo\" (BR) \"countries\" \": \" \"JP\" (BR))",
       "(\"Tokyo\")", "Asia/Tokyo"},
      // A scheme no list names has no style: both forms are the form itself.
      {"another scheme without a style", "([information scheme=\"zone\" name=\"a\"] \"x\")", kSchemeOther,
       "([information scheme=\"zone\" name=\"a\"] \"x\")", "([information scheme=\"zone\" name=\"a\"] \"x\")", "a"},
      {"uri: a link to its URL", "([information scheme=\"uri\" name=\"Asia/Seoul\"] \"https://example.org/s\")",
       kSchemeUri, "([A HREF=\"https://example.org/s\"] \"https://example.org/s\")", "", "Asia/Seoul"},
      {"uri without a string", "([information scheme=\"uri\"] 5)", kSchemeError, "^\"format-error URI\"", "", ""},
      {"html: the form itself", "([information scheme=\"html\"] \"line\" (BR))", kSchemeHtml,
       "([information scheme=\"html\"] \"line\" (BR))", "", ""},
  };
  ASSERT_TRUE(in_task([&] {
    url_t url{};
    const char* text = "qnp://127.0.0.1:1/world/format.vct";
    std::vector<l_char> chars(text, text + std::strlen(text) + 1);
    get_url2(&url, chars.data());
    resource_entry* resource = new_resource_entry(kResourceVector, &url);
    free_url(&url);
    vector_store* store = vector_store_of(resource);
    GcScope scope("info format");
    std::uint32_t code = 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      vector_object* o = new_object(store, kObjectMark, code);
      EXPECT_EQ(setup_info_cmd(nullptr, 0, resource, code, read_one(c.form)), nullptr);
      EXPECT_EQ(o->flags & kInfoStateMask, kInfoReady);
      EXPECT_EQ(o->flags & kSchemeMask, c.scheme);
      EXPECT_EQ(style_printed(o->formatted), c.card);
      EXPECT_EQ(o->onmap != nullptr ? style_printed(o->onmap) : std::string(), c.onmap);
      EXPECT_EQ(o->information_name != nullptr ? std::string(o->information_name) : std::string(), c.name);
      ++code;
    }
    // The on-map style's resolution, 0.00001 dot/m, kept for the label.
    EXPECT_FLOAT_EQ(search_obj(store, 1)->label_resolution, 0.00001f);
    // Forms that cannot be filed: no scheme attribute, no object of the code.
    vector_object* kept = search_obj(store, 1);
    qn_sexp* before = kept->formatted;
    EXPECT_EQ(error_code(setup_info_cmd(nullptr, 0, resource, 1, read_one("([information name=\"n\"] 1)"))), "80040503");
    EXPECT_EQ(kept->formatted, before);
    EXPECT_EQ(error_code(setup_info_cmd(nullptr, 0, resource, 99,
                                        read_one("([information scheme=\"null\" name=\"n\"] 1)"))),
              "8004070c");
    drop_vector_store(resource);
  }));
  settle();
}

}  // namespace
