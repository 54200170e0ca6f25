// Start and stop of the server and its connection chain: stops are prompt even with a
// silent client holding a connection, concurrent clients are all served,
// and a taken port is reported.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "preview_fixture.h"

namespace sg::test {
namespace {

// Runs fn on its own thread and fails (instead of hanging) when it takes too long.
template <typename Fn>
void WithinBudget(std::chrono::seconds budget, Fn fn, const char* what) {
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(budget) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not finish within " << budget.count() << " s";
    std::abort();  // a hung thread cannot be joined; end the test binary with a clear message
  }
  done.get();
}

class LifecycleTest : public PreviewFixture {};

TEST_F(LifecycleTest, StartStopLoopWithServedAndSilentConnections) {
  Put("index.html", "home");
  WithinBudget(std::chrono::seconds(120), [&] {
    for (int round = 0; round < 10; ++round) {
      Start();
      EXPECT_TRUE(server_->Running());
      EXPECT_EQ(Get("/index.html").bytes, Ok("text/html", "home"));
      // A client that connects and says nothing would hold its thread for 10000 s.
      int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(server_->BoundPort()));
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
      server_->Stop();
      EXPECT_FALSE(server_->Running());
      EXPECT_EQ(server_->BoundPort(), 0);
      ::close(silent);
      server_.reset();
    }
  }, "ten start/stop rounds");
}

TEST_F(LifecycleTest, ConcurrentClientsAreAllServed) {
  std::string big(200 * 1024, 'x');
  Put("big.html", big);
  Put("small.css", "s");
  Start();
  const int port = server_->BoundPort();
  std::atomic<int> good{0};
  WithinBudget(std::chrono::seconds(240), [&] {
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
      clients.emplace_back([&, c] {
        for (int i = 0; i < 25; ++i) {
          const bool want_big = (c + i) % 2 == 0;
          Exchanged r = Exchange(port, GetRequest(want_big ? "/big.html" : "/small.css"));
          if (r.bytes == (want_big ? Ok("text/html", big) : Ok("text/css", "s"))) ++good;
        }
      });
    for (auto& t : clients) t.join();
  }, "200 concurrent requests");
  EXPECT_EQ(good.load(), 200);
}

TEST_F(LifecycleTest, SecondServerOnTheSamePortFailsToBind) {
  Start();
  preview::PreviewServerConfig config;
  config.port = server_->BoundPort();
  config.site = values_.Provider();
  preview::PreviewServer second(config);
  EXPECT_EQ(second.Start(), preview::StartResult::BindFailed);
  EXPECT_EQ(server_->Start(), preview::StartResult::AlreadyRunning);
}

TEST_F(LifecycleTest, BindAddressIsASettingAndTheBaseFollowsIt) {
  preview::PreviewServerConfig config;
  config.port = 0;
  config.site = values_.Provider();
  config.bind_address = "localhost";  // not a dotted address
  preview::PreviewServer bad(config);
  EXPECT_EQ(bad.Start(), preview::StartResult::BindFailed);

  config.bind_address = "127.0.0.2";
  preview::PreviewServer other(config);
  if (other.Start() == preview::StartResult::Started) {
    EXPECT_EQ(other.BaseAddress(), "http://127.0.0.2:" + std::to_string(other.BoundPort()) + "/");
    EXPECT_EQ(other.ListeningOn(), "127.0.0.2:" + std::to_string(other.BoundPort()));
    Put("index.html", "x");
    // Nothing listens on 127.0.0.1 at that port.
    EXPECT_FALSE(Exchange(other.BoundPort(), GetRequest("/")).connected);
  }
  // Every address: this machine's browser is sent to loopback, and the listener says
  // where it really is.
  config.bind_address = "0.0.0.0";
  preview::PreviewServer any(config);
  ASSERT_EQ(any.Start(), preview::StartResult::Started);
  EXPECT_EQ(any.BaseAddress(), "http://127.0.0.1:" + std::to_string(any.BoundPort()) + "/");
  EXPECT_EQ(any.ListeningOn(), "0.0.0.0:" + std::to_string(any.BoundPort()));
  any.Stop();
  EXPECT_EQ(any.ListeningOn(), "");
}

}  // namespace
}  // namespace sg::test
