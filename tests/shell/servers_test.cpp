// The start-up rules with the real capture proxy and preview server on loopback ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/fs.h"
#include "base/text.h"
#include "capture/tls_bridge.h"
#include "shell/capture_controller.h"
#include "sysint/system_proxy.h"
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

// The application started with the real capture proxy and preview server, both on ports
// the system picks, saving into save_folder.
struct StartedApp {
  StartedApp(AppState& state, ShellServices& services, const std::string& save_folder)
      : proxy(state), preview(state), app(state, services, proxy, preview) {
    state.SetSaveFolder(save_folder);
    state.network.proxy_port = 0;
    state.network.preview_port = 0;
    std::string box_text;
    app.Start(box_text);
  }
  CaptureControl proxy;
  PreviewControl preview;
  AppShell app;
};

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

// An origin that answers every connection with one fixed page.
struct Origin {
  Origin() {
    thread = std::thread([this] {
      for (;;) {
        int c = accept(listener.fd, nullptr, nullptr);
        if (c < 0 || stop) {
          if (c >= 0) close(c);
          return;
        }
        char buf[8192];
        [[maybe_unused]] ssize_t n = recv(c, buf, sizeof buf, 0);
        const std::string body = "<html><body>captured page</body></html>";
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(c);
      }
    });
  }
  ~Origin() {
    stop = true;
    Ask(listener.port, "");  // wakes the accept
    thread.join();
  }
  Squatter listener;
  std::atomic<bool> stop{false};
  std::thread thread;
};

TEST_F(RealServers, CaptureRoundTripsPointTheSystemProxyAtWhereTheProxyListens) {
  Origin origin;
  const std::string site = "127.0.0.1:" + std::to_string(origin.listener.port);
  StartedApp started(state, services, box / "save");
  CaptureControl& real_proxy = started.proxy;
  CaptureView view;
  CaptureOptions options;
  ASSERT_TRUE(fs::WriteWhole(box / "sitepreview", "#!/bin/sh\n"));
  options.sitepreview_program = box / "sitepreview";
  CaptureController capture(state, services, started.app, real_proxy, view, options);
  CaptureInputs in;
  in.address_box = "http://" + site + "/";
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(capture.RunStart(in)) << round;
    const int port = real_proxy.Port();
    EXPECT_EQ(sysint::RegReadText(registry, sysint::RegRoot::CurrentUser,
                                  std::string(sysint::kInternetSettings) + "\\ProxyServer"),
              "127.0.0.1:" + std::to_string(port));
    // The proxy keeps a connection open for the next request unless asked not to.
    std::string reply =
        Ask(port, "GET http://" + site + "/page.html HTTP/1.1\r\nHost: " + site + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(Contains(reply, "captured page")) << reply;
    // Stored in the site folder (below the host's own folder: the request's host has no port).
    const std::string folder = fs::NativePath(state.Site().folder);
    bool stored = false;
    for (int i = 0; i < 3000 && !stored; ++i) {
      stored = fs::Exists(folder + "/page.html") || fs::Exists(folder + "/127.0.0.1/page.html");
      if (!stored) usleep(10000);
    }
    EXPECT_TRUE(stored) << folder;
    capture.CheckTick();  // a request came through: no message
    EXPECT_TRUE(notifier.Texts().empty()) << round;
    capture.FinishCapture();
    EXPECT_FALSE(real_proxy.IsOpen());
  }
  EXPECT_EQ(state.capture_counter.load(), 2u);
}


TEST_F(RealServers, EachStartSwitchesHttpsRecordingOnTheRunningProxy) {
  StartedApp started(state, services, box / "save");
  CaptureControl& real_proxy = started.proxy;
  ASSERT_TRUE(real_proxy.IsOpen());  // running before any capture, as in the window
  int prepared = 0;
  std::string refusal;  // when set, preparing fails with this reason
  CaptureOptions options;
  options.set_system_proxy = false;
  options.open_browser = false;
  ASSERT_TRUE(fs::WriteWhole(box / "sitepreview", "#!/bin/sh\n"));
  options.sitepreview_program = box / "sitepreview";
  options.prepare_https = [&](std::string& error) -> std::shared_ptr<const HttpsRecording> {
    ++prepared;
    if (!refusal.empty()) {
      error = refusal;
      return nullptr;
    }
    return HttpsRecording::Make(box / "ca", {}, error);
  };
  CaptureView view;
  CaptureController capture(state, services, started.app, real_proxy, view, options);
  CaptureInputs in;
  in.address_box = "https://www.example.com/";
  struct Step {
    bool ticked;
    const char* refusal;
    bool recording;     // what the proxy's next CONNECT sees
    int prepared;       // preparations so far: a recording is made once and kept
    bool told;          // a box says why recording is off
  } steps[] = {
      {true, "", true, 1, false},
      {true, "", true, 1, false},
      {false, "", false, 1, false},
      {true, "the settings folder is full", false, 2, true},
      {true, "", true, 3, false},
  };
  std::shared_ptr<const HttpsRecording> first;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.ticked ? "ticked " : "unticked ") + s.refusal);
    refusal = s.refusal;
    in.record_https = s.ticked;
    const std::size_t boxes = notifier.Texts().size();
    // The capture starts whether or not HTTPS can be recorded.
    ASSERT_TRUE(capture.RunStart(in));
    std::shared_ptr<const HttpsRecording> seen = real_proxy.Snapshot().https;
    EXPECT_EQ(seen != nullptr, s.recording);
    EXPECT_EQ(seen, state.Https());
    EXPECT_EQ(prepared, s.prepared);
    if (s.ticked && s.recording && s.prepared == 1) {
      if (!first) first = seen;
      EXPECT_EQ(seen, first);  // the same authority and leaf cache, not a new one
    }
    ASSERT_EQ(notifier.Texts().size(), boxes + (s.told ? 1 : 0));
    if (s.told) {
      EXPECT_TRUE(Contains(notifier.Texts().back(), s.refusal)) << notifier.Texts().back();
    }
    capture.FinishCapture();
  }
}

}  // namespace
}  // namespace sg::shell
