#include "capture/capture_proxy.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "capture/proxy_headers.h"
#include "capture/proxy_request.h"
#include "capture/proxy_worker.h"
#include "capture/splice_relay.h"
#include "capture/tls_bridge.h"
#include "capture/tunnel_loop.h"
#include "store/capture_store.h"
#include "store/domain.h"

namespace sg {
namespace {

using Clock = std::chrono::steady_clock;

// True when the browser has closed its side (or the connection broke). Bytes it may
// have sent after its request are left where they are.
bool BrowserGone(const SocketServer& browser) {
  char c;
  ssize_t n = ::recv(browser.Handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

void NoDelay(const SocketServer& s) {
  int one = 1;
  ::setsockopt(s.Handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One receive of at most size bytes into buffer: how many came; 0 when the peer closed
// (or the connection broke); -1 when nothing came within timeout_seconds. wait_first:
// bytes are not expected yet (a request has just gone out), so the receive waits
// before it reads rather than after a read that finds nothing; otherwise it reads
// first, as a busy connection mostly has bytes.
ssize_t ReceiveSegment(int fd, char* buffer, std::size_t size, int timeout_seconds, bool wait_first) {
  bool waited = false;
  for (;;) {
    if (!wait_first) {
      const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
      if (waited) return -1;  // readable a moment ago, nothing now: as a time-out
    }
    wait_first = false;
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, timeout_seconds * 1000);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return -1;
    waited = true;
  }
}

// The system is short of descriptors or memory for a moment.
bool IsTransientAcceptError(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

CaptureProxy::CaptureProxy(CaptureProxyConfig config, SnapshotFn snapshot, RequestFn on_request)
    : config_(std::move(config)), snapshot_(std::move(snapshot)), on_request_(std::move(on_request)) {
  save_ = [](const StoreContext& store, std::string_view host, std::string_view path, std::string_view body,
             std::string_view content_type, std::string_view referer, const CapturedValidators& validators) {
    SaveCapturedResponse(store, host, path, body, content_type, referer, validators);
  };
}

CaptureProxy::~CaptureProxy() {
  Stop();
  if (short_fd_ >= 0) ::close(short_fd_);
}

void CaptureProxy::UseCounter(std::atomic<std::uint32_t>* counter, std::mutex* lock) {
  counter_ = counter ? counter : &own_counter_;
  counter_lock_ = lock ? lock : &own_counter_lock_;
}

void CaptureProxy::SetSaver(SaveFn save) {
  if (!save) return;
  save_ = std::move(save);
  store_saver_ = false;
}

bool CaptureProxy::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return start_result_ == ProxyStartResult::Listening;
  started_ = true;
  auto fail = [&](ProxyStartResult why) {
    start_result_ = why;
    last_errno_ = listener_.LastErrno();
    listener_.Close();
    return false;
  };
  if (!listener_.Create()) return fail(ProxyStartResult::CreateFailed);
  bool any = config_.bind_address.empty() || config_.bind_address == "0.0.0.0";
  if (!listener_.Bind(config_.port, any ? std::string_view() : config_.bind_address, !any)) {
    return fail(ProxyStartResult::BindFailed);
  }
  if (!listener_.Listen(config_.backlog)) return fail(ProxyStartResult::ListenFailed);
  std::string address;
  listener_.LocalAddress(address, port_);
  start_result_ = ProxyStartResult::Listening;
  short_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);  // without it, threads never wait on
  accepting_ = true;
  HeadReaderLimits limits;
  limits.first_wait = config_.first_receive_timeout;
  limits.keep_alive_wait = config_.keep_alive_timeout;
  limits.head_timeout = config_.head_timeout;
  limits.max_head = config_.max_request_head;
  limits.max_waiting = config_.max_waiting_heads;
  reader_ = std::make_unique<HeadReader>(limits, [this](ReadyHead ready) { OnHead(std::move(ready)); });
  leaf_rate_ = std::make_unique<ClientRate>(config_.leaf_rate_per_client, config_.leaf_burst_per_client);
  tunnels_ = std::make_unique<TunnelLoop>(config_.tunnel_idle_timeout);
  bool threads_ok = tunnels_->Start(config_.tunnel_threads) && reader_->Start();
  if (threads_ok) {
    try {
      acceptor_ = std::thread([this] { AcceptLoop(); });
    } catch (const std::system_error&) {
      threads_ok = false;
    }
  }
  if (!threads_ok) {
    accepting_ = false;
    listener_.Close();
    start_result_ = ProxyStartResult::ListenFailed;
    return false;
  }
  return true;
}

bool CaptureProxy::SpawnLocked() {
  auto worker = std::make_unique<Worker>();
  Worker* w = worker.get();
  try {
    w->thread = std::thread([this, w] { Run(w); });
  } catch (const std::system_error&) {
    return false;
  }
  workers_.push_back(std::move(worker));
  return true;
}

void CaptureProxy::ReapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();  // it has left Run and takes no lock any more
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void CaptureProxy::AcceptLoop() {
  // Out of descriptors, the connections that have waited longest for their first request
  // make room: a few at once, so that the ones accepted next can reach their origins too.
  // While the shortage lasts (until a moment after the last failure), each accepted
  // connection takes two of the places made, its own and its origin's, as long as a
  // reserve stays free for everything else that needs a descriptor for a moment (a
  // file being saved, a thread starting); after that each further one closes one more
  // idle connection, so that the room stays. The free descriptors cannot be counted
  // cheaply; under that pressure an idle connection is worth less than one that asks.
  constexpr std::size_t kRoom = 8;
  constexpr std::size_t kPerConnection = 2;
  constexpr std::size_t kReserve = 4;
  constexpr auto kShortage = std::chrono::seconds(2);
  Clock::time_point short_until{};
  std::size_t room = 0;  // places made and not yet taken
  for (;;) {
    SocketServer browser;
    bool ok = listener_.Accept(browser);
    if (!ok && IsTransientAcceptError(listener_.LastErrno())) {
      const int err = listener_.LastErrno();
      auto pause = std::chrono::milliseconds(100);
      if (const std::size_t waiting = reader_->Waiting(); (err == EMFILE || err == ENFILE) && waiting > 0) {
        // A failure says that the places counted so far are gone: they are counted afresh.
        reader_->MakeRoom(kRoom);
        room = waiting < kRoom ? waiting : kRoom;
        short_until = Clock::now() + kShortage;
        pause = std::chrono::milliseconds(5);
      }
      // Otherwise (out of buffers, or nothing to close) the listener itself is fine, so
      // accepting goes on once the connections being served have freed some.
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, pause, [&] { return stopping_ || !accepting_; });
      if (stopping_ || !accepting_) break;
      continue;
    }
    if (ok && Clock::now() < short_until) {
      if (room >= kReserve + kPerConnection) {
        room -= kPerConnection;
      } else {
        reader_->MakeRoom(1);
        room = 0;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ok || stopping_) {
        if (ok) browser.Close();
        accepting_ = false;  // a failed Accept ends accepting: the listener is closed
        changed_.notify_all();
        break;
      }
    }
    // The accepted socket belongs to the head reader from here on.
    reader_->Add(browser.Handle(), {}, false);
  }
}

void CaptureProxy::OnHead(ReadyHead ready) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) {
    ::shutdown(ready.fd, SHUT_RDWR);
    ::close(ready.fd);
    return;
  }
  ready_.push_back(std::move(ready));
  if (idle_workers_ == 0) {
    ReapLocked();
    // Threads are at most max_connections; a head beyond that waits for one to be free,
    // and the threads that wait on a connection of their own let it go.
    if (workers_.size() >= config_.max_connections || !SpawnLocked()) {
      if (!threads_short_ && short_fd_ >= 0) {
        const std::uint64_t one = 1;
        threads_short_ = ::write(short_fd_, &one, sizeof one) == sizeof one;
      }
    }
  }
  changed_.notify_all();
}

void CaptureProxy::Run(Worker* self) {
  // A connection thread that finds nothing to serve for a while ends.
  constexpr auto kIdleEnd = std::chrono::seconds(30);
  for (;;) {
    ReadyHead ready;
    SocketServer browser;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle_workers_;
      bool got = changed_.wait_for(lock, kIdleEnd, [&] { return stopping_ || !ready_.empty(); });
      --idle_workers_;
      if (stopping_ || !got) break;
      ready = std::move(ready_.front());
      ready_.pop_front();
      if (ready_.empty() && threads_short_) {
        std::uint64_t count;
        static_cast<void>(::read(short_fd_, &count, sizeof count));
        threads_short_ = false;
      }
      ++active_;
      // Registered under the locks that Stop takes, so Stop always sees it.
      browser.Attach(ready.fd, true);
      std::lock_guard<std::mutex> own(self->lock);
      self->browser = &browser;
    }
    Serve(self, browser, ready);
    {
      std::lock_guard<std::mutex> own(self->lock);
      self->browser = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Only WaitIdle waits for this; the idle threads need no wake-up.
    if (--active_ == 0) changed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  self->finished = true;
  changed_.notify_all();
}

void CaptureProxy::StopAccepting() {
  std::lock_guard<std::mutex> lock(mutex_);
  accepting_ = false;
  // shutdown, not close: a thread may be inside accept() on this handle right now.
  listener_.Shutdown();
  changed_.notify_all();
}

void CaptureProxy::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    accepting_ = false;
    listener_.Shutdown();
    // A thread waiting thousands of seconds for a silent peer wakes at once.
    for (auto& w : workers_) {
      std::lock_guard<std::mutex> own(w->lock);
      if (w->browser) w->browser->Shutdown();
      if (w->upstream) w->upstream->Shutdown();
    }
    changed_.notify_all();
  }
  origins_.Close();  // idle origin connections, and any parked from now on
  if (acceptor_.joinable()) acceptor_.join();
  if (reader_) reader_->Stop();  // closes the connections still sending their heads
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& r : ready_) {
      ::shutdown(r.fd, SHUT_RDWR);
      ::close(r.fd);
    }
    ready_.clear();
  }
  for (;;) {
    std::list<std::unique_ptr<Worker>> taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (workers_.empty()) break;
      taken.swap(workers_);
    }
    for (auto& w : taken) w->thread.join();
  }
  // Only the connection threads hand tunnels to the loop: it ends after them.
  if (tunnels_) tunnels_->Stop();
  listener_.Close();
}

