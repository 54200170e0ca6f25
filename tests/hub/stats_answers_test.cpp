/*
 * Drives the hub's counter and feedback answers straight against StatsDb, most tests on an
 * in-memory SQLite database. A query map carries the fields: "nr" reports a site or carries
 * feedback text, "k" asks one site's count, "s" picks a page of ten records, and "mail" names the
 * sender. Answers are plain strings, with records as "host,count" joined by "|||||", "1" and "0"
 * for accepted and refused reports or feedback, and an empty string for no answer. Further tests
 * cover host cleaning, size caps, full tables and a database file that outlives one StatsDb.
 */
#include "hub/stats_answers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/text.h"
#include "sandbox.h"

namespace sg::hub {
namespace {

using Query = std::map<std::string, std::string>;

// CleanHost lower-cases ASCII letters and keeps other bytes; a host with a comma, pipe, slash,
// space or NUL, or one of 300 bytes, becomes empty.
TEST(StatsAnswers, HostsAreLowerCasedOrRefused) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"WWW.Example.COM", "www.example.com"},
      {"example.com:8080", "example.com:8080"},
      {"\xD6\xD0\xCE\xC4.com", "\xD6\xD0\xCE\xC4.com"},  // GBK bytes kept as they are
      {"", ""},
      {"a,b", ""},
      {"a|b", ""},
      {"a/b", ""},
      {"a b", ""},
      {std::string("a\0b", 3), ""},
      {std::string(300, 'a'), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanHost(c.in), c.out) << c.in;
}

TEST(StatsAnswers, ReportsCountAndPagesHoldTenNewestBusiestFirst) {
  StatsDb db(":memory:");
  ASSERT_TRUE(db.Ok());
  // The answer to a report is "1" for accepted, not the new count: the second report of busy.com
  // also answers "1", and only the "k" query shows 2.
  EXPECT_EQ(AnswerCounter({{"nr", "Busy.com"}}, db, 100), "1");
  EXPECT_EQ(AnswerCounter({{"nr", "busy.com"}}, db, 100), "1");
  EXPECT_EQ(AnswerCounter({{"nr", "quiet.com"}}, db, 100), "1");
  EXPECT_EQ(AnswerCounter({{"nr", "old.com"}}, db, 99), "1");
  // A host that cleaning refuses is answered "0" and stored nowhere.
  EXPECT_EQ(AnswerCounter({{"nr", "bad,host"}}, db, 100), "0");
  // busy.com with 2 comes first; quiet.com reported at 100 comes before old.com at 99.
  EXPECT_EQ(AnswerCounter({{"s", "0"}, {"t", "1"}}, db, 100), "busy.com,2|||||quiet.com,1|||||old.com,1");
  EXPECT_EQ(AnswerCounter({{"k", "busy.com"}}, db, 100), "2");
  EXPECT_EQ(AnswerCounter({{"k", "BUSY.com"}}, db, 100), "2");
  EXPECT_EQ(AnswerCounter({{"k", "never.com"}}, db, 100), "");
  EXPECT_EQ(AnswerCounter({}, db, 100), "");

  for (int i = 0; i < 12; ++i) AnswerCounter({{"nr", "site" + std::to_string(i) + ".org"}}, db, 101);
  std::string page0 = AnswerCounter({{"s", "0"}}, db, 101);
  // Nine separators mean ten records, so page 0 is full with 15 sites stored.
  EXPECT_EQ(Count(page0, "|||||"), 9u);  // ten records
  EXPECT_TRUE(page0.starts_with("site11.org,1|||||site10.org,1")) << page0;
  // Page 1 holds the remaining five of the fifteen records.
  EXPECT_EQ(AnswerCounter({{"s", "1"}}, db, 101), "site1.org,1|||||site0.org,1|||||busy.com,2|||||quiet.com,1|||||old.com,1");
  EXPECT_EQ(AnswerCounter({{"s", "2"}}, db, 101), "");
  // A page that is not a number is read as page 0.
  EXPECT_EQ(AnswerCounter({{"s", "x1"}}, db, 101), page0);  // not a number: the first page
  // A page number far past any count gives an empty answer rather than an error.
  EXPECT_EQ(AnswerCounter({{"s", "99999999999999999"}}, db, 101), "");
}

