#include "preview/preview_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

#include <chrono>
#include <optional>
#include <string_view>

#include "preview/connection_chain.h"

namespace sg::preview {

// The time-outs of one connection's socket, set only when they change: the connection
// waits in the system's own receive and send calls, one call where a poll before each
// would be two.
struct SocketWaits {
  int fd;
  int receive = -1;  // seconds; -1: not set yet
  int send = -1;

  static void Set(int fd, int option, int& current, int seconds) {
    if (seconds == current) return;
    const timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
    current = seconds;
  }
  void Receiving(int seconds) { Set(fd, SO_RCVTIMEO, receive, seconds); }
  void Sending(int seconds) { Set(fd, SO_SNDTIMEO, send, seconds); }
};

namespace {
// From this body size on, head and body are sent from their own buffers.
constexpr std::size_t kSeparateBodyFrom = 32 * 1024;
// A request line longer than one receive of the socket was never answered; a head
// longer than this is not read any further. Either closes the connection without a reply.
constexpr std::size_t kMaxRequestLine = SocketServer::kMaxReceive;
constexpr std::size_t kMaxHead = 64 * 1024;

// The length of the head at the start of pending through its empty line, or npos while
// it is not whole; the search resumes at from. A bare LF ends a line too, so that such a
// head is taken whole at once (and refused by the handler, which wants CR LF).
std::size_t HeadEnd(std::string_view pending, std::size_t from) {
  for (std::size_t lf = pending.find('\n', from); lf != std::string_view::npos; lf = pending.find('\n', lf + 1)) {
    std::size_t next = lf + 1;
    if (next < pending.size() && pending[next] == '\r') ++next;
    if (next < pending.size() && pending[next] == '\n') return next + 1;
  }
  return std::string_view::npos;
}

// False for an unfinished head that can never become a request worth reading on.
bool Acceptable(std::string_view pending) {
  const std::size_t line_end = pending.find('\n');
  if ((line_end == std::string_view::npos ? pending.size() : line_end) > kMaxRequestLine) return false;
  return pending.size() <= kMaxHead && pending.find('\0') == std::string_view::npos;
}

// Appends what the peer sends within wait seconds (at most one receive's worth) to
// pending; false when the peer left, the time ran out or the connection failed.
bool ReceiveInto(SocketWaits& waits, std::string& pending, int wait) {
  const std::size_t at = pending.size();
  pending.resize(at + SocketServer::kMaxReceive);
  // A zero time-out would mean no limit to the system: nothing waits then.
  const int flags = wait > 0 ? 0 : MSG_DONTWAIT;
  if (wait > 0) waits.Receiving(wait);
  for (;;) {
    const ssize_t n = ::recv(waits.fd, pending.data() + at, SocketServer::kMaxReceive, flags);
    if (n > 0) {
      pending.resize(at + static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    pending.resize(at);
    return false;
  }
}

// Sends all of bytes, waiting for room as the send time-out allows.
bool SendAll(int fd, std::string_view bytes, int flags) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Head, body and file bytes of one reply; false when they did not all go out.
bool SendReply(SocketServer& connection, SocketWaits& waits, HandlerReply& reply) {
  if (!reply.file && reply.body.size() < kSeparateBodyFrom) {
    // One buffer, one send: for a small body the copy costs less than the extra calls.
    reply.head += reply.body;
    return connection.Send(reply.head, reply.wait_seconds) > 0;
  }
  // Head and body are held back (MSG_MORE) until what follows them fills the segments,
  // the head sharing the first one; the file's last bytes go out at once.
  waits.Sending(std::max(reply.wait_seconds, 1));
  const bool more = reply.file != nullptr;
  if (!SendAll(waits.fd, reply.head, more || !reply.body.empty() ? MSG_MORE : 0)) return false;
  if (!reply.body.empty() && !SendAll(waits.fd, reply.body, more ? MSG_MORE : 0)) return false;
  if (!reply.file) return true;
  // A file goes from the page cache to the socket; none of it passes through here.
  off_t at = 0;
  const auto end = static_cast<off_t>(reply.file->Size());
  while (at < end) {
    const ssize_t n = ::sendfile(waits.fd, reply.file->Fd(), &at, static_cast<std::size_t>(end - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the time-out, a closed peer, or a file that got shorter
  }
  return true;
}

}  // namespace

PreviewServer::PreviewServer(PreviewServerConfig config)
    : config_(std::move(config)), handler_(config_.profile, config_.site, config_.fetch) {}

PreviewServer::~PreviewServer() { Stop(); }

StartResult PreviewServer::Start() {
  std::lock_guard lock(mutex_);
  if (chain_) return StartResult::AlreadyRunning;
  auto listener = std::make_unique<SocketServer>();
  if (!listener->Create()) return StartResult::SocketFailed;
  const int port = config_.port < 0 ? config_.profile.default_port : config_.port;
  const bool any = config_.bind_address.empty() || config_.bind_address == "0.0.0.0";
  if (!listener->Bind(port, any ? std::string_view() : std::string_view(config_.bind_address), !any))
    return StartResult::BindFailed;
  if (!listener->Listen(128)) return StartResult::ListenFailed;

  std::string address;
  int bound = 0;
  listener->LocalAddress(address, bound);
  bound_port_ = bound;
  listening_on_ = address + ":" + std::to_string(bound);
  base_ = "http://" + (any ? std::string("127.0.0.1") : config_.bind_address) + ":" + std::to_string(bound) + "/";
  handler_.SetRedirectBase(base_);
  listener_ = std::move(listener);
  chain_ = std::make_unique<ConnectionChain>(*listener_, [this](SocketServer& c) { Serve(c); });
  chain_->Start();
  return StartResult::Started;
}

void PreviewServer::Stop() {
  std::unique_ptr<ConnectionChain> chain;
  std::unique_ptr<SocketServer> listener;
  {
    std::lock_guard lock(mutex_);
    chain = std::move(chain_);
    listener = std::move(listener_);
    bound_port_ = 0;
    listening_on_.clear();
  }
  if (chain) chain->Stop();
  if (listener) listener->Close();
}

bool PreviewServer::Running() const {
  std::lock_guard lock(mutex_);
  return chain_ && chain_->Accepting();
}

int PreviewServer::BoundPort() const {
  std::lock_guard lock(mutex_);
  return bound_port_;
}

std::string PreviewServer::ListeningOn() const {
  std::lock_guard lock(mutex_);
  return listening_on_;
}

std::string PreviewServer::BaseAddress() const {
  std::lock_guard lock(mutex_);
  return base_;
}

// A connection carries requests one after another (pipelined ones are answered in
// order). It stays open while the client allows it and each reply gives its length;
// it closes after a reply that says "Connection: close", after a request that cannot be
// answered, and when the client is silent: 'wait_seconds' of the profile before the
// first request, idle_seconds between requests, head_seconds for the rest of a head.
void PreviewServer::Serve(SocketServer& connection) const {
  // Replies go out as soon as they are whole; without this a small reply that follows a
  // large one could wait for the client's delayed acknowledgement.
  const int on = 1;
  ::setsockopt(connection.Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  SocketWaits waits{connection.Handle()};
  std::string pending;  // received bytes not yet answered
  for (bool first = true;; first = false) {
    const std::size_t head = ReadHead(waits, pending, first);
    if (head == std::string::npos) return;
    auto reply = handler_.Handle(std::string_view(pending).substr(0, head));
    if (!reply || !SendReply(connection, waits, *reply) || !reply->keep_open) return;
    pending.erase(0, head);
  }
}

std::size_t PreviewServer::ReadHead(SocketWaits& waits, std::string& pending, bool first) const {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  std::size_t scanned = 0;
  for (;;) {
    // Empty lines before a request are skipped (some clients end a body with one).
    std::size_t blank = 0;
    while (blank < pending.size() && (pending[blank] == '\r' || pending[blank] == '\n')) ++blank;
    if (blank > 0) {
      pending.erase(0, blank);
      scanned = 0;
    }
    const std::size_t end = HeadEnd(pending, scanned);
    if (end != std::string::npos) return end;
    if (!Acceptable(pending)) return std::string::npos;
    scanned = pending.size() > 2 ? pending.size() - 2 : 0;
    int wait = first ? config_.profile.wait_seconds : config_.idle_seconds;
    if (!pending.empty()) {
      if (!deadline) deadline = Clock::now() + std::chrono::seconds(config_.head_seconds);
      const auto left = std::chrono::ceil<std::chrono::seconds>(*deadline - Clock::now()).count();
      if (left <= 0) return std::string::npos;
      wait = static_cast<int>(left);
    }
    if (!ReceiveInto(waits, pending, wait)) return std::string::npos;
  }
}

}  // namespace sg::preview