bool CaptureProxy::Listening() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepting_;
}

std::uint32_t CaptureProxy::Counter() const { return counter_->load(); }

std::size_t CaptureProxy::ActiveConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

bool CaptureProxy::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return active_ == 0; });
}

void CaptureProxy::CloseBrowser(Worker* self, SocketServer& browser) {
  {
    std::lock_guard<std::mutex> own(self->lock);
    self->browser = nullptr;
  }
  browser.Close();
}

void CaptureProxy::SendLast(SocketServer& browser, std::string_view reply) const {
  static_cast<void>(browser.Send(reply, config_.browser_send_timeout));
}

void CaptureProxy::SendCannedAndClose(Worker* self, SocketServer& browser, const std::string& page) {
  SendLast(browser, page);
  // End our side first and read what the browser still sends for a moment: closing a
  // socket with unread bytes resets the connection, and the page could be lost.
  ::shutdown(browser.Handle(), SHUT_WR);
  std::string rest;
  std::size_t drained = 0;
  while (drained < (1u << 20) && browser.Receive(rest, 2) && !rest.empty()) drained += rest.size();
  CloseBrowser(self, browser);
}

const std::string& CaptureProxy::FailurePage(After after) {
  switch (after) {
    case After::BadAddress:
      return BadAddressReply();
    case After::BadScheme:
      return UnsupportedSchemeReply();
    case After::BadGateway:
      return BadGatewayPage();
    case After::GatewayTimeout:
      return GatewayTimeoutPage();
    default:
      return CannedProxyPage();
  }
}

