// The compact structures a large crawl keeps its addresses in: the table of 128-bit
// hashes with their flag words, and the run of bytes that moves to a temporary file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawler/address_table.h"
#include "crawler/crawl_queue.h"
#include "crawler/spill_bytes.h"

namespace sg::crawler {
namespace {

TEST(AddressTableTest, ManyAddressesEachFoundOnceWithItsOwnBits) {
  AddressTable t;
  constexpr int kCount = 100000;  // the lookup table grows some twenty times
  auto address = [](int i) {
    return "http://h.example:8080/sec" + std::to_string(i % 10) + "/page" + std::to_string(i) + ".html";
  };
  int taken_for_another = 0, lost = 0;
  for (int i = 0; i < kCount; ++i) taken_for_another += t.Or(address(i), i % 2 ? 1u : 2u) != 0;
  for (int i = 0; i < kCount; ++i) lost += t.Word(address(i)) != (i % 2 ? 1u : 2u);
  EXPECT_EQ(taken_for_another, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(t.Size(), static_cast<std::size_t>(kCount));
  // Near misses are other addresses.
  for (const std::string& other : {std::string("http://h.example:8080/sec1/page1.HTML"),
                                   std::string("http://h.example:8080/sec1/page1.html/"), std::string(),
                                   std::string("http://h.example:8080/sec1/page1.html\0", 38)})
    EXPECT_EQ(t.Word(other), 0u) << other;
  EXPECT_EQ(t.Or(address(7), 4u), 1u);  // the bits it had
  EXPECT_EQ(t.Set(address(7), 0xff00u, 0x1200u), 5u);
  EXPECT_EQ(t.Word(address(7)), 0x1205u);
  t.ClearBits(1u);
  EXPECT_EQ(t.Word(address(7)), 0x1204u);
  EXPECT_EQ(t.Word(address(9)), 0u);  // still there, its bit cleared
  EXPECT_EQ(t.Size(), static_cast<std::size_t>(kCount));
  t.Clear();
  EXPECT_EQ(t.Size(), 0u);
  EXPECT_EQ(t.Word(address(8)), 0u);
}

TEST(SpillBytesTest, EveryPieceReadsBackAcrossFileAndMemory) {
  struct Case {
    std::size_t limit;
    bool filed;  // some bytes went to the file
  };
  for (const Case& c : {Case{0, true}, Case{100, true}, Case{1 << 20, false}}) {
    SCOPED_TRACE(c.limit);
    SpillBytes b(c.limit);
    std::vector<std::string> pieces;
    std::vector<std::uint64_t> at;
    for (int i = 0; i < 2000; ++i) {
      pieces.push_back(std::string(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26)) + std::to_string(i));
      at.push_back(b.Append(pieces.back()));
    }
    EXPECT_EQ(b.InFile() > 0, c.filed);
    for (std::size_t i = 0; i < pieces.size(); ++i) ASSERT_EQ(b.Read(at[i], pieces[i].size()), pieces[i]) << i;
    // One read over the whole run, and one past its end.
    std::string all;
    for (const auto& p : pieces) all += p;
    EXPECT_EQ(b.Read(0, all.size() + 10), all);
    EXPECT_EQ(b.Read(b.Size(), 5), "");
    b.Clear();
    EXPECT_EQ(b.Size(), 0u);
    EXPECT_EQ(b.Append("again"), 0u);
    EXPECT_EQ(b.Read(0, 5), "again");
  }
}

// Two queues that share one table keep their memberships apart, and a clear of one
// leaves the other's as it was.
TEST(CrawlQueueSharing, QueuesOnOneTableKeepTheirOwnBits) {
  AddressTable t;
  CrawlQueue pages(0), resources(0);
  pages.ShareTable(&t, 1u);
  resources.ShareTable(&t, 2u);
  EXPECT_TRUE(pages.AppendIfNew(CrawlEntry{"http://h/a", false, false, 1}));
  EXPECT_TRUE(resources.AppendIfNew(CrawlEntry{"http://h/a", true, false, 1}));
  EXPECT_FALSE(pages.AppendIfNew(CrawlEntry{"http://h/a", false, false, 1}));
  EXPECT_TRUE(resources.AppendIfNew(CrawlEntry{"http://h/b.png", true, false, 1}));
  EXPECT_FALSE(pages.Contains("http://h/b.png"));
  pages.Clear();
  EXPECT_FALSE(pages.Contains("http://h/a"));
  EXPECT_TRUE(resources.Contains("http://h/a"));
  EXPECT_TRUE(pages.AppendIfNew(CrawlEntry{"http://h/a", false, false, 1}));
  ASSERT_EQ(resources.Snapshot(1).size(), 1u);
  EXPECT_EQ(resources.Snapshot(1)[0].url, "http://h/b.png");
  EXPECT_TRUE(resources.Snapshot(2).empty());
  EXPECT_FALSE(pages.AppendIfNew(CrawlEntry{std::string(CrawlQueue::kMaxEntryBytes + 1, 'x'), false, false, 1}));
}

}  // namespace
}  // namespace sg::crawler
