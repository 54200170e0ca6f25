#include "proxy/capture_proxy.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "proxy/proxy_headers.h"
#include "proxy/proxy_request.h"
#include "proxy/splice_relay.h"
#include "store/capture_store.h"
#include "store/domain.h"

namespace sg {
namespace {

using Clock = std::chrono::steady_clock;

enum class HeadRead { Ok, Nothing, Incomplete, TooLarge };

int SecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
  return left < 1 ? 1 : static_cast<int>(left);
}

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

// EMFILE, ENFILE, ENOBUFS, ENOMEM: the system is short of something for a moment.
bool IsTransientAcceptError(int wsa_error) {
  return wsa_error == 10024 || wsa_error == 10055 || wsa_error == WsaErrorFromErrno(ENFILE) ||
         wsa_error == WsaErrorFromErrno(ENOMEM);
}

}  // namespace

struct CaptureProxy::Worker {
  std::thread thread;
  SocketServer* browser = nullptr;   // registered while open, so that Stop can shut it down
  SocketServer* upstream = nullptr;
  bool finished = false;
};

CaptureProxy::CaptureProxy(CaptureProxyConfig config, SnapshotFn snapshot, RequestFn on_request)
    : config_(std::move(config)), snapshot_(std::move(snapshot)), on_request_(std::move(on_request)) {
  save_ = [](const StoreContext& store, std::string_view host, std::string_view path, std::string_view body,
             std::string_view content_type, std::string_view referer) {
    SaveCapturedResponse(store, host, path, body, content_type, referer);
  };
}

CaptureProxy::~CaptureProxy() { Stop(); }

void CaptureProxy::UseCounter(std::atomic<std::uint32_t>* counter, std::mutex* lock) {
  counter_ = counter ? counter : &own_counter_;
  counter_lock_ = lock ? lock : &own_counter_lock_;
}

void CaptureProxy::SetSaver(SaveFn save) {
  if (save) save_ = std::move(save);
}

bool CaptureProxy::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return start_result_ == ProxyStartResult::Listening;
  started_ = true;
  auto fail = [&](ProxyStartResult why) {
    start_result_ = why;
    last_error_ = listener_.LastError();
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
  accepting_ = true;
  if (!SpawnLocked()) {
    accepting_ = false;
    listener_.Close();
    start_result_ = ProxyStartResult::ListenFailed;
    return false;
  }
  return true;
}

bool CaptureProxy::SpawnLocked() {
  ReapLocked();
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

void CaptureProxy::Run(Worker* self) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !accepting_ || active_ < config_.max_connections; });
      if (stopping_ || !accepting_) break;
    }
    SocketServer browser;
    bool ok = listener_.Accept(browser);
    if (!ok && IsTransientAcceptError(listener_.LastError())) {
      // Out of descriptors or buffers for a moment: the listener itself is fine, so the
      // chain goes on once the connections being served have freed some.
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_ || !accepting_; });
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ok || stopping_) {
        if (ok) browser.Close();
        accepting_ = false;  // a failed Accept ends the chain: the listener is closed
        break;
      }
      ++active_;
      self->browser = &browser;
      // The successor waits in Accept while this thread serves. Without a thread to
      // spare, this one takes the acceptor's place again once its connection is done.
      if (!SpawnLocked()) need_acceptor_ = true;
    }
    Serve(self, browser);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --active_;
      bool again = need_acceptor_ && accepting_ && !stopping_;
      if (again) need_acceptor_ = false;
      changed_.notify_all();
      if (!again) break;
    }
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
      if (w->browser) w->browser->Shutdown();
      if (w->upstream) w->upstream->Shutdown();
    }
    changed_.notify_all();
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
    std::lock_guard<std::mutex> lock(mutex_);
    self->browser = nullptr;
  }
  browser.Close();
}

void CaptureProxy::SendCannedAndClose(Worker* self, SocketServer& browser) {
  browser.Send(CannedProxyPage(), config_.browser_send_timeout);
  // End our side first and read what the browser still sends for a moment: closing a
  // socket with unread bytes resets the connection, and the page could be lost.
  ::shutdown(browser.Handle(), SHUT_WR);
  std::string rest;
  std::size_t drained = 0;
  while (drained < (1u << 20) && browser.Receive(rest, 2) && !rest.empty()) drained += rest.size();
  CloseBrowser(self, browser);
}

void CaptureProxy::CountRequest() {
  std::lock_guard<std::mutex> lock(*counter_lock_);
  std::uint32_t now = counter_->fetch_add(1) + 1;
  if (on_request_) on_request_(now);
}

bool CaptureProxy::IsSelf(SocketServer& upstream) const {
  std::string peer, local;
  int peer_port = 0, local_port = 0;
  if (!upstream.PeerAddress(peer, peer_port) || !upstream.LocalAddress(local, local_port)) return false;
  if (peer_port != port_) return false;
  // The proxy's own port on a loopback address, or on an address of this machine (the
  // connection then runs from that address to itself).
  return StartsWith(peer, "127.") || peer == local || peer == config_.bind_address;
}