void CaptureProxy::CountRequest() {
  std::lock_guard<std::mutex> lock(*counter_lock_);
  std::uint32_t now = counter_->fetch_add(1) + 1;
  if (on_request_) on_request_(now);
}

bool CaptureProxy::IsSelf(SocketServer& upstream) const {
  std::string peer, local;
  int peer_port = 0, local_port = 0;
  if (!upstream.PeerAddress(peer, peer_port) || peer_port != port_) return false;
  if (!upstream.LocalAddress(local, local_port)) return false;
  // The proxy's own port on a loopback address, or on an address of this machine (the
  // connection then runs from that address to itself).
  return StartsWith(peer, "127.") || peer == local || peer == config_.bind_address;
}

bool CaptureProxy::MayContinue() const { return accepting_ && !stopping_; }

void CaptureProxy::Serve(Worker* self, SocketServer& browser, ReadyHead& ready) {
  if (ready.resume) return ResumeOpenedTunnel(self, browser, ready);
  // Segments are relayed as they come; none should wait for the previous one's ACK.
  // Set once while this thread has the connection, not once a request.
  bool no_delay = false;
  for (;;) {
    if (ready.too_large) return SendCannedAndClose(self, browser);
    // What the browser sent beyond this request stays in ready.rest for the next one.
    After after = ServeOne(self, browser, ready.head, ready.rest, no_delay);
    if (after == After::Detached) {
      std::lock_guard<std::mutex> own(self->lock);
      self->browser = nullptr;
      browser.Release();
      return;
    }
    if (after != After::Continue && after != After::Close) return SendCannedAndClose(self, browser, FailurePage(after));
    if (after != After::Continue || !MayContinue()) return CloseBrowser(self, browser);
    // A browser that keeps its connection for more requests mostly sends the next one
    // the moment it has the answer: this thread serves it straight away, without the
    // round through the head reader.
    if (NextHeadSoon(browser, ready) || (!ready.too_large && NextHeadLater(browser, ready))) {
      if (MayContinue()) continue;
      return CloseBrowser(self, browser);
    }
    if (!MayContinue()) return CloseBrowser(self, browser);
    // Kept open: the connection waits for its next request in the head reader, where
    // waiting holds no slot.
    int fd = browser.Handle();
    {
      std::lock_guard<std::mutex> own(self->lock);
      self->browser = nullptr;
    }
    browser.Attach(0, true);
    reader_->Add(fd, std::move(ready.rest), true);
    return;
  }
}

