// The capture proxy: a plain HTTP forward proxy for the browser. A browser connection
// carries its requests one after the other (kept open while every answer ends where its
// framing says, and neither side asks to close); each request goes to the origin over
// a connection kept from an earlier request to that origin when there is one
// (origin_pool.h), else a new one; the answer is relayed to the browser segment by
// segment as it arrives, and a complete 200 response is handed to the site store. A CONNECT opens a
// tunnel (capture_connect.cpp): bytes pass untouched, or, with HTTPS recording, the
// requests inside are served by the same code as plain ones.
//
// Threads: one acceptor thread hands every new connection to the head reader, one thread
// that reads the request heads of all connections not being served (new ones, and kept-
// open ones between requests). A whole head goes to a connection thread, at most
// max_connections of them; a connection that is slow or silent holds no slot, and
// further whole heads wait for a free thread. A plain tunnel, once open, is relayed by
// the tunnel loop's threads (tunnel_loop.h), not by a connection thread. A recorded HTTPS
// tunnel waits for the browser's handshake in the head reader too, and then stays with a
// connection thread, which reads the requests inside the tunnel itself; each of its TLS
// legs (the browser's, and the origin's of the request being served) has a bridging
// thread of its own, started by the connection's thread; an origin's leg kept for the
// next request is joined by whichever thread closes it, Stop at the latest. Stop shuts the
// listener and every open connection down and joins every thread; no thread outlives
// the object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include <thread>

#include "capture/client_limits.h"
#include "capture/head_reader.h"
#include "capture/origin_pool.h"
#include "capture/proxy_headers.h"
#include "capture/response_capture.h"
#include "net/http_fetcher.h"
#include "net/socket_server.h"
#include "store/store_context.h"

namespace sg {

struct ConnectTarget;
struct HttpsRecording;
struct ProxyRequest;
class TlsBridge;
class TunnelLoop;

// The site values and flags one request works with, read as one snapshot.
struct CaptureSnapshot {
  StoreContext store;
  std::string site_domain;  // SiteDomain
  bool only_this_domain = false;
  bool gzip_decoding = false;
  // HTTPS recording for a CONNECT that takes this snapshot, so that it can be switched on
  // and off while the proxy runs; null: the configuration's (tunnels only when that is
  // null too).
  std::shared_ptr<const HttpsRecording> https;
};

struct CaptureProxyConfig {
  std::string bind_address = "127.0.0.1";  // "0.0.0.0" (or empty) listens on every local address
  int port = 8888;                         // 0 takes a free port (tests); Port() tells which
  std::size_t max_connections = 512;
  int backlog = 128;
  // Time-outs in seconds.
  // A new connection that sends nothing at all is closed after this long; browsers
  // keep unused connections open for a minute or two at most.
  int first_receive_timeout = 120;
  int keep_alive_timeout = 30;        // a kept-open connection waiting for its next request
  int head_timeout = 15;              // a whole header block, from its first byte
  std::size_t max_waiting_heads = 4096;  // connections waiting to send their head
  int body_timeout = 60;              // between pieces of a request body
  int upstream_send_timeout = 20000;
  int browser_send_timeout = 10000;
  int upstream_idle_limit = 900;      // an origin silent this long ends the exchange
  int connect_timeout = SocketServer::kConnectTimeout;
  std::size_t max_request_head = 64 * 1024;
  // The most bytes relayed per receive from the origin; the memory a relaying
  // connection holds besides what the capture keeps.
  std::size_t relay_segment = 64 * 1024;
  // Bodies that need no decoding on the way (a known length kept in the temporary
  // file or not kept at all, or anything that is relayed only) move inside the kernel.
  bool splice_bodies = true;
  CaptureLimits capture;
  // CONNECT: the ports a tunnel may reach besides 443 (any other gets 403, so that the
  // proxy is no general relay), how long a plain tunnel may stay silent both ways, how
  // many tunnels one client address may hold open (more get 429), and the threads that
  // relay plain tunnels.
  std::vector<int> tunnel_ports;
  int tunnel_idle_timeout = 120;
  std::size_t max_tunnels_per_client = 256;
  std::size_t tunnel_threads = 2;
  // HTTPS recording: the leaf certificates kept (the most recently used names), and how
  // many new ones one client address may have made: a burst, then so many a second
  // (more get 503 with Retry-After).
  std::size_t leaf_cache_names = 1000;
  double leaf_burst_per_client = 100;
  double leaf_rate_per_client = 20;
  // Set: a CONNECT to a host that the capture records is answered with TLS under a leaf of
  // the local authority, and the requests inside are handled (and stored) like plain ones,
  // each fetched from the origin over verified TLS. Other hosts are tunnelled untouched.
  std::shared_ptr<HttpsRecording> https;
  // Set: every exchange with an origin (HTTPS inside the proxy's TLS bridge too) is
  // handed to it on the connection's thread, the request as it was sent upstream and the
  // response as the origin sent it; bodies then pass through this process, not the kernel
  // alone. A response over kMaxFetchBody is relayed and stored but not handed on.
  WireRecorder* recorder = nullptr;
  // Idle origin connections kept for the next request to the same origin.
  OriginPoolLimits origin_pool;
};

enum class ProxyStartResult { Listening, CreateFailed, BindFailed, ListenFailed };

class CaptureProxy {
 public:
  // Called once per browser request, on its connection thread.
  using SnapshotFn = std::function<CaptureSnapshot()>;
  // A request reached an origin. Called on the connection thread while the counter lock
  // is held, with the counter after the increment (the label shows that plus one).
  using RequestFn = std::function<void(std::uint32_t counter)>;
  // Where complete responses go; SaveCapturedResponse unless replaced.
  using SaveFn = std::function<void(const StoreContext& store, std::string_view host, std::string_view path,
                                    std::string_view body, std::string_view content_type, std::string_view referer,
                                    const CapturedValidators& validators)>;

