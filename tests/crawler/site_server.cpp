#include "site_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace sg::test {

SiteServer::SiteServer(std::map<std::string, SiteResponse> site) : site_(std::move(site)) {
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
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread(&SiteServer::AcceptLoop, this);  // listening already: ready at once
}

SiteServer::~SiteServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

std::vector<std::string> SiteServer::Requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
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
    std::lock_guard<std::mutex> hold(mutex_);
    connections_.emplace_back(&SiteServer::Serve, this, fd);
  }
}

void SiteServer::Serve(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t sp1 = request.find(' ');
  std::size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
  std::string target = sp2 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(target);
  }
  SiteResponse r;
  auto it = site_.find(target);
  if (it != site_.end()) r = it->second;
  else r = SiteResponse{404, "not found", "text/plain", ""};
  for (std::size_t at = r.body.find("{HOST}"); at != std::string::npos; at = r.body.find("{HOST}", at))
    r.body.replace(at, 6, Host());
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: " + r.content_type +
                     "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n";
  if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
  std::string out = head + "\r\n" + r.body;
  std::size_t sent = 0;
  while (sent < out.size()) {
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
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