bool CaptureProxy::NextHeadSoon(SocketServer& browser, ReadyHead& ready) {
  // Short enough that a connection left idle costs this thread next to nothing.
  constexpr int kWaitMs = 2;
  ready.head.clear();
  if (SplitRequestHead(ready.rest, config_.max_request_head, ready.head, ready.too_large)) return true;
  if (ready.too_large) return false;
  const auto until = Clock::now() + std::chrono::milliseconds(kWaitMs);
  char piece[16 * 1024];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{browser.Handle(), POLLIN, 0};
    if (left < 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    ssize_t n = ::recv(browser.Handle(), piece, sizeof piece, MSG_DONTWAIT);
    if (n <= 0) return false;  // closed, or nothing after all: the head reader sees to it
    ready.rest.append(piece, static_cast<std::size_t>(n));
    if (SplitRequestHead(ready.rest, config_.max_request_head, ready.head, ready.too_large)) return true;
    if (ready.too_large) return false;
  }
}

bool CaptureProxy::NextHeadLater(SocketServer& browser, ReadyHead& ready) {
  // A browser that keeps its connection mostly asks again within moments (a page's next
  // resources, a load test's next request): this thread waits for that rather than
  // handing the connection to the head reader and the next head back to a thread, each
  // a wake-up of another thread. Long enough to cover a busy machine's delays, short
  // enough that a connection left idle soon holds no thread.
  constexpr auto kWait = std::chrono::seconds(1);
  if (short_fd_ < 0) return false;
  auto set_active = [this](bool active) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (active) {
      ++active_;
    } else if (--active_ == 0) {
      changed_.notify_all();  // WaitIdle
    }
  };
  set_active(false);
  bool got = false;
  const auto until = Clock::now() + kWait;
  char piece[16 * 1024];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p[2] = {{browser.Handle(), POLLIN, 0}, {short_fd_, POLLIN, 0}};
    const int r = ::poll(p, 2, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p[1].revents & POLLIN) || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) break;
    const ssize_t n = ::recv(browser.Handle(), piece, sizeof piece, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;  // closed: the head reader sees to it
    ready.rest.append(piece, static_cast<std::size_t>(n));
    if (SplitRequestHead(ready.rest, config_.max_request_head, ready.head, ready.too_large)) {
      got = true;
      break;
    }
    if (ready.too_large) break;
  }
  set_active(true);  // served on (or handed on) as before the wait
  return got;
}

