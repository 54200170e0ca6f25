// The community server on free loopback ports with real clients: two chat clients talk
// through the relay, a capture start reports its site, the list and the count show it,
// and a feedback row is stored.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "community/chat_client.h"
#include "community/stats_client.h"
#include "hub/hub.h"
#include "shell/capture_controller.h"
#include "shell_fixture.h"

namespace sg::hub {
namespace {

using community::ChatClient;
using community::ChatLine;

// Collects the lines a chat client shows, as its window would.
struct Log {
  // Runs on the client's receive thread; notify_all wakes any WaitFor blocked on the test thread,
  // and the lock keeps the append from racing its size check.
  void Add(const ChatLine& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
    changed.notify_all();
  }
  // Waits at most ten seconds for n lines, then returns a copy of all lines either way, so a
  // timeout shows up as a short vector that the caller's size check catches.
  std::vector<ChatLine> WaitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return lines.size() >= n; });
    return lines;
  }
  // Guards lines; changed is signalled after every append.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ChatLine> lines;
};

// Polls up to 500 times with 20 ms between, about ten seconds in all, and checks once more at the
// end so a condition met during the last sleep still passes.
template <class Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return pred();
}

// A CaptureView that adds nothing, passed where the capture controller needs a view.
class NoView : public shell::CaptureView {};

class HubLoopback : public shell::test::ShellFixture {
 protected:
  // Port 0 lets the system pick free ports, which UdpPort and HttpPort report once the hub has
  // started; the database goes into the fixture's sandbox folder.
  HubLoopback() {
    options.udp_port = 0;
    options.http_port = 0;
    options.db_path = box / "hub.sqlite";
  }
  // Reads the hub's chosen UDP port, so it must be called only after Start succeeded.
  community::ChatSettings ChatAt() { return {"127.0.0.1", hub->UdpPort(), 0}; }
  std::string Base() { return "http://127.0.0.1:" + std::to_string(hub->HttpPort()); }

  HubOptions options;
  // Held by pointer so each test builds the hub after options are set, and one test can reset it
  // to stop the server.
  std::unique_ptr<Hub> hub;
};

TEST_F(HubLoopback, TwoClientsChatThroughTheRelayAndOneLeaves) {
  hub = std::make_unique<Hub>(options);
  ASSERT_TRUE(hub->Start()) << hub->Error();
  Log log_a, log_b;
  RecordingNotifier n;
  ChatClient a(ChatAt(), n, [&](const ChatLine& l) { log_a.Add(l); });
  ChatClient b(ChatAt(), n, [&](const ChatLine& l) { log_b.Add(l); });
  a.SetOwnName("alice");
  b.SetOwnName(G("小明"));
  ASSERT_EQ(a.JoinOnce(), community::JoinResult::Joined);
  // Waiting for the count before b joins makes a the first member, so the order of joins is fixed.
  ASSERT_TRUE(Eventually([&] { return hub->Participants() == 1; }));
  ASSERT_EQ(b.JoinOnce(), community::JoinResult::Joined);
  ASSERT_TRUE(Eventually([&] { return hub->Participants() == 2; }));

  a.SendMessage("hello b");
  std::vector<ChatLine> seen_b = log_b.WaitFor(1);
  std::vector<ChatLine> seen_a = log_a.WaitFor(1);
  ASSERT_EQ(seen_b.size(), 1u);
  ASSERT_EQ(seen_a.size(), 1u);
  EXPECT_EQ(seen_b[0].text, "hello b");
  EXPECT_FALSE(seen_b[0].own);  // blue at b
  EXPECT_TRUE(seen_a[0].own);   // a's own line comes back green

  // Only the second message reaches anyone, so each log's second line below is the plain greeting.
  b.SendMessage(G("你好|世界"));  // three parts: relayed by nobody
  b.SendMessage(G("你好"));
  seen_a = log_a.WaitFor(2);
  seen_b = log_b.WaitFor(2);
  ASSERT_EQ(seen_a.size(), 2u);
  EXPECT_EQ(seen_a[1].name, G("小明"));
  EXPECT_EQ(seen_a[1].text, G("你好"));
  EXPECT_FALSE(seen_a[1].own);
  EXPECT_TRUE(seen_b[1].own);

  // After the leave the hub counts only a, so a's next message is relayed to a alone.
  b.SendLeave();
  ASSERT_TRUE(Eventually([&] { return hub->Participants() == 1; }));
  a.SendMessage("still here");
  EXPECT_EQ(log_a.WaitFor(3).size(), 3u);
  // b has left, so its log keeps its two lines.
  EXPECT_EQ(log_b.WaitFor(2).size(), 2u);
  // Neither client raised a notification during the whole exchange.
  EXPECT_TRUE(n.Texts().empty());
}

