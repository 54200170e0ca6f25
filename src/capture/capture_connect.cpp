// CONNECT handling of the capture proxy. A tunnel reaches port 443 or a port listed in the
// configuration. By default its bytes pass unchanged and unread; with HTTPS recording on,
// a tunnel to a host that the capture records is opened up: the proxy answers the browser
// with TLS under a leaf of the local authority, and serves the requests inside through
// the same code as plain ones, each fetched from the origin over verified TLS.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>

#include "base/report.h"
#include "base/text.h"
#include "capture/capture_proxy.h"
#include "capture/proxy_request.h"
#include "capture/proxy_worker.h"
#include "capture/tls_bridge.h"
#include "capture/tunnel_loop.h"
#include "store/domain.h"

namespace sg {
namespace {

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

// Small TLS records and tunnelled segments go out at once, none waiting for the ACK of
// the one before.
void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string Refusal(std::string_view status) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

enum class TunnelHead { Ok, Gone, TooLarge };

// Reads one request head from the plain side of an opened tunnel. The first bytes may
// take as long as the browser keeps an idle connection; once they came, the rest of the
// header block must follow within head_timeout. Bytes already buffered (a pipelined
// request) are used first.
TunnelHead ReadTunnelHead(SocketServer& plain, std::string& buffer, int idle_timeout, int head_timeout,
                          std::size_t max_head, std::string& head) {
  // RFC 9112 2.2: empty lines before a request line are skipped.
  auto skip_empty_lines = [&buffer] {
    std::size_t n = 0;
    while (n + 1 < buffer.size() && buffer[n] == '\r' && buffer[n + 1] == '\n') n += 2;
    buffer.erase(0, n);
  };
  skip_empty_lines();
  if (buffer.empty()) {
    if (!plain.Receive(buffer, idle_timeout) || buffer.empty()) return TunnelHead::Gone;
    skip_empty_lines();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(head_timeout);
  std::size_t searched = 0;
  for (;;) {
    const std::size_t end = buffer.find("\r\n\r\n", searched);
    if (end != std::string::npos && end + 4 <= max_head) {
      head = buffer.substr(0, end + 4);
      buffer.erase(0, end + 4);
      return TunnelHead::Ok;
    }
    if (buffer.size() > max_head) return TunnelHead::TooLarge;
    searched = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return TunnelHead::Gone;
    std::string more;
    if (!plain.Receive(more, static_cast<int>(left.count())) || more.empty()) return TunnelHead::Gone;
    buffer += more;
    if (searched == 0) skip_empty_lines();
  }
}

}  // namespace

CaptureProxy::After CaptureProxy::ServeConnect(Worker* self, SocketServer& browser, const std::string& head,
                                               const std::string& buffer) {
  ConnectTarget target;
  if (self->tunnel || !ParseConnectTarget(head, target)) {
    SendLast(browser, Refusal("400 Bad Request"));
    return After::Close;
  }
  const auto& ports = config_.tunnel_ports;
  if (target.port != 443 && std::find(ports.begin(), ports.end(), target.port) == ports.end()) {
    SendLast(browser, Refusal("403 Forbidden"));
    return After::Close;
  }
  // One client holds a bounded number of tunnels, whatever it does with them.
  std::string client;
  int client_port = 0;
  browser.PeerAddress(client, client_port);
  std::shared_ptr<void> slot = client_tunnels_.TryOpen(client, config_.max_tunnels_per_client);
  if (!slot) {
    SendLast(browser, Refusal("429 Too Many Requests"));
    return After::Close;
  }
  // The capture's current choice decides (the window switches recording on a running
  // proxy); without one, the configuration's (the command line's) holds.
  CaptureSnapshot snap = snapshot_ ? snapshot_() : CaptureSnapshot{};
  std::shared_ptr<const HttpsRecording> https = snap.https ? snap.https : config_.https;
  const bool open_up = https && !(snap.only_this_domain && SiteDomainOf(target.store_host) != snap.site_domain);
  if (!open_up) return RelayPlainTunnel(self, browser, target, buffer, std::move(slot));
  if (!buffer.empty()) {
    // The browser sent bytes before it had our answer; TLS cannot start in the middle.
    SendLast(browser, Refusal("400 Bad Request"));
    return After::Close;
  }
  return OpenTunnel(browser, target, client, std::move(https), std::move(slot));
}

CaptureProxy::After CaptureProxy::RelayPlainTunnel(Worker* self, SocketServer& browser, const ConnectTarget& target,
                                                   const std::string& buffer, std::shared_ptr<void> slot) {
  SocketServer upstream;
  UpstreamScope registered(*this, self, upstream);
  if (!registered.Registered()) return After::Close;
  if (!upstream.Create() || !upstream.Connect(target.host, target.port, config_.connect_timeout) ||
      IsSelf(upstream)) {
    SendLast(browser, Refusal("502 Bad Gateway"));
    return After::Close;
  }
  CountRequest();  // a tunnel counts once, however much passes through it
  if (browser.Send(kEstablished, config_.browser_send_timeout) != static_cast<int>(kEstablished.size())) {
    return After::Close;
  }
  NoDelay(browser.Handle());
  NoDelay(upstream.Handle());
  // From here the tunnel loop relays it; this thread is free for the next request.
  tunnels_->Add(browser.Handle(), upstream.Release(), buffer, std::move(slot));
  return After::Detached;
}

namespace {

// A recorded tunnel whose browser has our answer but has yet to begin its TLS handshake.
struct WaitingHandshake : ResumeState {
  ConnectTarget target;
  std::shared_ptr<const HttpsRecording> https;
  std::shared_ptr<const CertAndKey> leaf;
  std::shared_ptr<void> slot;
};

// The addresses host:port names; empty when it does not resolve.
std::vector<std::string> Resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> out;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    const void* where = a->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (::inet_ntop(a->ai_family, where, text, sizeof text)) out.emplace_back(text);
  }
  ::freeaddrinfo(found);
  return out;
}

}  // namespace

