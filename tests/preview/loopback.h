// Loopback helpers for the preview tests: a client that sends one request and reads
// until the server closes, and a tiny origin that answers fixed bytes per target.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sg::test {

struct Exchanged {
  bool connected = false;
  bool closed = false;     // the server ended the connection (FIN or reset) in time
  bool kept_open = false;  // a whole reply came that keeps the connection open
  std::string bytes;       // everything received before either
};

// Connects to 127.0.0.1:port, sends the bytes, reads until the server closes or a whole
// reply has come that says "Connection: Keep-Alive" and gives its length.
// half_close: end the sending side after the bytes, as a client that is done.
Exchanged Exchange(int port, std::string_view request, int timeout_seconds = 60, bool half_close = false);
// "GET target HTTP/1.1" with a Host line and any extra header lines (each ending in CRLF).
std::string GetRequest(std::string_view target, std::string_view extra_headers = {});

// The length of the first reply in bytes when it keeps the connection open and has
// come whole; npos otherwise.
std::size_t WholeKeptReply(std::string_view bytes);

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
int ClosedPort();

// Serves "HTTP/1.1 200 OK" with the registered body for a target, 404 with no body
// otherwise, one request per connection, on a loopback address (127.0.0.1 unless named).
// Records every target asked for.
class TinyOrigin {
 public:
  explicit TinyOrigin(const std::string& address = "127.0.0.1");
  ~TinyOrigin();
  TinyOrigin(const TinyOrigin&) = delete;
  TinyOrigin& operator=(const TinyOrigin&) = delete;

  int Port() const { return port_; }
  std::string Host() const { return address_ + ":" + std::to_string(port_); }
  void Set(const std::string& target, const std::string& body);
  // The whole reply for a target (status line, head and body).
  void SetReply(const std::string& target, const std::string& reply);
  // When set, every target gets this body.
  void SetFallback(const std::string& body);
  std::vector<std::string> Requests() const;

 private:
  void Run();

  std::string address_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, std::string> replies_;
  std::string fallback_;
  bool has_fallback_ = false;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace sg::test
