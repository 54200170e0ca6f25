// The start-up rules with the real capture proxy and preview server on loopback ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/text.h"
#include "shell/capture_control.h"
#include "shell/preview_control.h"
#include "shell_fixture.h"

namespace sg::shell {
namespace {

// A listener of another program on a free loopback port.
struct Squatter {
  Squatter() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 1);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Squatter() { close(fd); }
  int fd = -1;
  int port = 0;
};

// One request, the whole reply (the servers close after it).
std::string Ask(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

using RealServers = test::ShellFixture;

TEST_F(RealServers, ATakenProxyPortIsReportedOnceAndThePreviewStillServes) {
  Squatter other;
  state.network.proxy_port = other.port;
  state.network.preview_port = 0;
  CaptureControl real_proxy(state);
  PreviewControl real_preview(state);
  AppShell app(state, services, real_proxy, real_preview);
  std::string box_text;
  app.Start(box_text);
  EXPECT_EQ(notifier.Texts(), std::vector<std::string>{G("不能绑定") + std::to_string(other.port) + G("端口")});
  EXPECT_FALSE(real_proxy.IsOpen());
  ASSERT_TRUE(real_preview.IsOpen());
  state.online_browse = false;  // (start-up turned it on) nothing is fetched from outside
  state.SetSite({"www.example.com", "example.com", box / "save\\www.example.com"});
  std::string reply = Ask(real_preview.Port(), "GET /missing.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(Contains(reply, G("此页面没有被下载。"))) << reply;
}

TEST_F(RealServers, TheProxyListenerClosesAndOpensAgain) {
  state.network.proxy_port = 0;
  CaptureControl real_proxy(state);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(real_proxy.Open(), ListenStatus::Listening) << round;
    ASSERT_TRUE(real_proxy.IsOpen());
    const int port = real_proxy.Port();
    ASSERT_GT(port, 0) << round;
    // A request to the proxy itself is refused with the canned page, and it is counted
    // nowhere; the point here is only that the listener answers.
    EXPECT_FALSE(Ask(port, "GET http://127.0.0.1:" + std::to_string(port) + "/ HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(port) + "\r\n\r\n")
                     .empty());
    real_proxy.Close();
    EXPECT_FALSE(real_proxy.IsOpen());
    EXPECT_TRUE(Ask(port, "GET / HTTP/1.1\r\n\r\n").empty());  // nothing listens there now
  }
}

}  // namespace
}  // namespace sg::shell