CaptureProxy::After CaptureProxy::OpenTunnel(SocketServer& browser, const ConnectTarget& target,
                                             const std::string& client,
                                             std::shared_ptr<const HttpsRecording> https, std::shared_ptr<void> slot) {
  // A certificate is made only for a target that could be fetched: a name that resolves,
  // and not the proxy's own port on this machine.
  const std::vector<std::string> addresses = Resolve(target.host, target.port);
  if (addresses.empty()) {
    SendLast(browser, Refusal("502 Bad Gateway"));
    return After::Close;
  }
  if (target.port == port_) {
    for (const std::string& a : addresses) {
      if (StartsWith(a, "127.") || a == "::1" || a == config_.bind_address) {
        SendLast(browser, Refusal("403 Forbidden"));
        return After::Close;
      }
    }
  }
  https->ca->SetLeafCacheLimit(config_.leaf_cache_names);
  std::shared_ptr<const CertAndKey> leaf = https->ca->CachedLeafFor(target.host);
  if (!leaf) {
    // Making one costs the machine a signature: a client that asks for many new names
    // at once is told to come back.
    if (!leaf_rate_->Take(client)) {
      SendLast(browser, "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n"
                        "Connection: close\r\n\r\n");
      return After::Close;
    }
    leaf = https->ca->LeafFor(target.host);
  }
  if (!leaf) {
    SendLast(browser, Refusal("502 Bad Gateway"));
    return After::Close;
  }
  if (browser.Send(kEstablished, config_.browser_send_timeout) != static_cast<int>(kEstablished.size())) {
    return After::Close;
  }
  NoDelay(browser.Handle());
  // The handshake's first byte is awaited by the head reader, where waiting holds no
  // slot; a connection thread takes the tunnel up again once it came (ResumeOpenedTunnel).
  auto waiting = std::make_shared<WaitingHandshake>();
  waiting->target = target;
  waiting->https = std::move(https);
  waiting->leaf = std::move(leaf);
  waiting->slot = std::move(slot);
  reader_->AddWaitingForBytes(browser.Handle(), std::move(waiting), config_.head_timeout);
  return After::Detached;
}

void CaptureProxy::ResumeOpenedTunnel(Worker* self, SocketServer& browser, ReadyHead& ready) {
  auto& waiting = static_cast<WaitingHandshake&>(*ready.resume);
  auto tls = std::make_unique<TlsStream>();
  std::string error;
  if (!tls->Accept(*waiting.https->to_browsers, browser.Handle(), *waiting.leaf, config_.head_timeout, error)) {
    ReportWarning("the browser did not accept the proxy's certificate for " + waiting.target.store_host + " (" +
                  error + "); is the local authority installed (sitegrab ca install)?");
    return CloseBrowser(self, browser);
  }
  {
    TlsBridge bridge;  // ends before the browser's socket, closed below
    if (bridge.Start(std::move(tls))) {
      // The requests inside are served one after the other as on a plain connection; Stop
      // shuts the browser's socket down, which ends the bridge and with it this loop.
      self->tunnel = &waiting.target;
      self->tunnel_https = waiting.https;
      ServeTunnelRequests(self, bridge.Plain());
      self->tunnel = nullptr;
      self->tunnel_https.reset();
    }
  }
  CloseBrowser(self, browser);
}

SocketServer* CaptureProxy::ConnectUpstream(Worker* self, SocketServer& upstream, const ProxyRequest& request,
                                            std::unique_ptr<TlsBridge>& bridge, bool& timed_out) {
  timed_out = false;
  if (!upstream.Create() || !upstream.Connect(request.host, request.port, config_.connect_timeout) ||
      IsSelf(upstream)) {
    timed_out = upstream.LastErrno() == ETIMEDOUT;
    return nullptr;
  }
  if (!self->tunnel) return &upstream;
  auto tls = std::make_unique<TlsStream>();
  std::string error;
  if (!tls->Connect(*self->tunnel_https->to_origins, upstream.Handle(), request.host, config_.connect_timeout, error,
                    request.port)) {
    timed_out = tls->TimedOut();
    // Never a quiet fall-back to anything unverified: the fetch fails and nothing is stored.
    ReportError("https://" + request.store_host + ": " + error + "; nothing fetched or stored");
    return nullptr;
  }
  bridge = std::make_unique<TlsBridge>();
  if (!bridge->Start(std::move(tls))) return nullptr;
  return &bridge->Plain();
}

}  // namespace sg

namespace sg {

void CaptureProxy::ServeTunnelRequests(Worker* self, SocketServer& plain) {
  // Requests are served one after the other for as long as each answer ends where its
  // framing says and neither side asked to close; what the browser sent beyond one
  // request stays in buffer for the next.
  std::string buffer;
  bool no_delay = false;
  for (bool first = true;; first = false) {
    if (!first && !MayContinue()) return;  // a stopping proxy takes no further request
    std::string head;
    const TunnelHead read = ReadTunnelHead(plain, buffer, config_.keep_alive_timeout,
                                           config_.head_timeout, config_.max_request_head, head);
    if (read == TunnelHead::Gone) return;
    if (read == TunnelHead::TooLarge) {
      SendLast(plain, CannedProxyPage());
      return;
    }
    const After after = ServeOne(self, plain, head, buffer, no_delay);
    if (after != After::Continue && after != After::Close) SendLast(plain, FailurePage(after));
    if (after != After::Continue) return;
  }
}

}  // namespace sg
