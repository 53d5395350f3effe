// The version records of the resource library on the version list.
#include "viewer/resource/time/qz_version.h"

#include "runtime/util/version_list.h"
#include "tests/lang/eval/qn_eval_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QzVersion, BothRecordsAreRegisteredOnceWithTheirTexts) {
  // The records are allocated as the program's start-up makes them: with
  // the runtime up, whichever test of this binary runs first.
  eval_test::start();
  init_qz();
  init_qz();
  version_record* proto = get_version("QZ.proto");
  version_record* code = get_version("QZ.code");
  ASSERT_NE(proto, nullptr);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(proto, qz_proto_version());
  EXPECT_EQ(code, qz_code_version());
  EXPECT_STREQ(proto->module, "VELMORANTH");
  EXPECT_STREQ(proto->version, "ver.05.5.23");
  EXPECT_EQ(proto->date.year, 2005);
  EXPECT_EQ(proto->date.month, 5);
  EXPECT_EQ(proto->date.day, 23);
  EXPECT_STREQ(proto->description, "VELMORANTH protocol version");
  EXPECT_STREQ(code->module, "QZ.lib(QUELLARION)");
  EXPECT_STREQ(code->version, "ver.B.b05(DURVO)");
  EXPECT_EQ(code->date.month, 12);
  EXPECT_STREQ(code->description, "QUELLARION VELMORANTH protocol library ");
  EXPECT_NE(code->notice, nullptr);
  // The code record went on last, so it heads the list, and each is there once.
  EXPECT_EQ(version_list, code);
  EXPECT_EQ(code->next, proto);
  int count = 0;
  for (version_record* r = version_list; r != nullptr; r = r->next)
    if (std::string(r->name) == "QZ.proto" || std::string(r->name) == "QZ.code") ++count;
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(qz_client_ident(), "QZ.lib(QUELLARION)/ver.B.b05(DURVO)");
}

}  // namespace
