/*
 * Checks the stats client's address builders and answer parsers without a network, then its server
 * calls through a Fetch callable that records every address asked and returns a scripted answer.
 * Address builders are compared byte for byte. Parsers are fed literal answers. The recorded
 * addresses show what each call asks for, and that switched-off or incomplete requests ask
 * nothing. LatestTicket is checked on its own as the rule for dropping stale answers.
 */
#include "community/stats_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace sg::community {
namespace {

// Each value is percent-encoded, so ":", "&", "=", "@", "+", space, CR, LF, "#" and "%" all become
// %XX escapes. The bytes G gives for the feedback text are escaped one by one (C4 E3 BA C3). The
// list page numbers go in as plain decimals.
TEST(StatsClient, RequestAddressesAreByteExactWithEncodedValues) {
  const std::string base = "http://127.0.0.1:8089";
  struct Case {
    std::string built, expected;
  } cases[] = {
      {ListPageAddress(base, 0, 123456), "http://127.0.0.1:8089/c.asp?s=0&t=123456"},
      {ListPageAddress(base, 7, 0), "http://127.0.0.1:8089/c.asp?s=7&t=0"},
      {SiteReportAddress(base, "www.example.com"), "http://127.0.0.1:8089/c.asp?nr=www.example.com"},
      {SiteReportAddress(base, "www.example.com:8080"), "http://127.0.0.1:8089/c.asp?nr=www.example.com%3A8080"},
      // A value cannot add a key of its own.
      {SiteCountAddress(base, "a.com&nr=evil"), "http://127.0.0.1:8089/c.asp?k=a.com%26nr%3Devil"},
      {FeedbackAddress(base, "me@example.com", G("你好 a+b")),
       "http://127.0.0.1:8089/M.asp?mail=me%40example.com&nr=%C4%E3%BA%C3%20a%2Bb"},
      {FeedbackAddress(base, "x", "line\r\n#%"), "http://127.0.0.1:8089/M.asp?mail=x&nr=line%0D%0A%23%25"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected);
  // Unreserved characters (letters, digits, "-", ".", "_", "~") pass through unchanged.
  EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
}

TEST(StatsClient, BaseAddressTakesHostOrWholeAddress) {
  struct Case {
    std::string configured, base;
  } cases[] = {
      {"127.0.0.1:8089", "http://127.0.0.1:8089"},
      {"http://stats.example.org/", "http://stats.example.org"},
      {"HTTPS://stats.example.org", "HTTPS://stats.example.org"},
      {"  ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StatsBase(c.configured), c.base) << c.configured;
}

// Records are split on "|||||", then on commas, and only records with exactly two fields are kept.
// So "c" (one field) and "a,1,2" (three) are dropped, while "," and "b," keep empty fields. Empty
// records from leading, doubled or trailing separators are skipped. In "\x81,a,1" the comma after
// 0x81 belongs to a double-byte character, so the record still has two fields.
TEST(StatsClient, ListAnswerKeepsRecordsOfExactlyTwoParts) {
  struct Case {
    std::string answer;
    std::vector<ListRow> rows;
  } cases[] = {
      {"a,1|||||b,2|||||c", {{"a", "1"}, {"b", "2"}}},
      {"", {}},
      {"|||||a,1||||||||||b,2|||||", {{"a", "1"}, {"b", "2"}}},
      {"a,1,2|||||,|||||b,", {{"", ""}, {"b", ""}}},
      {"x.com,3|||||y.com,2", {{"x.com", "3"}, {"y.com", "2"}}},
      // "\x81," is one double-byte character: its second byte is no separator.
      {"\x81,a,1", {{"\x81,a", "1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDownloadList(c.answer), c.rows) << c.answer;
}

TEST(StatsClient, PopularityTextWrapsTheAnswerOrStaysEmpty) {
  EXPECT_EQ(PopularityText("12"), G("此网站已有12下载。"));
  EXPECT_EQ(PopularityText(""), "");
}

// An empty mail box is reported before an empty text box, and neither case calls fetch.
TEST(StatsClient, FeedbackNeedsBothBoxesAndCountsOnlyTheAnswerOne) {
  std::vector<std::string> asked;
  std::string answer;
  Fetch fetch = [&](const std::string& address) {
    asked.push_back(address);
    return answer;
  };
  EXPECT_EQ(SubmitFeedback("http://h", "", "text", fetch), FeedbackOutcome::NeedMail);
  EXPECT_EQ(SubmitFeedback("http://h", "", "", fetch), FeedbackOutcome::NeedMail);
  EXPECT_EQ(SubmitFeedback("http://h", "a@b", "", fetch), FeedbackOutcome::NeedText);
  EXPECT_TRUE(asked.empty());
  struct Case {
    std::string answer;
    FeedbackOutcome outcome;
  } cases[] = {{"1", FeedbackOutcome::Accepted}, {"", FeedbackOutcome::Failed}, {"0", FeedbackOutcome::Failed},
               {"1\r\n", FeedbackOutcome::Failed}, {"11", FeedbackOutcome::Failed}};
  for (const Case& c : cases) {
    answer = c.answer;
    EXPECT_EQ(SubmitFeedback("http://h", "a@b", "t", fetch), c.outcome) << c.answer;
  }
  // One request per answer case, five in all; the first shows mail and text encoded as in the
  // address builder.
  EXPECT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[0], "http://h/M.asp?mail=a%40b&nr=t");
  EXPECT_EQ(FeedbackFailureText("me@example.org"),
            G("可能是发信服务器有问题。你可以稍后再试。或发邮件到QQ：") + "me@example.org");
  // With no contact address the text ends after the retry sentence.
  EXPECT_EQ(FeedbackFailureText(""), G("可能是发信服务器有问题。你可以稍后再试。"));  // no dangling invitation
}

// QuerySiteCount is given a whole page address but asks by host and port only, lowercased, with
// the path dropped. Only the prefix of the list request is checked, since the value after t= is
// not fixed here. An empty base switches all three calls off.
TEST(StatsClient, BackgroundCallsAskForTheRightAddress) {
  std::vector<std::string> asked;
  Fetch fetch = [&](const std::string& address) {
    asked.push_back(address);
    return std::string("a,1|||||b,2|||||c");
  };
  std::vector<ListRow> rows = FetchDownloadList("http://h", 0, fetch);
  EXPECT_EQ(rows, (std::vector<ListRow>{{"a", "1"}, {"b", "2"}}));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].starts_with("http://h/c.asp?s=0&t=")) << asked[0];
  ReportSite("http://h", "www.example.com:81", fetch);
  QuerySiteCount("http://h", "http://WWW.Example.com:81/a/b.html", fetch);
  EXPECT_EQ(asked[1], "http://h/c.asp?nr=www.example.com%3A81");
  EXPECT_EQ(asked[2], "http://h/c.asp?k=www.example.com%3A81");
  // Switched off: nothing is asked.
  ReportSite("", "x", fetch);
  EXPECT_TRUE(FetchDownloadList("", 0, fetch).empty());
  EXPECT_EQ(QuerySiteCount("", "http://x/", fetch), "");
  EXPECT_EQ(asked.size(), 3u);
}

// Each Take issues a ticket that supersedes the earlier ones, and IsLatest is true only for the
// newest.
TEST(StatsClient, OnlyTheLatestTicketCounts) {
  LatestTicket latest;
  auto first = latest.Take();
  auto second = latest.Take();
  EXPECT_FALSE(latest.IsLatest(first));  // the older answer, arriving last, is dropped
  EXPECT_TRUE(latest.IsLatest(second));
}

}  // namespace
}  // namespace sg::community
