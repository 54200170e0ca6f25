/*
 * Test helpers that talk to a server over IPv4 loopback. Exchange opens one connection, sends a
 * request and collects reply bytes until the peer closes, a deadline passes, or a whole keep-alive
 * reply has come, which WholeKeptReply detects. GetRequest builds plain GET heads, and ClosedPort
 * yields a port number that was just freed. TinyOrigin is a small origin server: one thread
 * accepts connections one at a time, answers each from the tables that Set, SetReply and
 * SetFallback fill under the mutex, records every target for Requests, and closes.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace sg::test {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

// Retries a poll interrupted by a signal; true only when data or a close is waiting before the
// time-out.
bool WaitReadable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace

// The result says whether it connected, whether the server closed or reset (closed), or whether a
// complete keep-alive reply arrived while the connection stayed open (kept_open). Neither flag is
// set when the deadline passes.
Exchanged Exchange(int port, std::string_view request, int timeout_seconds, bool half_close) {
  Exchanged out;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  sockaddr_in sa = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return out;
  }
  out.connected = true;
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A failed send ends the loop, but the reply is still read.
    if (n <= 0) break;  // the server may close early on an oversized request
    sent += static_cast<std::size_t>(n);
  }
  // Shutting the write side lets the server see end of input while replies can still be read.
  if (half_close) ::shutdown(fd, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    // Short polls let the deadline be checked at least every 200 ms.
    if (!WaitReadable(fd, 200)) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      out.bytes.append(buf, static_cast<std::size_t>(n));
      // A kept reply never closes, so waiting for a close would always run to the deadline.
      if (WholeKeptReply(out.bytes) != std::string::npos) {
        out.kept_open = true;
        break;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    out.closed = true;  // 0: orderly close; -1: reset
    break;
  }
  ::close(fd);
  return out;
}

// Returns the length of the first complete reply only if its head has both Connection: Keep-Alive
// and Content-Length. For a head ending "Content-Length: 4\r\n\r\n" whose blank line starts at
// index 60, the reply is 60 + 4 + 4 = 68 bytes, and npos is returned until that many have arrived.
std::size_t WholeKeptReply(std::string_view bytes) {
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::string::npos;
  // Keeping the last header's CR LF lets the Connection match even when it is the final header.
  const std::string_view head = bytes.substr(0, end + 2);
  const std::size_t length = head.find("\r\nContent-Length: ");
  if (head.find("\r\nConnection: Keep-Alive\r\n") == std::string_view::npos || length == std::string_view::npos)
    return std::string::npos;
  // 18 is the length of "\r\nContent-Length: "; stoull stops at the CR after the digits.
  const std::size_t whole = end + 4 + std::stoull(std::string(head.substr(length + 18)));
  return bytes.size() >= whole ? whole : std::string::npos;
}

std::string GetRequest(std::string_view target, std::string_view extra_headers) {
  std::string r = "GET ";
  r += target;
  r += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  r += extra_headers;
  r += "\r\n";
  return r;
}

// Binding to port 0 makes the system pick a free port, which is released again by the close.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

TinyOrigin::TinyOrigin(const std::string& address) : address_(address) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = Loopback(0);
  ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  ::listen(listener_, 64);
  thread_ = std::thread([this] { Run(); });
}

TinyOrigin::~TinyOrigin() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

void TinyOrigin::Set(const std::string& target, const std::string& body) {
  std::lock_guard lock(mutex_);
  bodies_[target] = body;
}

void TinyOrigin::SetReply(const std::string& target, const std::string& reply) {
  std::lock_guard lock(mutex_);
  replies_[target] = reply;
}

void TinyOrigin::SetFallback(const std::string& body) {
  std::lock_guard lock(mutex_);
  fallback_ = body;
  has_fallback_ = true;
}

std::vector<std::string> TinyOrigin::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TinyOrigin::Run() {
  while (!stopping_) {
    int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::string request;
    char buf[8192];
    // Reads until the end of the head, 64 KiB, or 10 s without data.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && WaitReadable(c, 10000)) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string target;
    const std::size_t sp = request.find(' ');
    const std::size_t sp2 = sp == std::string::npos ? sp : request.find(' ', sp + 1);
    if (sp2 != std::string::npos) target = request.substr(sp + 1, sp2 - sp - 1);
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(target);
      auto it = bodies_.find(target);
      // A whole reply set with SetReply wins over a body, a body over the fallback, and anything
      // else gets an empty 404.
      if (auto whole = replies_.find(target); whole != replies_.end()) {
        reply = whole->second;
      } else if (it != bodies_.end() || has_fallback_) {
        const std::string& body = it != bodies_.end() ? it->second : fallback_;
        reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
      } else {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
    }
    std::size_t sent = 0;
    while (sent < reply.size()) {
      ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(c);
  }
}

}  // namespace sg::test
