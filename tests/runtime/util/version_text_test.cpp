/*
 * Turns a version_text, a set of borrowed pointers and a date, into a heap record with
 * make_version_record() and checks that the texts were copied and that null texts stay null. The
 * record is not linked into the version list, so each test hands it to free_version() itself.
 */
#include "runtime/util/version_text.h"

#include <gtest/gtest.h>

#include <string>

namespace keldar_test {
namespace {

TEST(VersionText, RecordHoldsItsOwnCopiesAndIsOnNoList) {
  std::string name = "QZ.code";
  std::string module = "QZ.lib";
  const version_text text{name.c_str(), module.c_str(), "notice", "ver.B.b05", {2005, 12, 23}, "library "};
  version_record* record = make_version_record(text);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->next, nullptr);
  EXPECT_NE(record->name, text.name) << "a copy, not the caller's text";
  // A record that had kept the caller's pointers would not show the old texts after these two
  // assignments.
  name.assign("changed");
  module.assign("changed");
  EXPECT_STREQ(record->name, "QZ.code");
  EXPECT_STREQ(record->module, "QZ.lib");
  EXPECT_STREQ(record->notice, "notice");
  EXPECT_STREQ(record->version, "ver.B.b05");
  EXPECT_STREQ(record->description, "library ") << "the trailing blank is kept";
  EXPECT_EQ(record->date.year, 2005);
  EXPECT_EQ(record->date.month, 12);
  EXPECT_EQ(record->date.day, 23);
  free_version(record);
}

TEST(VersionText, MissingTextStaysNull) {
  const version_text text{"X.code", nullptr, nullptr, "ver.1", {2001, 1, 2}, nullptr};
  version_record* record = make_version_record(text);
  EXPECT_STREQ(record->name, "X.code");
  // A missing text is null and not an empty string, so readers of a record have to test for it.
  EXPECT_EQ(record->module, nullptr);
  EXPECT_EQ(record->notice, nullptr);
  EXPECT_EQ(record->description, nullptr);
  free_version(record);
}

}  // namespace
}  // namespace keldar_test