TEST_F(HubLoopback, CaptureStartReportsTheSiteThatTheListAndCountThenShow) {
  hub = std::make_unique<Hub>(options);
  ASSERT_TRUE(hub->Start()) << hub->Error();
  const std::string base = Base();
  community::Fetch fetch = community::DefaultFetch(5);

  state.SetSaveFolder(box / "save/");
  proxy.Open();
  shell::CaptureOptions capture_options;
  // Each capture start sends the host of its site to this hub over HTTP.
  capture_options.report_site = [&](const shell::SiteValues& site) { community::ReportSite(base, site.host, fetch); };
  NoView view;
  {
    shell::CaptureController capture(state, services, shell, proxy, view, capture_options);
    ASSERT_TRUE(capture.RunStart({.address_box = "http://www.Example.com:8080/start.html"}));
  }
  // Two reports of one site give it a count of 2, ahead of the single capture report.
  community::ReportSite(base, "other.org", fetch);
  community::ReportSite(base, "other.org", fetch);

  std::vector<community::ListRow> rows = community::FetchDownloadList(base, 0, fetch);
  // Busiest first, with counts as strings: other.org with 2 comes before the captured site with 1.
  EXPECT_EQ(rows, (std::vector<community::ListRow>{{"other.org", "2"}, {"www.example.com:8080", "1"}}));
  // Page 1 is empty because only two rows exist and a page holds ten.
  EXPECT_TRUE(community::FetchDownloadList(base, 1, fetch).empty());
  // A full address is reduced to its authority before the lookup, so it finds the captured site's
  // row.
  EXPECT_EQ(community::QuerySiteCount(base, "http://www.example.com:8080/", fetch), "1");
  // A scheme-less address with a path also resolves to other.org, whose count of "2" becomes the
  // popularity text.
  EXPECT_EQ(community::PopularityText(community::QuerySiteCount(base, "other.org/x", fetch)), G("此网站已有2下载。"));
  // An unreported site answers with an empty string, not "0".
  EXPECT_EQ(community::QuerySiteCount(base, "http://never.net/", fetch), "");

  // The ampersand and the non-ASCII text must survive the form encoding and come back unchanged
  // from the stored row.
  EXPECT_EQ(community::SubmitFeedback(base, "me@example.com", G("很好用 & 谢谢"), fetch),
            community::FeedbackOutcome::Accepted);
  // Reads the hub's database directly, bypassing HTTP.
  auto feedback = hub->Db().Feedback();
  ASSERT_EQ(feedback.size(), 1u);
  EXPECT_EQ(feedback[0].mail, "me@example.com");
  EXPECT_EQ(feedback[0].text, G("很好用 & 谢谢"));
}

TEST_F(HubLoopback, AStoppedServerReadsAsEmptyAnswers) {
  hub = std::make_unique<Hub>(options);
  ASSERT_TRUE(hub->Start()) << hub->Error();
  const std::string base = Base();
  hub.reset();  // stopped and gone: its port refuses
  community::Fetch fetch = community::DefaultFetch(2);
  // A refused connection reads as empty results and a Failed outcome rather than as an error or a
  // hang.
  EXPECT_TRUE(community::FetchDownloadList(base, 0, fetch).empty());
  EXPECT_EQ(community::QuerySiteCount(base, "a.com", fetch), "");
  EXPECT_EQ(community::SubmitFeedback(base, "a", "b", fetch), community::FeedbackOutcome::Failed);
}

}  // namespace
}  // namespace sg::hub
