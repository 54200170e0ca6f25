// A capture proxy on 127.0.0.1 with a free port for tests, a browser stand-in that
// speaks raw bytes to it, and a record of what the proxy hands to the store.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture_proxy.h"
#include "net/socket_server.h"

namespace sg::test {

struct SavedResponse {
  std::string host, path, body, content_type, referer;
};

class RawClient {
 public:
  bool Open(int port) { return socket_.Create() && socket_.Connect("127.0.0.1", port); }
  bool Send(const std::string& bytes) { return socket_.Send(bytes, 30) == static_cast<int>(bytes.size()); }
  // Reads until the proxy closes the connection (closed = true) or nothing came for
  // timeout_seconds (closed = false).
  std::string ReadToClose(bool* closed = nullptr, int timeout_seconds = 30) {
    std::string all, piece;
    bool was_closed = false;
    while (socket_.Receive(piece, timeout_seconds)) {
      if (piece.empty()) {
        was_closed = true;
        break;
      }
      all += piece;
    }
    if (closed) *closed = was_closed;
    return all;
  }
  // Reads until at least n bytes came (or the connection closed, or 30 s passed).
  std::string ReadAtLeast(std::size_t n) {
    std::string all, piece;
    while (all.size() < n && socket_.Receive(piece, 30) && !piece.empty()) all += piece;
    return all;
  }
  // True when nothing arrives and the connection stays open for timeout_seconds.
  bool StaysOpen(int timeout_seconds) {
    std::string piece;
    return !socket_.Receive(piece, timeout_seconds);
  }
  void Close() { socket_.Close(); }
  // Ends this side's sending (a half-close); answers can still come.
  void EndSending() { ::shutdown(socket_.Handle(), SHUT_WR); }

 private:
  SocketServer socket_;
};

class ProxyFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (proxy) proxy->Stop();
  }

  void StartProxy(CaptureProxyConfig config = {}) {
    config.port = 0;
    proxy = std::make_unique<CaptureProxy>(
        config,
        [this] {
          std::lock_guard<std::mutex> lock(mutex);
          return snapshot;
        },
        [this](std::uint32_t c) {
          std::lock_guard<std::mutex> lock(mutex);
          counts.push_back(c);
        });
    if (!use_store) {
      proxy->SetSaver([this](const StoreContext&, std::string_view h, std::string_view p, std::string_view b,
                             std::string_view c, std::string_view r, const CapturedValidators&) {
        std::lock_guard<std::mutex> lock(mutex);
        saved.push_back({std::string(h), std::string(p), std::string(b), std::string(c), std::string(r)});
      });
    }
    ASSERT_TRUE(proxy->Start());
    ASSERT_GT(proxy->Port(), 0);
  }

  // One request from a fresh connection; the whole answer up to the proxy's close.
  std::string Exchange(const std::string& request, bool* closed = nullptr) {
    RawClient c;
    EXPECT_TRUE(c.Open(proxy->Port()));
    c.Send(request);
    return c.ReadToClose(closed);
  }

  std::vector<SavedResponse> Saved() {
    EXPECT_TRUE(proxy->WaitIdle(std::chrono::seconds(60)));
    std::lock_guard<std::mutex> lock(mutex);
    return saved;
  }
  std::vector<std::uint32_t> Counts() {
    std::lock_guard<std::mutex> lock(mutex);
    return counts;
  }

  std::mutex mutex;
  CaptureSnapshot snapshot;
  bool use_store = false;  // true: the real SaveCapturedResponse with snapshot.store
  std::vector<SavedResponse> saved;
  std::vector<std::uint32_t> counts;
  std::unique_ptr<CaptureProxy> proxy;
};

}  // namespace sg::test