  CaptureProxy(CaptureProxyConfig config, SnapshotFn snapshot, RequestFn on_request = {});
  ~CaptureProxy();  // Stop
  CaptureProxy(const CaptureProxy&) = delete;
  CaptureProxy& operator=(const CaptureProxy&) = delete;

  // The process-wide CaptureCounter and CaptureCounterLock; by default the proxy keeps
  // its own. Set before Start.
  void UseCounter(std::atomic<std::uint32_t>* counter, std::mutex* lock);
  // Set before Start. A saver of one's own gets every complete body, large ones too.
  void SetSaver(SaveFn save);

  // Creates, binds and listens, then starts the acceptor chain. False when any step
  // fails (StartResult tells which; LastError the socket error as SocketServer numbers
  // it, LastSysError the system's errno and text); a started proxy answers true.
  bool Start();
  ProxyStartResult StartResult() const { return start_result_; }
  int LastError() const { return WsaErrorFromErrno(last_errno_); }
  SysError LastSysError() const { return SysErrorOf(last_errno_); }
  // Closes the listener: new connections are refused, the ones being served finish.
  void StopAccepting();
  // StopAccepting, then ends every open connection and joins every thread. Idempotent.
  void Stop();

  bool Listening() const;
  int Port() const { return port_; }  // the bound port once started
  std::uint32_t Counter() const;
  std::size_t ActiveConnections() const;
  // CONNECT tunnels open (plain ones, recorded ones, and those waiting for a handshake).
  std::size_t OpenTunnels() const { return client_tunnels_.Open(); }
  // Waits until no connection is being served; false after the time-out.
  bool WaitIdle(std::chrono::milliseconds timeout) const;

