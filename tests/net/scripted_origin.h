// A scripted origin server on 127.0.0.1 for the proxy and fetcher tests: it reads one
// request per connection (header block plus a Content-Length body), records its exact
// bytes, and then plays a script of sends, pauses, closes and resets; a script may ask
// for the next request on the same connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sg::test {

class Script {
 public:
  enum class Kind { Send, Pause, Close, Reset, AwaitPeerClose, NextRequest };
  struct Step {
    Kind kind;
    std::string bytes;
    int ms = 0;
  };

  Script& Send(std::string bytes) { return Add({Kind::Send, std::move(bytes), 0}); }
  Script& Pause(int ms) { return Add({Kind::Pause, {}, ms}); }
  // Graceful close (FIN). A script without a final Close or Reset closes gracefully.
  Script& Close() { return Add({Kind::Close, {}, 0}); }
  // Close with a reset (RST), discarding anything unsent.
  Script& Reset() { return Add({Kind::Reset, {}, 0}); }
  // Keeps the connection open until the client closes it (at most ms).
  Script& AwaitPeerClose(int ms) { return Add({Kind::AwaitPeerClose, {}, ms}); }
  // Keeps the connection open: the next request on it is read and the handler's script
  // for it played (a kept-alive connection). Ends the script.
  Script& NextRequest() { return Add({Kind::NextRequest, {}, 0}); }

  std::vector<Step> steps;

 private:
  Script& Add(Step s) {
    steps.push_back(std::move(s));
    return *this;
  }
};

// "HTTP/1.1 200 OK" with Content-Length and the given extra header lines.
std::string Response(int status, const std::string& body, const std::string& extra_headers = {});

class ScriptedOrigin {
 public:
  // Called on the connection's thread with the request's bytes; returns what to play.
  using Handler = std::function<Script(const std::string& request)>;

  explicit ScriptedOrigin(Handler handler);
  ~ScriptedOrigin();
  ScriptedOrigin(const ScriptedOrigin&) = delete;
  ScriptedOrigin& operator=(const ScriptedOrigin&) = delete;

  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Requests() const;
  // Waits until n requests have been read; false after the time-out.
  bool WaitForRequests(std::size_t n, std::chrono::seconds timeout = std::chrono::seconds(30)) const;
  // Waits until every connection has finished its script.
  bool WaitIdle(std::chrono::seconds timeout = std::chrono::seconds(30)) const;
  int Connections() const { return connections_; }

 private:
  void AcceptLoop();
  void Serve(int fd);
  // Plays one script; true when it closed the connection. next: it asked for another request.
  bool Play(int fd, const Script& script, bool& next);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::vector<std::thread> workers_;
  int active_ = 0;
};

// The first line of a request ("GET /a HTTP/1.1").
std::string RequestLine(const std::string& request);
// The target of a request line ("/a").
std::string RequestTarget(const std::string& request);

}  // namespace sg::test