CaptureProxy::After CaptureProxy::ServeOne(Worker* self, SocketServer& browser, const std::string& head,
                                           std::string& buffer, bool& no_delay) {
  ProxyRequest request;
  RequestCheck check = ParseProxyRequest(head, request);
  if (check == RequestCheck::Connect) return ServeConnect(self, browser, head, buffer);
  if (check == RequestCheck::BadPort || check == RequestCheck::BadAuthority) return After::BadAddress;
  if (check == RequestCheck::BadScheme) return After::BadScheme;
  if (check != RequestCheck::Ok) return After::Canned;
  // Outside a tunnel only http is fetched; inside one, the origin is reached over TLS.
  if (request.absolute && request.https != (self->tunnel != nullptr)) return After::BadScheme;
  if (self->tunnel && !request.absolute) {
    // Inside a tunnel the CONNECT named the origin; a Host line cannot send it elsewhere
    // (an absolute target names its own, as outside).
    request.host = self->tunnel->host;
    request.port = self->tunnel->port;
    request.store_host = self->tunnel->store_host;
  }

  CaptureSnapshot snap = snapshot_ ? snapshot_() : CaptureSnapshot{};
  CaptureRequest cap;
  // The store gets the host with its port unless that is 80, the form of SiteHost.
  cap.host = request.store_host;
  cap.referer = request.referer;
  cap.gzip_decoding = snap.gzip_decoding;
  cap.head_request = request.head_method;
  cap.record = !(snap.only_this_domain && SiteDomainOf(request.store_host) != snap.site_domain);

  std::unique_ptr<OriginConnection> origin;  // outlives the scope that registers its socket
  UpstreamScope registered(*this, self);
  if (!registered.Registered()) return After::Close;

  const OriginKey origin_key = OriginKeyOf(self, request);
  bool timed_out = false;
  origin = OriginFor(self, registered, origin_key, request, false, timed_out);
  if (!origin) return timed_out ? After::GatewayTimeout : After::BadGateway;
  SocketServer* up = &origin->Plain();
  if (!no_delay) {
    NoDelay(browser);
    no_delay = true;
  }
  std::string up_head = UpstreamHead(request.head, request.host);
  cap.path = ForwardedPath(up_head);
  const std::string up_path = cap.path;

  // The request body follows by its Content-Length, streamed as it comes; bytes after it
  // (the next request on the same connection) stay in buffer.
  std::uint64_t body_left = request.body_length;
  std::size_t first_body = buffer.size() < body_left ? buffer.size() : static_cast<std::size_t>(body_left);
  up_head.append(buffer, 0, first_body);
  buffer.erase(0, first_body);
  body_left -= first_body;
  // A kept connection that the origin has closed meanwhile fails before any answer comes;
  // a request held whole here whose sending changes nothing on the origin then goes once
  // more over a new connection. A request body still to come from the browser, or a
  // method such as POST, rules that out.
  bool may_retry = origin->reused && request.idempotent && body_left == 0;
  auto retry = [&] {
    if (!may_retry) return false;
    may_retry = false;
    registered.Release();
    origin.reset();
    origin = OriginFor(self, registered, origin_key, request, true, timed_out);
    if (!origin) return false;
    up = &origin->Plain();
    return up->Send(up_head, config_.upstream_send_timeout) >= 1;
  };
  if (up->Send(up_head, config_.upstream_send_timeout) < 1 && !retry()) {
    if (!origin) return timed_out ? After::GatewayTimeout : After::BadGateway;
    return After::BadGateway;
  }
  std::string wire_request;
  if (config_.recorder) wire_request = up_head;
  while (body_left > 0) {
    std::string piece;
    if (!browser.Receive(piece, config_.body_timeout) || piece.empty()) return After::Close;
    if (piece.size() > body_left) {
      buffer.append(piece, static_cast<std::size_t>(body_left), std::string::npos);
      piece.resize(static_cast<std::size_t>(body_left));
    }
    body_left -= piece.size();
    if (config_.recorder) wire_request += piece;
    if (up->Send(piece, config_.upstream_send_timeout) < 1) return After::Close;
  }
  CountRequest();

  ResponseCapture capture(
      std::move(cap),
      [this, store = snap.store](std::string_view host, std::string_view path, std::string_view body,
                                 std::string_view content_type, std::string_view referer,
                                 const CapturedValidators& validators) {
        save_(store, host, path, body, content_type, referer, validators);
      },
      config_.capture);
  if (store_saver_) {
    capture.SetFileOpener([&snap, &request, path = std::string_view(up_path)](
                              std::string_view content_type, CapturedFile::Opening& result,
                              const CapturedValidators& validators) {
      return CapturedFile::Open(snap.store, request.store_host, path, content_type, request.referer, result,
                                validators);
    });
  }
  bool silent = false;
  // The recorder takes the response as it passes (null: not recorded now).
  std::unique_ptr<WireResponse> wire_sink = config_.recorder ? config_.recorder->StartResponse() : nullptr;
  WireCopy wire_response{wire_sink.get()};
  OriginEnd origin_end;
  bool ended = Relay(self, browser, *up, capture, silent, wire_sink ? &wire_response : nullptr, origin_end);
  if (!ended && origin_end.unanswered && retry()) {
    // Nothing reached the browser or the capture yet: the exchange starts over.
    origin_end = OriginEnd{};
    ended = Relay(self, browser, *up, capture, silent, wire_sink ? &wire_response : nullptr, origin_end);
  }
  // An HTTP/1.0 request's connections persist only where the answer says keep-alive.
  const bool persists = !capture.WantsClose() && (!request.http10 || capture.SaysKeepAlive());
  if (origin && ended && persists && !origin_end.surplus && MayContinue()) {
    registered.Release();
    origins_.Park(origin_key, std::move(origin));
  }
  if (wire_sink && wire_response.complete) {
    WireExchange exchange;
    exchange.address = (origin_key.https ? "https://" : "http://") + request.store_host + up_path;
    exchange.request = std::move(wire_request);
    wire_sink->Finish(exchange);
  }
  if (silent) return After::GatewayTimeout;  // nothing of an answer reached the browser yet
  if (!ended || request.wants_close || !persists) return After::Close;
  return After::Continue;
}