 private:
  struct Worker;
  class UpstreamScope;
  void AcceptLoop();
  void OnHead(ReadyHead ready);  // on the head reader's thread
  void Run(Worker* self);
  bool SpawnLocked();
  void ReapLocked();
  // What becomes of the browser's connection after one request.
  // BadGateway and GatewayTimeout: the origin could not be reached or asked (no
  // connection, a certificate that failed verification), or did not answer in time.
  // BadScheme: an absolute target the proxy does not fetch (400). Detached: the
  // connection went on elsewhere (the tunnel loop, or the head reader to wait for a
  // handshake); this thread no longer owns it.
  enum class After { Continue, Close, Canned, BadAddress, BadScheme, BadGateway, GatewayTimeout, Detached };
  void Serve(Worker* self, SocketServer& browser, ReadyHead& ready);
  // True when the browser's next request head came within a moment (into ready).
  bool NextHeadSoon(SocketServer& browser, ReadyHead& ready);
  // After NextHeadSoon: waits on for the next head for a while longer, the connection
  // counted as not being served meanwhile. False when none came, the browser closed, or
  // a whole head found no free thread (threads are short: the connection then waits in
  // the head reader instead, where waiting holds no thread).
  bool NextHeadLater(SocketServer& browser, ReadyHead& ready);
  // no_delay: the browser's socket has been told to send each segment at once (set on
  // its first request that reaches an origin).
  After ServeOne(Worker* self, SocketServer& browser, const std::string& head, std::string& buffer,
                 bool& no_delay);
  // True when the response reached the browser whole and ended where its framing said.
  // silent: set when the origin sent not one byte before the idle limit ran out.
  // The origin's bytes of one response as relayed, handed to a recorder as they pass.
  struct WireCopy {
    WireResponse* sink = nullptr;
    bool kept = true;       // every byte so far went into sink
    bool complete = false;  // the response came to its end, and all of it went into sink
    void Add(std::string_view piece) {
      if (kept && !sink->Append(piece)) kept = false;
    }
  };
  // How the origin's side of one exchange ended.
  struct OriginEnd {
    bool unanswered = false;  // it closed (or broke) before the first byte of an answer
    bool surplus = false;     // it sent bytes past the end of the answer
  };
  bool Relay(Worker* self, SocketServer& browser, SocketServer& upstream, ResponseCapture& capture, bool& silent,
             WireCopy* wire, OriginEnd& origin_end);
  bool MayContinue() const;
  // CONNECT (in capture_connect.cpp): a plain tunnel, or one opened up for recording.
  After ServeConnect(Worker* self, SocketServer& browser, const std::string& head, const std::string& buffer);
  // slot: the client's place for this tunnel, held as long as the tunnel is open.
  After RelayPlainTunnel(Worker* self, SocketServer& browser, const ConnectTarget& target, const std::string& buffer,
                         std::shared_ptr<void> slot);
  After OpenTunnel(SocketServer& browser, const ConnectTarget& target, const std::string& client,
                   std::shared_ptr<const HttpsRecording> https, std::shared_ptr<void> slot);
  // Takes up an opened tunnel whose browser began its handshake: TLS, then its requests.
  void ResumeOpenedTunnel(Worker* self, SocketServer& browser, ReadyHead& ready);
  // The requests inside an opened tunnel, one after the other on its plain side.
  void ServeTunnelRequests(Worker* self, SocketServer& plain);
  // The origin's connection for one request. Inside an opened-up tunnel, upstream gets the
  // TCP connection and the returned socket is the plain end of bridge; otherwise upstream
  // itself. Null when no connection could be made (for TLS, a report says why);
  // timed_out then tells a time-out from a failure.
  SocketServer* ConnectUpstream(Worker* self, SocketServer& upstream, const ProxyRequest& request,
                                std::unique_ptr<TlsBridge>& bridge, bool& timed_out);
  // (origin_link.cpp) Which origin a request goes to, as the pool tells origins apart.
  OriginKey OriginKeyOf(const Worker* self, const ProxyRequest& request) const;
  // The connection for one request: a kept one unless fresh is set, else a new one,
  // registered with scope (before it connects, so that Stop can end the attempt). Null
  // when none could be had; timed_out then tells a time-out from a failure.
  std::unique_ptr<OriginConnection> OriginFor(Worker* self, UpstreamScope& scope, const OriginKey& key,
                                              const ProxyRequest& request, bool fresh, bool& timed_out);
  // The page that ends an exchange answered with after (the canned page or a failure).
  static const std::string& FailurePage(After after);
  void CloseBrowser(Worker* self, SocketServer& browser);
  // Sends the last reply on a connection that is closed (or served no further) right
  // after: a browser that is gone needs no other word, so a failed send is dropped.
  void SendLast(SocketServer& browser, std::string_view reply) const;
  void SendCannedAndClose(Worker* self, SocketServer& browser, const std::string& page = CannedProxyPage());
  void CountRequest();
  bool IsSelf(SocketServer& upstream) const;

  CaptureProxyConfig config_;
  SnapshotFn snapshot_;
  RequestFn on_request_;
  SaveFn save_;
  bool store_saver_ = true;  // save_ is the store's: large bodies go straight into its files

  SocketServer listener_;
  int port_ = 0;
  ProxyStartResult start_result_ = ProxyStartResult::CreateFailed;
  int last_errno_ = 0;

  std::atomic<std::uint32_t> own_counter_{0};
  std::mutex own_counter_lock_;
  std::atomic<std::uint32_t>* counter_ = &own_counter_;
  std::mutex* counter_lock_ = &own_counter_lock_;

  // Declared before the readers and the loop, which hold its tokens: it outlives them.
  ClientTunnels client_tunnels_;
  std::unique_ptr<ClientRate> leaf_rate_;
  std::unique_ptr<TunnelLoop> tunnels_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::unique_ptr<HeadReader> reader_;
  OriginPool origins_{config_.origin_pool};  // after config_, which it reads
  std::thread acceptor_;
  std::deque<ReadyHead> ready_;  // whole heads waiting for a connection thread
  // Readable while a whole head waits with every thread taken: the threads waiting on
  // their own connection's next request give it up to the head reader. Set and cleared
  // under mutex_ (threads_short_ tells which).
  int short_fd_ = -1;
  bool threads_short_ = false;
  std::size_t idle_workers_ = 0;
  std::list<std::unique_ptr<Worker>> workers_;
  std::size_t active_ = 0;
  bool started_ = false;
  // Written under mutex_ (the waits on changed_ test them), read without it by the
  // connection threads once or twice a request.
  std::atomic<bool> accepting_{false};
  std::atomic<bool> stopping_{false};
};

}  // namespace sg
