#include "site_server.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include "gzip.h"

namespace sg::test {

SiteServer::SiteServer(std::map<std::string, SiteResponse> site, bool keep_alive)
    : site_(std::move(site)), keep_alive_(keep_alive) {
  // SOCK_CLOEXEC keeps the listening socket from being inherited by programs that the tests exec.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  if (::listen(listen_fd_, 128) != 0) throw std::runtime_error("listen");
  // Port 0 let the kernel choose, so getsockname is the only way to learn the port that Host() and
  // Url() report.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread(&SiteServer::AcceptLoop, this);  // listening already: ready at once
}

SiteServer::~SiteServer() {
  // stopping_ is set before the shutdown, so the acceptor's 100 ms poll loop ends its next round
  // and no new connection thread starts after the join.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The threads are swapped out under the lock and joined outside it, because a Serve thread
    // still running Reply needs mutex_ to finish.
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

std::vector<std::string> SiteServer::Requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

std::vector<std::string> SiteServer::Heads() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return heads_;
}

int SiteServer::CountRequests(const std::string& target) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<int>(std::count(requests_.begin(), requests_.end(), target));
}

void SiteServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_accepted_;
    std::lock_guard<std::mutex> hold(mutex_);
    connections_.emplace_back(&SiteServer::Serve, this, fd);
  }
}

namespace {

bool SendAll(int fd, const std::string& out) {
  std::size_t sent = 0;
  while (sent < out.size()) {
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    // MSG_NOSIGNAL makes a peer that has closed return an error here instead of raising SIGPIPE in
    // the test process.
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string SiteServer::Reply(const std::string& head) {
  std::size_t sp1 = head.find(' ');
  std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
  // The target is the text between the first two spaces: "GET /a.html HTTP/1.1" gives "/a.html". A
  // head with fewer than two spaces is logged as "".
  std::string target = sp2 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(target);
    heads_.push_back(head);
  }
  if (target.rfind("http://", 0) == 0) {
    const std::size_t path = target.find('/', 7);
    target = path == std::string::npos ? "/" : target.substr(path);
  }
  SiteResponse r;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The response is copied under the lock, since Set may change the map while other connections
    // are being served.
    auto it = site_.find(target);
    if (it != site_.end()) r = it->second;
    else r = SiteResponse{404, "not found", "text/plain", ""};
  }
  auto field = [&](const char* name) -> std::string {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find(std::string("\r\n") + name + ":");
    if (at == std::string::npos) return {};
    // The 3 skips the CR, the LF and the colon. The value is cut from the original head, so an
    // etag keeps its case.
    std::size_t from = at + 3 + std::strlen(name);
    while (from < head.size() && head[from] == ' ') ++from;
    return head.substr(from, head.find("\r\n", from) - from);
  };
  const std::string if_none_match = field("if-none-match");
  const std::string if_modified_since = field("if-modified-since");
  // If-Modified-Since counts only when no If-None-Match was sent. Both must equal the stored
  // validator exactly.
  if (r.status == 200 && ((!r.etag.empty() && if_none_match == r.etag) ||
                          (if_none_match.empty() && !r.last_modified.empty() && if_modified_since == r.last_modified))) {
    std::string out = "HTTP/1.1 304 Not Modified\r\n";
    if (!r.etag.empty()) out += "ETag: " + r.etag + "\r\n";
    if (!keep_alive_) out += "Connection: close\r\n";
    return out + "\r\n";
  }
  if (r.status == 200 && !r.etag.empty()) r.headers += "ETag: " + r.etag + "\r\n";
  if (r.status == 200 && !r.last_modified.empty()) r.headers += "Last-Modified: " + r.last_modified + "\r\n";
  for (std::size_t at = r.body.find("{HOST}"); at != std::string::npos; at = r.body.find("{HOST}", at))
    r.body.replace(at, 6, Host());
  std::string head_lower = head;
  for (char& c : head_lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t accept = head_lower.find("\r\naccept-encoding:");
  bool gzip = r.gzip && accept != std::string::npos &&
              head_lower.substr(accept, head_lower.find("\r\n", accept + 2) - accept).find("gzip") != std::string::npos;
  if (gzip) {
    r.body = Gzip(r.body, 9);
    ++compressed_replies_;
  }
  // Content-Length is the size after any compression.
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: " + r.content_type +
                    "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n";
  if (!keep_alive_) out += "Connection: close\r\n";
  if (gzip) out += "Content-Encoding: gzip\r\n";
  if (!r.location.empty()) out += "Location: " + r.location + "\r\n";
  out += r.headers;
  return out + "\r\n" + r.body;
}

void SiteServer::Set(const std::string& target, std::optional<SiteResponse> response) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (response) site_[target] = std::move(*response);
  else site_.erase(target);
}

int SiteServer::ConditionalRequests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  int n = 0;
  for (const std::string& head : heads_) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("\r\nif-none-match:") != std::string::npos || lower.find("\r\nif-modified-since:") != std::string::npos)
      ++n;
  }
  return n;
}

void SiteServer::Serve(int fd) {
  std::string pending;
  char buf[4096];
  for (bool first = true;; first = false) {
    // One request head (a GET has no body). A kept connection waits for the next one
    // until the client closes it, the server stops, or 10 s pass without a byte.
    auto idle_until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pending.find("\r\n\r\n") == std::string::npos && pending.size() < 65536 && !stopping_ &&
           std::chrono::steady_clock::now() < idle_until) {
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, 100);
      if (ready < 0) break;
      if (ready == 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t end = pending.find("\r\n\r\n");
    // A first head that never got its blank line, even an empty one, is still answered once. A
    // later pass without a full head ends the connection.
    if (end == std::string::npos && !first) break;
    // Bytes after the blank line stay in pending as the start of the next request.
    std::size_t used = end == std::string::npos ? pending.size() : end + 4;
    std::string head = pending.substr(0, used);
    pending.erase(0, used);
    if (!SendAll(fd, Reply(head)) || !keep_alive_) break;
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read to the end before the socket goes away.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0 || ::recv(fd, buf, sizeof buf, 0) <= 0) break;
  }
  ::close(fd);
}

}  // namespace sg::test
