// The indicate list: entries found by URL text, appended once each, copied
// in reverse order with their own texts.
#include "viewer/frame/indicate_list.h"

#include "tests/viewer/frame/frame_test_support.h"

#include "runtime/lstring.h"

#include <gtest/gtest.h>

#include <vector>

using namespace frame_test;

namespace {

std::vector<resource_entry*> resources(const indicate_entry* list) {
  std::vector<resource_entry*> out;
  for (; list != nullptr; list = list->next) out.push_back(list->resource);
  return out;
}

TEST(IndicateList, EntriesAreFoundByUrlAppendedOnceAndCopiedInReverse) {
  start();
  Coordinate a("http://h/a.crd", 0x01000000), b("http://h/b.crd", 0x01000000), a2("http://h/a.crd", 0x01000000);
  indicate_entry* list = nullptr;
  EXPECT_EQ(_search_indicate(list, &a.get()->entry_url), nullptr);
  indicate_entry* ea = _insert_indicate(&list, &a.get()->entry_url);
  ASSERT_NE(ea, nullptr);
  // A new entry is cleared: not active, nothing found, no resource.
  EXPECT_EQ(ea->flags, 0u);
  EXPECT_EQ(ea->found, 0);
  EXPECT_EQ(ea->resource, nullptr);
  EXPECT_EQ(ea->unit, nullptr);
  ea->resource = a.get();
  indicate_entry* eb = _insert_indicate(&list, &b.get()->entry_url);
  eb->resource = b.get();
  // Appended at the end, and the same URL (another record) finds its entry.
  EXPECT_EQ(resources(list), (std::vector<resource_entry*>{a.get(), b.get()}));
  EXPECT_EQ(_insert_indicate(&list, &a2.get()->entry_url), ea);
  EXPECT_EQ(_search_indicate(list, &b.get()->entry_url), eb);
  EXPECT_EQ(resources(list).size(), 2u);
  ea->unit = ll_copy_str(a.get()->unit.unit);
  indicate_entry* copy = _copy_indicate(list);
  EXPECT_EQ(resources(copy), (std::vector<resource_entry*>{b.get(), a.get()}));
  // The copy owns its texts: freeing the original leaves them readable.
  const indicate_entry* ca = copy->next;
  ASSERT_NE(ca->unit, nullptr);
  EXPECT_NE(ca->unit, ea->unit);
  free_indicate(list);
  EXPECT_EQ(l_strcmp(ca->unit, a.get()->unit.unit), 0);
  EXPECT_EQ(_search_indicate(copy, &a.get()->entry_url), ca);
  free_indicate(copy);
}

}  // namespace
