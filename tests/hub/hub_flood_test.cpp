// The community server under hostile traffic: random datagrams, join storms, and
// broken or oversized HTTP requests. Afterwards it must still relay and answer, and its
// memory must not have grown with the traffic.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "community/chat_client.h"
#include "community/stats_client.h"
#include "hub/hub.h"
#include "net/socket_server.h"
#include "sandbox.h"

namespace sg::hub {
namespace {

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Sends raw bytes on a fresh connection and reads the first piece of the reply (or the
// close); the connection is dropped then, as an impatient client would.
std::string Exchange(int port, const std::string& bytes) {
  SocketServer s;
  if (!s.Create() || !s.Connect("127.0.0.1", port, 5)) return "<no connection>";
  // A send the server cut short still leaves its reply (or its close) to be read.
  static_cast<void>(s.Send(bytes, 5));
  std::string reply;
  s.Receive(reply, 10);
  s.Close();
  return reply;
}

TEST(HubFlood, RandomDatagramsAndBrokenRequestsLeaveItServingWithFlatMemory) {
  test::Sandbox box;
  HubOptions options;
  options.udp_port = 0;
  options.http_port = 0;
  options.db_path = box / "hub.sqlite";
  // The flood comes from one address: the per-address limits are lifted so that every
  // datagram and request reaches the parsers (the limits have tests of their own).
  options.relay.datagrams_per_second = 1e9;
  options.relay.datagram_burst = 1e9;
  options.requests_per_second = 1e9;
  options.request_burst = 1e9;
  Hub hub(options);
  ASSERT_TRUE(hub.Start()) << hub.Error();
  const long before = ResidentKiB();

  // 100,000 datagrams of random bytes and lengths (some longer than the buffer),
  // from eight sockets, a quarter of them starting with a real type byte.
  std::mt19937 rng(15);
  std::vector<std::unique_ptr<SocketServer>> senders;
  for (int i = 0; i < 8; ++i) {
    senders.push_back(std::make_unique<SocketServer>());
    ASSERT_TRUE(senders.back()->Create(true));
    ASSERT_TRUE(senders.back()->Bind(0, "127.0.0.1", true));
  }
  const char kTypes[] = {'\x01', '\x02', '\x03', '\xFE', '\xFF'};
  std::string bytes;
  for (int i = 0; i < 100000; ++i) {
    std::size_t length = rng() % 8 == 0 ? rng() % 30000 : rng() % 64;
    bytes.resize(length);
    for (char& c : bytes) c = static_cast<char>(rng());
    if (!bytes.empty() && rng() % 4 == 0) bytes[0] = kTypes[rng() % 5];
    if (i % 97 == 0) bytes = "\x01";  // joins among them
    senders[i % 8]->SendTo(bytes, "127.0.0.1", hub.UdpPort());
    if (i % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let the relay drain
  }

  // Broken and oversized requests, each on its own connection.
  const int http = hub.HttpPort();
  const std::string huge(100000, 'a');
  const std::vector<std::string> requests = {
      "GET /c.asp?s=" + huge + " HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /c.asp?s=0 HTTP/1.1\r\nHost: x\r\nX-Big: " + huge + "\r\n\r\n",
      "GET /M.asp?mail=%ZZ&nr=%00%FF HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "GET /c.asp?nr=" + std::string(5000, '%') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      std::string("\x00\x01\x02\xFF garbage\r\n\r\n", 17),
      "GET / HTTP/9.9\r\n\r\n",
      "GET /c.asp?s=0 HTTP/1.1\r\n" + std::string(2000, 'H') + ": v\r\n\r\n",
  };
  for (int round = 0; round < 25; ++round)
    for (const std::string& r : requests) Exchange(http, r);
  // A body far over the limit is refused (after the read time-out, as the rest never comes).
  EXPECT_TRUE(Exchange(http, "POST /M.asp HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000000\r\n\r\nabc")
                  .starts_with("HTTP/1.1 413"));
  EXPECT_TRUE(Exchange(http, "GET /c.asp?s=" + huge + " HTTP/1.1\r\nHost: x\r\n\r\n").starts_with("HTTP/1.1 414"));

  // Still a relay: a newcomer joins and gets its own line back.
  RecordingNotifier notifier;
  std::mutex mutex;
  std::vector<community::ChatLine> lines;
  community::ChatClient client({"127.0.0.1", hub.UdpPort(), 0}, notifier, [&](const community::ChatLine& l) {
    std::lock_guard lock(mutex);
    lines.push_back(l);
  });
  client.SetOwnName("after");
  ASSERT_EQ(client.JoinOnce(), community::JoinResult::Joined);
  for (int i = 0; i < 500; ++i) {
    client.SendMessage("still there?");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    if (!lines.empty()) break;
  }
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].own);
    EXPECT_EQ(lines[0].text, "still there?");
  }
  // Still a statistics server.
  const std::string base = "http://127.0.0.1:" + std::to_string(http);
  community::Fetch fetch = community::DefaultFetch(5);
  community::ReportSite(base, "alive.example", fetch);
  EXPECT_EQ(community::QuerySiteCount(base, "http://alive.example/", fetch), "1");
  EXPECT_LE(hub.Participants(), options.relay.max_participants);

  const long after = ResidentKiB();
  std::printf("hub flood: resident %ld KiB before, %ld KiB after, %zu participants\n", before, after,
              hub.Participants());
  RecordProperty("resident_before_kib", std::to_string(before));
  RecordProperty("resident_after_kib", std::to_string(after));
  EXPECT_LT(after - before, 64 * 1024) << "memory grew with the traffic";
}

}  // namespace
}  // namespace sg::hub