bool CaptureProxy::Relay(Worker* self, SocketServer& browser, SocketServer& upstream, ResponseCapture& capture,
                         bool& silent, WireCopy* wire, OriginEnd& origin_end) {
  auto last_byte = Clock::now();
  bool answered = false;  // a byte came from the origin
  // While the origin is silent: wait on, unless the browser has gone, the origin has
  // been silent for too long, or the proxy is stopping.
  auto keep_waiting = [&](std::int64_t silent_seconds) {
    if (stopping_) return false;
    if (BrowserGone(browser)) return false;
    if (silent_seconds <= config_.upstream_idle_limit) return true;
    silent = !answered;
    return false;
  };
  bool splice_ok = config_.splice_bodies;
  const std::size_t segment_size = config_.relay_segment > 0 ? config_.relay_segment : 1;
  if (self->segment_size < segment_size) {
    self->segment = std::make_unique<char[]>(segment_size);
    self->segment_size = segment_size;
  }
  std::string_view segment;
  for (;;) {
    std::uint64_t count = 0;
    int spool_fd = -1;
    // An archived exchange needs the body's bytes: the splice gives them only while it
    // copies them into the capture's file, so without one they go the ordinary way.
    if (splice_ok && capture.RawPassThrough(count, spool_fd) && (!wire || spool_fd >= 0)) {
      // The rest is a plain run of bytes: it goes from socket to socket inside the kernel,
      // never more than the response holds, so the connection may go on after it.
      // The body is stored once all of it is in, before its last piece goes on to the
      // browser.
      bool finished = false;
      SpliceOutcome o = SpliceRelay(upstream.Handle(), browser.Handle(), spool_fd, count,
                                    config_.browser_send_timeout, keep_waiting,
                                    [&](std::uint64_t moved, bool spool_ok) {
                                      if (capture.RawMoved(moved, spool_ok) != ResponseCapture::Verdict::Complete) return;
                                      capture.Finish();
                                      finished = true;
                                    },
                                    [&](std::string_view piece) {
                                      capture.RawProgress(piece);
                                      if (wire) wire->Add(piece);
                                    });
      if (o.end == SpliceEnd::Unsupported) {
        splice_ok = false;
        continue;
      }
      if (!finished) {
        if (capture.RawMoved(o.moved, !o.spool_failed) != ResponseCapture::Verdict::Complete) return false;
        capture.Finish();
      }
      // The archive takes the exchange only when every byte went into the copy.
      if (wire && wire->kept && !o.spool_failed && o.end == SpliceEnd::Done) wire->complete = true;
      return o.end == SpliceEnd::Done;
    }
    const ssize_t got = ReceiveSegment(upstream.Handle(), self->segment.get(), segment_size, 5, !answered);
    if (got < 0) {
      if (!keep_waiting(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_byte).count())) {
        return false;
      }
      continue;
    }
    last_byte = Clock::now();
    segment = std::string_view(self->segment.get(), static_cast<std::size_t>(got));
    if (segment.empty()) {
      origin_end.unanswered = !answered;
      return false;  // the origin closed (an unfinished body is never stored)
    }
    answered = true;
    ResponseCapture::Verdict v = capture.Inspect(segment);
    if (v == ResponseCapture::Verdict::Abort) return false;  // not HTTP: nothing is forwarded
    if (v == ResponseCapture::Verdict::Complete) {
      // Bytes after the response's end belong to nothing the browser asked for.
      origin_end.surplus = capture.UsedOfLast() < segment.size();
      segment = segment.substr(0, capture.UsedOfLast());
      if (wire) {
        wire->Add(segment);
        wire->complete = wire->kept;
      }
      // The origin's answer is whole, whether or not the browser takes the last piece;
      // it is stored first, so a browser that has all of it finds all of it on disk.
      capture.Finish();
      return segment.empty() ||
             browser.Send(segment, config_.browser_send_timeout) == static_cast<int>(segment.size());
    }
    if (wire) {
      wire->Add(segment);
      if (!wire->kept) wire = nullptr;  // not recorded after all: the rest may pass the quickest way
    }
    if (browser.Send(segment, config_.browser_send_timeout) != static_cast<int>(segment.size())) {
      return false;  // the browser has gone: stop relaying
    }
  }
}

}  // namespace sg