void CaptureProxy::Serve(Worker* self, SocketServer& browser) {
  // The header block: the first bytes may take as long as a browser keeps an idle
  // connection; once they came, the rest must follow within head_timeout.
  std::string buffer, head;
  HeadRead read = HeadRead::Nothing;
  if (browser.Receive(buffer, config_.first_receive_timeout) && !buffer.empty()) {
    auto deadline = Clock::now() + std::chrono::seconds(config_.head_timeout);
    std::size_t searched = 0;
    for (;;) {
      std::size_t end = buffer.find("\r\n\r\n", searched);
      if (end != std::string::npos && end + 4 <= config_.max_request_head) {
        head = buffer.substr(0, end + 4);
        buffer.erase(0, end + 4);
        read = HeadRead::Ok;
        break;
      }
      if (buffer.size() > config_.max_request_head) {
        read = HeadRead::TooLarge;
        break;
      }
      searched = buffer.size() >= 3 ? buffer.size() - 3 : 0;
      std::string more;
      if (Clock::now() >= deadline || !browser.Receive(more, SecondsLeft(deadline)) || more.empty()) {
        read = HeadRead::Incomplete;
        break;
      }
      buffer += more;
    }
  }
  if (read == HeadRead::Nothing || read == HeadRead::Incomplete) return CloseBrowser(self, browser);
  if (read == HeadRead::TooLarge) return SendCannedAndClose(self, browser);

  ProxyRequest request;
  RequestCheck check = ParseProxyRequest(head, request);
  if (check == RequestCheck::Connect) return CloseBrowser(self, browser);  // no tunnels: closed unanswered
  if (check != RequestCheck::Ok) return SendCannedAndClose(self, browser);

  CaptureSnapshot snap = snapshot_ ? snapshot_() : CaptureSnapshot{};
  CaptureRequest cap;
  cap.host = request.host;
  cap.referer = request.referer;
  cap.gzip_decoding = snap.gzip_decoding;
  cap.record = !(snap.only_this_domain && SiteDomainOf(request.host) != snap.site_domain);

  SocketServer upstream;
  bool stopping;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping = stopping_;
    if (!stopping) self->upstream = &upstream;
  }
  if (stopping) return CloseBrowser(self, browser);
  struct Unregister {
    CaptureProxy* proxy;
    Worker* w;
    ~Unregister() {
      std::lock_guard<std::mutex> lock(proxy->mutex_);
      w->upstream = nullptr;
    }
  } unregister{this, self};

  if (!upstream.Create() || !upstream.Connect(request.host, request.port, config_.connect_timeout) ||
      IsSelf(upstream)) {
    return SendCannedAndClose(self, browser);
  }
  // Segments are relayed as they come; none should wait for the previous one's ACK.
  NoDelay(upstream);
  NoDelay(browser);
  std::string up_head = UpstreamHead(head, request.host);
  cap.path = ForwardedPath(up_head);

  // The request body follows by its Content-Length, streamed as it comes; bytes after it
  // (a second request on the same connection) are never read as part of it.
  std::uint64_t body_left = request.body_length;
  std::size_t first_body = buffer.size() < body_left ? buffer.size() : static_cast<std::size_t>(body_left);
  up_head.append(buffer, 0, first_body);
  body_left -= first_body;
  if (upstream.Send(up_head, config_.upstream_send_timeout) < 1) return SendCannedAndClose(self, browser);
  while (body_left > 0) {
    std::string piece;
    if (!browser.Receive(piece, config_.body_timeout) || piece.empty()) return CloseBrowser(self, browser);
    if (piece.size() > body_left) piece.resize(static_cast<std::size_t>(body_left));
    body_left -= piece.size();
    if (upstream.Send(piece, config_.upstream_send_timeout) < 1) return CloseBrowser(self, browser);
  }
  CountRequest();

  ResponseCapture capture(
      std::move(cap),
      [this, store = snap.store](std::string_view host, std::string_view path, std::string_view body,
                                 std::string_view content_type, std::string_view referer) {
        save_(store, host, path, body, content_type, referer);
      },
      config_.capture);
  Relay(self, browser, upstream, capture);
}

void CaptureProxy::Relay(Worker* self, SocketServer& browser, SocketServer& upstream, ResponseCapture& capture) {
  auto last_byte = Clock::now();
  // While the origin is silent: wait on, unless the browser has gone, the origin has
  // been silent for too long, or the proxy is stopping.
  auto keep_waiting = [&](std::int64_t silent_seconds) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return false;
    }
    return !BrowserGone(browser) && silent_seconds <= config_.upstream_idle_limit;
  };
  bool splice_ok = config_.splice_bodies;
  std::string segment;  // reused: its buffer is allocated once per exchange
  for (;;) {
    std::uint64_t count = 0;
    int spool_fd = -1;
    if (splice_ok && capture.RawPassThrough(count, spool_fd)) {
      // The rest is a plain run of bytes: it goes from socket to socket inside the kernel.
      SpliceOutcome o = SpliceRelay(upstream.Handle(), browser.Handle(), spool_fd, count,
                                    config_.browser_send_timeout, keep_waiting);
      if (o.end == SpliceEnd::Unsupported) {
        splice_ok = false;
        continue;
      }
      if (capture.RawMoved(o.moved, !o.spool_failed) == ResponseCapture::Verdict::Complete) capture.Finish();
      break;
    }
    if (!upstream.ReceiveUpTo(segment, config_.relay_segment, 5)) {
      if (!keep_waiting(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_byte).count())) break;
      continue;
    }
    last_byte = Clock::now();
    if (segment.empty()) break;  // the origin closed (an unfinished body is never stored)
    ResponseCapture::Verdict v = capture.Inspect(segment);
    if (v == ResponseCapture::Verdict::Abort) break;  // not HTTP: nothing is forwarded
    bool sent = browser.Send(segment, config_.browser_send_timeout) >= 1;
    if (v == ResponseCapture::Verdict::Complete) {
      // The origin's answer is whole, whether or not the browser took the last piece.
      capture.Finish();
      break;
    }
    if (!sent) break;  // the browser has gone: stop relaying
  }
  CloseBrowser(self, browser);
}

}  // namespace sg
