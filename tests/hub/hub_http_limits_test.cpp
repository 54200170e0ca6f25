// The statistics server's HTTP inputs are bounded: the number and total size of header
// lines, the body, and the connections one address may hold. A flood of header lines
// is refused early and the server's memory stays flat.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

std::string Headers(int count, std::size_t value_size = 10) {
  std::string h;
  for (int i = 0; i < count; ++i) h += "X-H" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
  return h;
}

// The status line of the answer to `request` on a fresh connection ("" when none came).
std::string StatusOf(int port, const std::string& request) {
  SocketServer s;
  if (!s.Create() || !s.Connect("127.0.0.1", port, 5)) return "<no connection>";
  static_cast<void>(s.Send(request, 5));
  std::string reply;
  s.Receive(reply, 10);
  return reply.substr(0, reply.find("\r\n"));
}

class HubHttpLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    options.udp_port = 0;
    options.http_port = 0;
    options.db_path = box / "hub.sqlite";
    options.requests_per_second = 1e9;
    options.request_burst = 1e9;
  }
  test::Sandbox box;
  HubOptions options;
};

TEST_F(HubHttpLimits, HeadsOverTheirLineCountOrSizeAreRefused) {
  Hub hub(options);
  ASSERT_TRUE(hub.Start()) << hub.Error();
  const std::string get = "GET /c.asp?k=limits.example HTTP/1.1\r\nConnection: close\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"99 more lines (100 in all)", get + Headers(99) + "\r\n", "HTTP/1.1 200 OK"},
      {"101 lines", get + Headers(100) + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"few lines, over 16 KiB", get + Headers(3, 6000) + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"request line over 16 KiB", "GET /c.asp?k=" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 414 URI Too Long"},
      {"body over the payload limit", "POST /M.asp HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'),
       "HTTP/1.1 413 Payload Too Large"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusOf(hub.HttpPort(), c.request), c.status) << c.what;
}

TEST_F(HubHttpLimits, AFloodOfHeaderLinesIsCutOffAndMemoryStaysFlat) {
  Hub hub(options);
  ASSERT_TRUE(hub.Start()) << hub.Error();
  const long before = ResidentKiB();
  // Three clients each try to send 64 MiB of short header lines in one request.
  std::vector<std::thread> clients;
  std::vector<std::size_t> sent(3);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    clients.emplace_back([&, i] {
      SocketServer s;
      if (!s.Create() || !s.Connect("127.0.0.1", hub.HttpPort(), 5)) return;
      const std::string block = Headers(1000);
      if (s.Send("GET /c.asp?k=flood.example HTTP/1.1\r\n", 5) <= 0) return;
      while (sent[i] < (64u << 20) && s.Send(block, 5) == static_cast<int>(block.size())) sent[i] += block.size();
    });
  }
  for (std::thread& t : clients) t.join();
  const long after = ResidentKiB();
  for (std::size_t n : sent) EXPECT_LT(n, 16u << 20) << "the server kept reading the flood";
  EXPECT_GE(hub.Http().RefusedHeads(), 3u);
  std::printf("header flood: resident %ld KiB before, %ld KiB after\n", before, after);
  EXPECT_LT(after - before, 32 * 1024) << "memory grew with the header lines";
  EXPECT_EQ(StatusOf(hub.HttpPort(), "GET /c.asp?k=after.example HTTP/1.1\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK");
}

TEST_F(HubHttpLimits, OneAddressHoldsAtMostItsShareOfConnections) {
  options.http.max_connections_per_address = 4;
  Hub hub(options);
  ASSERT_TRUE(hub.Start()) << hub.Error();
  // Four silent connections are held; a fifth is answered 503 at once.
  std::vector<std::unique_ptr<SocketServer>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<SocketServer>());
    ASSERT_TRUE(idle.back()->Create() && idle.back()->Connect("127.0.0.1", hub.HttpPort(), 5));
    ASSERT_EQ(idle.back()->Send("GET /c.asp", 5), 10);  // a head that never ends
  }
  EXPECT_EQ(StatusOf(hub.HttpPort(), "GET /c.asp?k=x.example HTTP/1.1\r\n\r\n"), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(hub.Http().RefusedConnections(), 1u);
  idle.clear();
  // Once they are gone, the address is served again.
  std::string status;
  for (int i = 0; i < 100 && status != "HTTP/1.1 200 OK"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = StatusOf(hub.HttpPort(), "GET /c.asp?k=x.example HTTP/1.1\r\nConnection: close\r\n\r\n");
  }
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
}

// Connections waiting for a worker are bounded too: one beyond the cap is answered 503
// as it is accepted, instead of waiting in the queue for a worker.
TEST_F(HubHttpLimits, ConnectionsBeyondTheCapInFlightAreRefusedAtOnce) {
  options.http.workers = 1;
  options.http.max_connections_in_flight = 2;
  Hub hub(options);
  ASSERT_TRUE(hub.Start()) << hub.Error();
  // The first holds the one worker with a head that never ends; the second waits for it.
  std::vector<std::unique_ptr<SocketServer>> idle;
  for (int i = 0; i < 2; ++i) {
    idle.push_back(std::make_unique<SocketServer>());
    ASSERT_TRUE(idle.back()->Create() && idle.back()->Connect("127.0.0.1", hub.HttpPort(), 5));
    ASSERT_EQ(idle.back()->Send("GET /c.asp", 5), 10);
  }
  EXPECT_EQ(StatusOf(hub.HttpPort(), "GET /c.asp?k=x.example HTTP/1.1\r\n\r\n"), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(hub.Http().RefusedInFlight(), 1u);
  EXPECT_EQ(hub.Http().RefusedConnections(), 0u);  // the per-address cap had no part in it
  idle.clear();
  std::string status;
  for (int i = 0; i < 100 && status != "HTTP/1.1 200 OK"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = StatusOf(hub.HttpPort(), "GET /c.asp?k=x.example HTTP/1.1\r\nConnection: close\r\n\r\n");
  }
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace sg::hub
