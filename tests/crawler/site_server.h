// A small HTTP origin on 127.0.0.1 (port 0) that serves a fixed map of paths, for the
// crawl tests. One thread accepts; each connection gets a thread of its own, answers
// one request and closes (or, kept alive, answers requests until the client closes).
// Every request target is logged in arrival order, and accepted connections counted.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sg::test {

struct SiteResponse {
  SiteResponse() = default;
  SiteResponse(int status_code, std::string body_bytes, std::string type = "text/html", std::string location_to = "")
      : status(status_code), body(std::move(body_bytes)), content_type(std::move(type)), location(std::move(location_to)) {}
  int status = 200;
  std::string body;
  std::string content_type = "text/html";
  std::string location;  // sent as Location when not empty
  bool gzip = false;     // sent gzip-encoded to a client that accepts gzip
  std::string headers;   // more header lines, each ending in CR LF ("Set-Cookie: a=1\r\n")
  // Validators sent with a 200 when not empty; a request whose If-None-Match names the
  // etag, or (without one) whose If-Modified-Since is last_modified, gets a 304.
  std::string etag;
  std::string last_modified;
};

class SiteServer {
 public:
  // Keys are request targets as sent ("/", "/a.html", "/list.php?id=1"). "{HOST}" in a
  // body is replaced by Host() when it is served. A target in absolute form, as a client
  // sends it to a proxy ("http://any.host/a.html"), is answered from its path: the
  // server then stands for a forward proxy in front of that site.
  explicit SiteServer(std::map<std::string, SiteResponse> site, bool keep_alive = false);
  ~SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  // Changes what a path answers (an empty optional: the path is gone, 404), as an origin
  // changes between two crawls.
  void Set(const std::string& target, std::optional<SiteResponse> response);
  // The requests that carried If-None-Match or If-Modified-Since.
  int ConditionalRequests() const;
  int Port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string Url(const std::string& path) const { return "http://" + Host() + path; }
  std::vector<std::string> Requests() const;
  // The whole request heads, in arrival order.
  std::vector<std::string> Heads() const;
  int CountRequests(const std::string& target) const;
  int Connections() const { return connections_accepted_; }
  int CompressedReplies() const { return compressed_replies_; }

 private:
  void AcceptLoop();
  void Serve(int fd);
  // The reply to one request head (the request is logged).
  std::string Reply(const std::string& head);

  std::map<std::string, SiteResponse> site_;
  bool keep_alive_;
  std::atomic<int> connections_accepted_{0};
  std::atomic<int> compressed_replies_{0};
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> heads_;
  std::vector<std::thread> connections_;
};

}  // namespace sg::test
