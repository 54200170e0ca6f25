#include "hub/hub.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>

#include "community/datagram.h"
#include "hub/send_queue.h"
#include "hub/stats_answers.h"

namespace sg::hub {

namespace {

constexpr int kRelaySliceMs = 200;
constexpr double kExpiryCheckSeconds = 5;

std::map<std::string, std::string> QueryOf(const httplib::Request& req) {
  std::map<std::string, std::string> query;
  // The library has decoded %XX into bytes already; the first value of a key counts.
  for (const auto& [key, value] : req.params) query.emplace(key, value);
  return query;
}

std::int64_t Today() { return static_cast<std::int64_t>(std::time(nullptr)) / 86400; }

// How large a send buffer we ask for: a message to a large room leaves in one burst.
constexpr int kSendBufferBytes = 4 << 20;

// One attempt to send a datagram, never waiting for room in the buffer.
SendQueue::Try SendDatagram(int fd, const Outgoing& out) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(out.to.port));
  if (::inet_pton(AF_INET, out.to.address.c_str(), &sa.sin_addr) != 1) return SendQueue::Try::Failed;
  for (;;) {
    ssize_t n = ::sendto(fd, out.bytes.data(), out.bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n >= 0) return SendQueue::Try::Sent;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? SendQueue::Try::Full : SendQueue::Try::Failed;
  }
}

}  // namespace

Hub::Hub(HubOptions options)
    : options_(std::move(options)), request_limiter_(options_.requests_per_second, options_.request_burst) {}

Hub::~Hub() { Stop(); }

bool Hub::Start() {
  db_ = std::make_unique<StatsDb>(options_.db_path, options_.store);
  if (!db_->Ok()) {
    error_ = "cannot open the database " + options_.db_path + ": " + db_->Error();
    return false;
  }
  if (!udp_.Create(true) || !udp_.Bind(options_.udp_port, options_.bind, true)) {
    error_ = "cannot bind the chat port " + std::to_string(options_.udp_port) + " on " + options_.bind;
    return false;
  }
  std::string address;
  udp_.LocalAddress(address, udp_port_);
  // A message to a large room leaves in one burst; a larger buffer takes more of it
  // at once (the system may grant less).
  ::setsockopt(udp_.Handle(), SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);

  http_ = std::make_unique<BoundedHttpServer>(options_.http);
  httplib::Server& http = *http_;
  // Requests are small GETs: no body, short time-outs; the request head is bounded by
  // our reader in front of the library (header lines, their total size), the body by
  // the payload limit.
  http.set_payload_max_length(1024);
  http.set_read_timeout(5, 0);
  http.set_write_timeout(5, 0);
  http.set_keep_alive_max_count(20);
  http.set_keep_alive_timeout(2);
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (request_limiter_.Allow(req.remote_addr, SteadySeconds())) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 429;
    return httplib::Server::HandlerResponse::Handled;
  });
  const char* kType = "text/plain; charset=GBK";
  http.Get("/c.asp", [this, kType](const httplib::Request& req, httplib::Response& res) {
    res.set_content(AnswerCounter(QueryOf(req), *db_, Today()), kType);
  });
  http.Get("/M.asp", [this, kType](const httplib::Request& req, httplib::Response& res) {
    res.set_content(AnswerFeedback(QueryOf(req), *db_, req.remote_addr, std::time(nullptr)), kType);
  });
  if (options_.http_port == 0) {
    http_port_ = http.bind_to_any_port(options_.bind);
  } else {
    http_port_ = http.bind_to_port(options_.bind, options_.http_port) ? options_.http_port : -1;
  }
  if (http_port_ <= 0) {
    error_ = "cannot bind the statistics port " + std::to_string(options_.http_port) + " on " + options_.bind;
    return false;
  }
  http_thread_ = std::thread([&http] { http.listen_after_bind(); });
  // The library's stop only reaches a server that has entered its accept loop: Start
  // returns once it has, so that a Stop right after it is never lost.
  while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  relay_thread_ = std::thread([this] { RelayLoop(); });
  return true;
}

void Hub::Stop() {
  stop_ = true;
  if (http_) http_->stop();
  if (http_thread_.joinable()) http_thread_.join();
  if (relay_thread_.joinable()) relay_thread_.join();
  udp_.Close();
}

void Hub::RelayLoop() {
  ChatRelay relay(options_.relay);
  const int fd = udp_.Handle();
  // What finds the send buffer full waits in the queue and leaves once the socket is
  // writable; meanwhile the loop goes on receiving and answering.
  SendQueue out([fd](const Outgoing& o) { return SendDatagram(fd, o); }, options_.max_send_queue_bytes);
  double next_expiry = SteadySeconds() + kExpiryCheckSeconds;
  std::string bytes, address;
  int port = 0;
  while (!stop_) {
    pollfd p{fd, static_cast<short>(POLLIN | (out.Waiting() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, kRelaySliceMs) < 0 && errno != EINTR) break;
    if (p.revents & POLLOUT) dropped_ += out.Flush();
    double now = SteadySeconds();
    if (p.revents & (POLLIN | POLLERR)) {
      community::ReceiveResult r = community::ReceiveDatagram(udp_, bytes, address, port, 0);
      now = SteadySeconds();
      if (r == community::ReceiveResult::Ok) dropped_ += out.Send(relay.OnDatagram({address, port}, bytes, now));
    }
    if (now >= next_expiry) {
      dropped_ += out.Send(relay.Expire(now));
      next_expiry = now + std::min(kExpiryCheckSeconds, options_.relay.expiry_seconds);
    }
    participants_ = relay.Participants();
    waiting_bytes_ = out.WaitingBytes();
  }
}

}  // namespace sg::hub
