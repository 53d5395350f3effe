/*
 * Puts three hand-built records on the global version list, looks them up by name and takes them
 * off again. set_version() adds at the head, so a later record hides an earlier one of the same
 * name until it is freed. Records and their texts come from named allocation sites, which lets the
 * end of the test prove that free_version() returned all of them.
 */
#include "runtime/util/version_list.h"

#include "runtime/memory/d_alloc.h"
#include "tests/runtime/memory/site_lookup.h"

#include <gtest/gtest.h>

#include <cstring>

namespace keldar_test {
namespace {

char* text(const char* value) {
  auto* copy = static_cast<char*>(xx_d_alloc(static_cast<std::int32_t>(std::strlen(value) + 1), "version_text", 1));
  std::strcpy(copy, value);
  return copy;
}

version_record* record(const char* name, const char* version) {
  auto* r = static_cast<version_record*>(xx_d_calloc(1, sizeof(version_record), "version_record", 1));
  r->name = text(name);
  r->module = text("family");
  r->notice = text("notice");
  r->version = text(version);
  r->date = {2005, 12, 23};
  r->description = text("description ");
  return r;
}

TEST(VersionList, NewestFirstAndFoundByExactName) {
  // The list is global and may already hold records, so the test compares with the head it found
  // and does not expect null.
  version_record* old_head = version_list;
  version_record* a = record("SR.code", "ver.1");
  version_record* b = record("QN.lang", "ver.2");
  version_record* shadow = record("SR.code", "ver.3");
  set_version(a);
  set_version(b);
  set_version(shadow);

  EXPECT_EQ(get_version(nullptr), shadow);
  EXPECT_EQ(get_version("SR.code"), shadow) << "the first match from the head";
  EXPECT_EQ(get_version("QN.lang"), b);
  EXPECT_EQ(get_version("SR.cod"), nullptr);
  EXPECT_EQ(get_version("sr.code"), nullptr);

  // The list runs shadow, b, a at this point; with shadow gone the same name finds the older
  // record again.
  free_version(shadow);
  EXPECT_EQ(get_version("SR.code"), a) << "a freed record is off the list";
  free_version(b);
  free_version(a);
  EXPECT_EQ(version_list, old_head);
  // Each record carries five texts from this one site, so a single text left behind shows as a
  // count above zero.
  EXPECT_EQ(live_bytes_at("version_text", 1), 0);
  EXPECT_EQ(live_bytes_at("version_record", 1), 0);
}

}  // namespace
}  // namespace keldar_test
