// Frame status records to and from their list form.
#include "viewer/resource/status/daviri_status.h"

#include "host/stream.h"
#include "lang/printer/print.h"
#include "runtime/charcode/code_manager.h"
#include "tests/lang/values/lang_runtime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using lang_test::LStr;

qn_sexp* sym(const char* name) { return n_get_symbol(name); }
qn_sexp* integer(std::int64_t value) { return get_integer(value, nullptr); }
// The unit's text lives until the function returns, which covers the call. Without a unit a null
// pointer is passed, not an empty string.
qn_sexp* floating(double value, const char* unit = nullptr) {
  LStr text(unit != nullptr ? unit : "");
  return get_floating(value, unit != nullptr ? text.get() : nullptr);
}
qn_sexp* text(const char* value) { return n_get_string(value); }

// The printed form of a value, through a string stream.
std::string printed(qn_sexp* value) {
  stream* s = s_open_string_write(&utf8_cm);
  print_sexp(s, value, 0);
  const char* bytes = s_get_string(s);
  // The bytes are fetched from the stream, so they are copied before it is closed. A null result
  // becomes an empty string.
  std::string result = bytes != nullptr ? bytes : "";
  s_close(s);
  return result;
}

TEST(StatusList, OnlyTheFlaggedElementsInTableOrder) {
  lang_test::start_language();
  ASSERT_TRUE(lang_test::in_task([] {
    daviri_status status;
    wf_init_status(&status);
    // The flags alone decide what is written; giving a field a value does not bring it into the
    // list.
    status.flags = kStatusWidth | kStatusHeight;
    status.width = 640;
    status.height = 480;
    status.angle = 1.5f;  // not flagged: not written
    qn_sexp* list = qvstatus2list(&status);
    // The head symbol plus two elements: (status (width 640) (height 480)).
    ASSERT_EQ(list_length(list), 3);
    EXPECT_EQ(lang_test::text_of(as_symbol(car(list))->name), "status");
    // cdr drops the symbol, car takes (width 640), and the cdr and car around them reach 640.
    EXPECT_EQ(as_integer(car(cdr(car(cdr(list)))))->value, 640);
    EXPECT_EQ(lang_test::text_of(as_symbol(car(car(cdr(cdr(list)))))->name), "height");
  }));
}

TEST(StatusList, RoundTripOfEveryElement) {
  lang_test::start_language();
  ASSERT_TRUE(lang_test::in_task([] {
    // One record: a URL, two integers, a list of exactly two floating values and a string. The
    // extra list around it makes it a list of one such record.
    qn_sexp* indicate = list(list(text("http://h/a.vec"), integer(1), integer(3),
                                  list(floating(1.5), floating(-2.25)), text("m")));
    qn_sexp* layers = list(list(integer(4), text("http://h/e"), text("http://h/t"), integer(0x80)),
                           list(integer(5), text("http://h/e2"), text("http://h/t2"), integer(0x40)));
    // Covers the known elements with a few special values: the height is 2^32 + 7 and so keeps
    // only 7, the unit "m" stands on the resolution alone, and colour is a name the reader does
    // not know.
    qn_sexp* input = list(sym("status"), list(sym("layer-nos"), integer(2)), list(sym("width"), integer(10)),
                          list(sym("height"), integer(0x100000007)), list(sym("indicate"), indicate),
                          list(sym("current"), integer(4)), list(sym("layers"), layers),
                          list(sym("resolution"), floating(0.5, "m")),
                          list(sym("center"), list(floating(100.0), floating(200.0))),
                          list(sym("rotate"), floating(0.25)), list(sym("map-type"), integer(2)),
                          list(sym("pp-radius"), floating(3.0)), list(sym("reference"), text("ref")),
                          list(sym("colour"), integer(3)));
    daviri_status status;
    // The unknown colour element is passed over without failing the read, and it is missing from
    // the list written back.
    ASSERT_EQ(list2qvstatus(input, &status), 0);
    EXPECT_EQ(status.height, 7);  // the low 32 bits
    // The single resolution element sets both flags.
    EXPECT_EQ(status.flags & (kStatusResolution | kStatusResolution2), kStatusResolution | kStatusResolution2);
    // The layers become a linked chain in the order of the input, so the second node carries 0x40.
    ASSERT_NE(status.layers, nullptr);
    ASSERT_NE(status.layers->next, nullptr);
    EXPECT_EQ(status.layers->next->flags, 0x40);
    // The record keeps one unit, taken from the resolution. That is why center and rotate, read
    // without a unit, are printed with "m", while pp-radius is printed without.
    EXPECT_EQ(lang_test::text_of(status.unit), "m");
    std::string back = printed(qvstatus2list(&status));
    // The printer writes floating values with six decimals and a blank.
    EXPECT_EQ(back,
              "(status (layer-nos 2) (width 10) (height 7) (indicate ((\"http://h/a.vec\" 1 3 (1.500000  -2.250000 ) \"m\"))) "
              "(current 4) (layers ((4 \"http://h/e\" \"http://h/t\" 128) (5 \"http://h/e2\" \"http://h/t2\" 64))) "
              "(resolution 0.500000m ) (center (100.000000m  200.000000m )) (rotate 0.250000m ) (map-type 2) "
              "(pp-radius 3.000000 ) (reference \"ref\"))");
    // Freeing also clears the flags, so the record no longer claims to hold any element.
    wf_free_status(&status);
    EXPECT_EQ(status.flags, 0u);
  }));
}

TEST(StatusList, InvalidListsAreRefused) {
  lang_test::start_language();
  ASSERT_TRUE(lang_test::in_task([] {
    // Each input breaks one rule: a string for a number, integers where floating values are
    // required (twice), an integer for a layer's second URL, one floating value instead of two, a
    // string as element name, a wrong head symbol, and no list at all.
    qn_sexp* cases[] = {
        list(sym("status"), list(sym("width"), text("10"))),
        list(sym("status"), list(sym("resolution"), integer(5))),
        list(sym("status"), list(sym("center"), list(integer(1), integer(2)))),
        list(sym("status"), list(sym("layers"), list(list(integer(1), text("e"), integer(2), integer(0))))),
        list(sym("status"), list(sym("indicate"), list(list(text("u"), integer(1), integer(2), list(floating(1.0)), text("m"))))),
        list(sym("status"), list(text("width"), integer(1))),
        list(sym("state"), list(sym("width"), integer(1))),
        text("status"),
    };
    for (qn_sexp* input : cases) {
      daviri_status status;
      EXPECT_EQ(list2qvstatus(input, &status), -1) << printed(input);
      // A refused read may have stored earlier elements, so the record is freed after a failure
      // too.
      wf_free_status(&status);
    }
    // The fields before the failing element stay for the caller to free.
    daviri_status status;
    EXPECT_EQ(list2qvstatus(list(sym("status"), list(sym("width"), integer(10)), list(sym("height"), text("x"))), &status), -1);
    EXPECT_EQ(status.width, 10);
    // An element's flag is set only once it has been read: width counts, the failing height does
    // not.
    EXPECT_EQ(status.flags, std::uint32_t{kStatusWidth});
    wf_free_status(&status);
  }));
}

}  // namespace