TEST(StatsAnswers, FeedbackIsStoredAsGivenAndCapped) {
  StatsDb db(":memory:");
  ASSERT_TRUE(db.Ok());
  // Markup and SQL-like text must be stored exactly as sent.
  const std::string text = G("你好") + "<script>'; DROP TABLE feedback; --";
  EXPECT_EQ(AnswerFeedback({{"mail", "a@b"}, {"nr", text}}, db, "127.0.0.1", 1), "1");
  // Empty mail, empty or missing text, and a 400-byte mail each answer "0".
  EXPECT_EQ(AnswerFeedback({{"mail", ""}, {"nr", "x"}}, db, "127.0.0.1", 1), "0");
  EXPECT_EQ(AnswerFeedback({{"mail", "a@b"}, {"nr", ""}}, db, "127.0.0.1", 1), "0");
  EXPECT_EQ(AnswerFeedback({{"mail", "a@b"}}, db, "127.0.0.1", 1), "0");
  EXPECT_EQ(AnswerFeedback({{"mail", std::string(400, 'm')}, {"nr", "x"}}, db, "127.0.0.1", 1), "0");
  // 7999 ASCII bytes and then double-byte characters: the cut keeps whole characters.
  std::string long_text = std::string(7999, 'a') + G("你好你好");
  // The stored text ends before the first double-byte character, so the cap falls inside it and
  // the cut drops the whole character.
  EXPECT_EQ(AnswerFeedback({{"mail", "c@d"}, {"nr", long_text}}, db, "10.0.0.1", 2), "1");
  auto rows = db.Feedback();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, text);
  EXPECT_EQ(rows[0].mail, "a@b");
  EXPECT_EQ(rows[1].text, std::string(7999, 'a'));
  EXPECT_EQ(rows[1].from, "10.0.0.1");
}

TEST(StatsAnswers, FullTablesRefuseNewRowsButKeepCounting) {
  // As the answers below show, the limits allow two site rows and one feedback row.
  StatsDb db(":memory:", StoreLimits{2, 1});
  ASSERT_TRUE(db.Ok());
  EXPECT_EQ(AnswerCounter({{"nr", "a.com"}}, db, 1), "1");
  EXPECT_EQ(AnswerCounter({{"nr", "b.com"}}, db, 1), "1");
  EXPECT_EQ(AnswerCounter({{"nr", "c.com"}}, db, 1), "0");
  // A site already stored is still counted when the table is full, so a.com reaches 2.
  EXPECT_EQ(AnswerCounter({{"nr", "a.com"}}, db, 1), "1");
  EXPECT_EQ(AnswerCounter({{"k", "a.com"}}, db, 1), "2");
  EXPECT_EQ(AnswerFeedback({{"mail", "a"}, {"nr", "b"}}, db, "x", 1), "1");
  EXPECT_EQ(AnswerFeedback({{"mail", "a"}, {"nr", "b"}}, db, "x", 1), "0");
}

TEST(StatsAnswers, TheDatabaseFileKeepsItsRowsAcrossRuns) {
  test::Sandbox box;
  const std::string path = box / "hub.sqlite";
  {
    StatsDb db(path);
    ASSERT_TRUE(db.Ok()) << db.Error();
    db.ReportSite("a.com", 1);
  }
  StatsDb again(path);
  EXPECT_EQ(again.Count("a.com"), 1);
  // A path inside a missing folder leaves Ok false.
  StatsDb broken(box / "no/such/folder/hub.sqlite");
  EXPECT_FALSE(broken.Ok());
}

}  // namespace
}  // namespace sg::hub
