/*
 * Implements the test origin. The constructor binds a loopback listener on a port the system picks
 * and starts an accept thread. Each accepted connection gets its own worker running Serve, which
 * reads a request, records it under mutex_, signals changed_, asks the handler for a script and
 * plays it, and repeats while a script sets next. stop_ is checked by every loop, mostly in 50 ms
 * poll slices, so the destructor can end them. active_ and changed_ let tests wait until the
 * workers have finished.
 */
#include "scripted_origin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace sg::test {
namespace {

// Reads until the header block and its Content-Length body are in, the peer closes,
// stop is set, or 30 s pass without a byte.
std::string ReadRequest(int fd, const std::atomic<bool>& stop) {
  std::string data;
  // need stays npos until the blank line that ends the header block is seen; after that it is the
  // total byte count the request must reach.
  std::size_t need = std::string::npos;
  char buf[65536];
  for (;;) {
    if (need != std::string::npos && data.size() >= need) break;
    if (need == std::string::npos) {
      std::size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        std::size_t cl = data.find("Content-Length:");
        // Content-Length is used only when it appears before the header end, spelled exactly so.
        // 15 is the length of "Content-Length:", and strtoul skips the leading space itself.
        // Example: a header end found at offset 36 with Content-Length: 5 gives need = 36 + 4 + 5
        // = 45.
        if (cl != std::string::npos && cl < end) length = std::strtoul(data.c_str() + cl + 15, nullptr, 10);
        need = end + 4 + length;
        // Going back to the top re-runs the size check first, so a body that arrived together with
        // the headers needs no further recv.
        continue;
      }
    }
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    // Each poll waits 50 ms so that stop is seen quickly. After 600 empty slices (30 s), or once
    // stop is set, ready is still 0 and the read ends with whatever it holds; a poll error also
    // ends it.
    for (int waited = 0; waited < 30000 && !stop && (ready = ::poll(&p, 1, 50)) == 0; waited += 50) {
    }
    if (ready <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero from recv means the peer closed, and a negative value is an error. Either one ends the
    // read, and the bytes gathered so far are returned.
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error rather than raise SIGPIPE,
    // which would end the test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // An interrupted send is retried. Any other failure, or a send that moves zero bytes, gives up
    // with false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string Response(int status, const std::string& body, const std::string& extra_headers) {
  // Only 200, 404 and 302 get their usual reason phrases; any other status goes out with the word
  // "Status".
  std::string reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status == 302 ? "Found" : "Status";
  // extra_headers sits between the Content-Length line and the blank line, so each header line in
  // it must end with its own CRLF.
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra_headers + "\r\n" + body;
}

std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

std::string RequestTarget(const std::string& request) {
  std::string line = RequestLine(request);
  std::size_t a = line.find(' ');
  if (a == std::string::npos) return {};
  std::size_t b = line.find(' ', a + 1);
  // Example: "GET /a HTTP/1.1" has spaces at 3 and 6, giving substr(4, 2) = "/a". A line with a
  // single space yields everything after it.
  return line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

ScriptedOrigin::ScriptedOrigin(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, and getsockname below reads back which one it
  // chose.
  sa.sin_port = 0;
  socklen_t len = sizeof sa;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listen_fd_, 128) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    throw std::runtime_error("scripted origin: cannot listen");
  }
  port_ = ntohs(sa.sin_port);
  // The accept thread starts only after port_ is set, so Port() and Base() are usable as soon as
  // the constructor returns.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedOrigin::~ScriptedOrigin() {
  // stop_ lets the accept loop end within one poll slice. The loop is joined before the listener
  // is closed, so it never polls a closed descriptor.
  stop_ = true;
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The worker list is swapped out under the lock and joined outside it. Workers that are
    // finishing still need mutex_ to lower active_, so joining under the lock would deadlock.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void ScriptedOrigin::AcceptLoop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // A timeout, error or interruption just goes back to check stop_.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // connections_ counts every accepted connection. active_ is raised under the lock before the
    // worker exists, so WaitIdle cannot report zero while a new connection is still waiting to be
    // served.
    ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    ++active_;
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void ScriptedOrigin::Serve(int fd) {
  bool closed = false;
  // first marks the opening request of the connection. next is set only by a NextRequest step, so
  // a script without one ends the connection after a single request.
  for (bool first = true, next = true; next && !closed && !stop_; first = false) {
    next = false;
    std::string request = ReadRequest(fd, stop_);
    if (request.empty() && !first) break;  // the client closed its kept connection
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The request is recorded before the handler runs, even when it is an empty first read, so
      // WaitForRequests can return while the script is still playing.
      requests_.push_back(request);
    }
    changed_.notify_all();
    closed = Play(fd, handler_(request), next);
  }
  // Close and Reset steps close the descriptor themselves. Closing here only when they did not
  // keeps the same number from being closed twice.
  if (!closed) ::close(fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
  }
  changed_.notify_all();
}

bool ScriptedOrigin::Play(int fd, const Script& script, bool& next) {
  bool closed = false;
  for (const auto& step : script.steps) {
    // Once a step has closed the connection, or stop_ is set, the remaining steps are skipped.
    if (closed || stop_) break;
    switch (step.kind) {
      case Script::Kind::Send:
        // The send result is ignored, so the steps after a failed send still run.
        SendAll(fd, step.bytes);
        break;
      case Script::Kind::Pause:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
        break;
      case Script::Kind::Close:
        ::close(fd);
        closed = true;
        break;
      case Script::Kind::Reset: {
        // SO_LINGER turned on with a zero timeout makes close drop unsent data and send a reset
        // instead of a graceful close.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
        closed = true;
        break;
      }
      case Script::Kind::AwaitPeerClose: {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
        char buf[4096];
        while (!stop_ && std::chrono::steady_clock::now() < until) {
          pollfd p{fd, POLLIN, 0};
          // The wait ends when recv returns zero or less, meaning the peer closed or failed. Bytes
          // the peer sends in the meantime are read and dropped.
          if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
        }
        break;
      }
      case Script::Kind::NextRequest:
        // This only sets the flag; the loop goes on with any later steps, and Serve reads the next
        // request after Play returns.
        next = true;
        break;
    }
  }
  return closed;
}

std::vector<std::string> ScriptedOrigin::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool ScriptedOrigin::WaitForRequests(std::size_t n, std::chrono::seconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked under the lock after every wake, so spurious wake-ups and
  // notifications about other changes do no harm. The result is false when the count is still
  // short at the timeout.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool ScriptedOrigin::WaitIdle(std::chrono::seconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return active_ == 0; });
}

}  // namespace sg::test
