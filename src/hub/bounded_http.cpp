#include "hub/bounded_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

namespace sg::hub {

namespace {

using Clock = std::chrono::steady_clock;

// A whole request head must arrive within this time, however slowly it trickles in.
constexpr auto kHeadDeadline = std::chrono::seconds(10);
// A stopping server is noticed within this time by a connection that waits for its next request.
constexpr int kIdleSliceMs = 100;

std::string PeerAddress(int fd, int* port = nullptr) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  int p = 0;
  if (sa.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    p = ntohs(in->sin_port);
  } else if (sa.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    p = ntohs(in6->sin6_port);
  }
  if (port) *port = p;
  return text;
}

bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

int MillisecondsOf(time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); }

// The connection as the library reads it: first what our head reader has buffered,
// then the socket itself.
class BufferedSocketStream : public httplib::Stream {
 public:
  BufferedSocketStream(int fd, int read_timeout_ms, int write_timeout_ms)
      : fd_(fd), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

  enum class Head { Ready, Closed, TooLarge, RequestLineTooLong };

  bool HasBuffered() const { return pos_ < buffer_.size(); }

  // Reads until the buffer holds a whole request head (up to and including its empty
  // line) within the limits. Bytes after the head stay buffered for the library.
  Head ReadHead(std::size_t max_lines, std::size_t max_bytes) {
    buffer_.erase(0, pos_);
    pos_ = 0;
    const auto deadline = Clock::now() + kHeadDeadline;
    std::size_t scanned = 0, lines = 0;
    for (;;) {
      // Count the complete lines buffered so far; an empty one after the request line ends the head.
      for (std::size_t nl; (nl = buffer_.find('\n', scanned)) != std::string::npos; scanned = nl + 1) {
        std::string_view line(buffer_.data() + scanned, nl - scanned);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() && lines > 0) return nl + 1 <= max_bytes ? Head::Ready : Head::TooLarge;
        if (++lines > max_lines + 1) return Head::TooLarge;  // the request line and max_lines headers
      }
      if (buffer_.size() >= max_bytes) return lines == 0 ? Head::RequestLineTooLong : Head::TooLarge;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !WaitFor(fd_, POLLIN, static_cast<int>(std::min<long long>(left, read_timeout_ms_))))
        return Head::Closed;
      char chunk[4096];
      std::size_t want = std::min(sizeof chunk, max_bytes - buffer_.size());
      ssize_t n = ::recv(fd_, chunk, want, 0);
      if (n <= 0) return Head::Closed;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool is_readable() const override { return HasBuffered() || WaitFor(fd_, POLLIN, read_timeout_ms_); }
  bool is_writable() const override { return WaitFor(fd_, POLLOUT, write_timeout_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (HasBuffered()) {
      std::size_t n = std::min(size, buffer_.size() - pos_);
      buffer_.copy(ptr, n, pos_);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!WaitFor(fd_, POLLIN, read_timeout_ms_)) return -1;
    return ::recv(fd_, ptr, size, 0);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = PeerAddress(fd_, &port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    char text[INET6_ADDRSTRLEN] = {};
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && sa.sin_family == AF_INET) {
      ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
      port = ntohs(sa.sin_port);
    }
    ip = text;
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  int read_timeout_ms_, write_timeout_ms_;
  std::string buffer_;
  std::size_t pos_ = 0;
};

constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kRequestLineTooLong =
    "HTTP/1.1 414 URI Too Long\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kTooManyConnections =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// Set on the accepting thread while a connection beyond the cap is handed straight to
// process_and_close_socket, which then refuses it instead of serving it.
thread_local bool t_refusing = false;

}  // namespace

class BoundedHttpServer::BoundedTaskQueue : public httplib::TaskQueue {
 public:
  BoundedTaskQueue(std::size_t workers, std::size_t max_in_flight)
      : pool_(workers == 0 ? 1 : workers), max_in_flight_(max_in_flight) {}

  // Runs on the library's accepting thread, once per accepted connection; it alone adds
  // to the count, so the test and the increment need no lock.
  void enqueue(std::function<void()> fn) override {
    if (in_flight_.load() >= max_in_flight_) {
      t_refusing = true;
      fn();
      t_refusing = false;
      return;
    }
    ++in_flight_;
    pool_.enqueue([this, fn = std::move(fn)] {
      fn();
      --in_flight_;
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  const std::size_t max_in_flight_;
  std::atomic<std::size_t> in_flight_{0};
};

BoundedHttpServer::BoundedHttpServer(HttpLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new BoundedTaskQueue(limits_.workers, limits_.max_connections_in_flight); };
}

std::size_t BoundedHttpServer::RefusedConnections() const {
  std::lock_guard lock(mutex_);
  return refused_connections_;
}

std::size_t BoundedHttpServer::RefusedHeads() const {
  std::lock_guard lock(mutex_);
  return refused_heads_;
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
  if (t_refusing) {
    ++refused_in_flight_;
    ::send(sock, kTooManyConnections.data(), kTooManyConnections.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return false;
  }
  const std::string address = PeerAddress(sock);
  bool admitted = false;
  {
    std::lock_guard lock(mutex_);
    std::size_t& open = open_[address];
    admitted = open < limits_.max_connections_per_address;
    if (admitted) {
      ++open;
    } else {
      ++refused_connections_;
    }
  }
  bool ok = false;
  if (admitted) {
    ok = ServeConnection(sock);
    std::lock_guard lock(mutex_);
    if (--open_[address] == 0) open_.erase(address);
  } else {
    ::send(sock, kTooManyConnections.data(), kTooManyConnections.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    std::lock_guard lock(mutex_);
    if (open_[address] == 0) open_.erase(address);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

// The library's keep-alive loop, with our head reader before each request.
bool BoundedHttpServer::ServeConnection(socket_t sock) {
  BufferedSocketStream stream(sock, MillisecondsOf(read_timeout_sec_, read_timeout_usec_),
                              MillisecondsOf(write_timeout_sec_, write_timeout_usec_));
  bool ok = false;
  for (std::size_t count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
    // Wait for the next request in short slices, so that a stopping server is noticed.
    if (!stream.HasBuffered()) {
      const auto idle_until = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
      bool readable = false;
      while (!readable && svr_sock_ != INVALID_SOCKET && Clock::now() < idle_until)
        readable = WaitFor(sock, POLLIN, kIdleSliceMs);
      if (!readable) break;
    }
    BufferedSocketStream::Head head = stream.ReadHead(limits_.max_header_lines, limits_.max_head_bytes);
    if (head == BufferedSocketStream::Head::TooLarge || head == BufferedSocketStream::Head::RequestLineTooLong) {
      {
        std::lock_guard lock(mutex_);
        ++refused_heads_;
      }
      std::string_view answer = head == BufferedSocketStream::Head::TooLarge ? kHeadTooLarge : kRequestLineTooLong;
      ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      return false;
    }
    if (head != BufferedSocketStream::Head::Ready) break;
    bool connection_closed = false;
    ok = process_request(stream, count == 1, connection_closed, nullptr);
    if (!ok || connection_closed) break;
  }
  return ok;
}

}  // namespace sg::hub
