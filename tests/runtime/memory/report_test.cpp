// The site report, called directly as its tick would.
#include "runtime/memory/d_alloc.h"
#include "runtime/memory/d_alloc_report.h"
#include "runtime/system/report.h"
#include "runtime/system/sys_param.h"
#include "tests/runtime/memory/site_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace keldar_test {
namespace {

// Checks the text of the site report by allocating blocks under invented file names and line
// numbers, calling the tick function directly and comparing the debug lines it logs. The capture
// sink fills one shared list, which is cleared before a report and copied out after it, so lines
// of separate reports never mix. The fixture refuses to start while any site holds live bytes,
// since the report's totals and ranks would include them, and it frees the blocks a test held.
std::vector<std::string> g_lines;

void capture(int level, int layer, const char* text) {
  if (level == LOG_DEBUG && layer == LOG_LIB) g_lines.emplace_back(text);
}

std::vector<std::string> report() {
  g_lines.clear();
  set_log_sink(&capture);
  list_tick(0);
  set_log_sink(nullptr);
  return g_lines;
}

class SiteReport : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(live_bytes_of_all_sites(), 0) << "another test left blocks behind"; }
  void TearDown() override {
    for (void* block : blocks_) xx_d_f_ree(block, "report_test", 0);
  }
  void hold(std::int32_t size, const char* file, int line) { blocks_.push_back(xx_d_alloc(size, file, line)); }

  std::vector<void*> blocks_;
};

TEST_F(SiteReport, SaysNothingWhenNoSiteHoldsMemory) {
  void* block = xx_d_alloc(10, "report_empty.c", 1);
  xx_d_f_ree(block, "report_empty.c", 2);
  EXPECT_TRUE(report().empty());
}

TEST_F(SiteReport, ListsTheTwentyLargestOfTwentyFiveLargestFirst) {
  // Two blocks at some sites, so that a site's bytes are its blocks' sum.
  for (int line = 1; line <= 25; ++line) {
    hold(60 * line, "report_site.c", line);
    hold(40 * line, "report_site.c", line);
  }
  std::vector<std::string> expected = {"MAX MEMORY = report_site.c:25 / size= 2500 [TOTAL 32500]\n"};
  for (int rank = 0; rank < 20; ++rank) {
    int line = 25 - rank;
    expected.push_back("::MEM_" + std::to_string(rank) + " report_site.c:" + std::to_string(line) +
                       " / size=" + std::to_string(100 * line) + "\n");
  }
  expected.push_back("IMPREMENTED MEMORY SIZE = " + std::to_string(get_mem_size()) + "\n");
  expected.push_back("MEM_END\n");
  EXPECT_EQ(report(), expected);
}

TEST_F(SiteReport, EqualSitesAreRankedByRecordAddress) {
  // There is one site more than the report lists, so the record with the lowest address drops out.
  for (int line = 1; line <= 21; ++line) hold(7, "report_tie.c", line);
  std::vector<mem_site*> sites;
  for (int line = 1; line <= 21; ++line) sites.push_back(find_site("report_tie.c", line));
  std::sort(sites.begin(), sites.end(), std::greater<mem_site*>());

  std::vector<std::string> lines = report();
  ASSERT_EQ(lines.size(), 1u + 20u + 2u);
  EXPECT_EQ(lines[0].rfind("MAX MEMORY = report_tie.c:", 0), 0u);
  EXPECT_NE(lines[0].find("/ size= 7 [TOTAL 147]"), std::string::npos) << lines[0];
  for (int rank = 0; rank < 20; ++rank) {
    EXPECT_EQ(lines[1 + rank], "::MEM_" + std::to_string(rank) + " report_tie.c:" +
                                   std::to_string(sites[rank]->line) + " / size=7\n");
  }
}

}  // namespace
}  // namespace keldar_test
