// The capture proxy's idle origin connections. A connection whose answer ended where its
// framing said, with neither side asking to close, is parked here by the origin it
// reaches (scheme, host, port, and for HTTPS the trust it was verified with) and taken
// again for the next request to that origin, so that a page's many requests pay for one
// connect (and one TLS handshake) instead of one each.
//
// Threads: any connection thread parks and takes; every call takes the pool's lock for a
// moment only, and connections are closed outside it. The pool has no thread of its own:
// connections idle past the time-out are closed whenever the pool is next used, and all
// of them by Close.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "capture/tls_bridge.h"
#include "net/socket_server.h"
#include "net/tls_stream.h"

namespace sg {

struct OriginPoolLimits {
  // An idle connection is used again for this long at most (an origin that closes it
  // sooner is noticed when the connection is taken).
  int idle_seconds = 30;
  // Idle connections kept for one origin: as many as the browsers keep busy at once
  // (a few tabs of six connections each, or a load test's fifty).
  std::size_t per_origin = 64;
  std::size_t total = 128;  // idle connections kept in all; 0: none is ever kept
};

// Which origin a connection reaches. HTTPS connections verified with other trust (another
// extra certificate file) are other origins.
struct OriginKey {
  bool https = false;
  std::string host;
  int port = 0;
  std::shared_ptr<const TlsContext> trust;  // HTTPS: the context the origin was verified with

  bool operator==(const OriginKey& o) const {
    return https == o.https && port == o.port && host == o.host && trust == o.trust;
  }
};

// One connection to an origin: its TCP socket and, for HTTPS, the bridge whose plain end
// the proxy reads and writes.
struct OriginConnection {
  std::shared_ptr<const TlsContext> trust;  // outlives the bridge, whose TLS state keeps sessions in it
  SocketServer socket;
  std::unique_ptr<TlsBridge> tls;  // ends before socket, whose handle it uses
  bool reused = false;             // it served an earlier request

  SocketServer& Plain() { return tls ? tls->Plain() : socket; }
};

class OriginPool {
 public:
  explicit OriginPool(OriginPoolLimits limits) : limits_(limits) {}
  ~OriginPool() { Close(); }
  OriginPool(const OriginPool&) = delete;
  OriginPool& operator=(const OriginPool&) = delete;

  // The most recently parked connection to key that is still open and has nothing unread
  // on it (an origin that closed it, or sent bytes no request asked for, makes it
  // useless); null when there is none. Connections found useless on the way are closed.
  std::unique_ptr<OriginConnection> Take(const OriginKey& key);
  // Parks an idle connection. Beyond a cap the connection idle the longest (of the origin,
  // or of all) is closed; a closed pool closes c at once.
  void Park(const OriginKey& key, std::unique_ptr<OriginConnection> c);
  // Closes every idle connection; later ones are closed as they are parked.
  void Close();
  std::size_t Idle() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    OriginKey key;
    std::unique_ptr<OriginConnection> conn;
    Clock::time_point parked;
  };
  // Moves the entries idle past the time-out into out (to be closed outside the lock).
  void ExpireLocked(Clock::time_point now, std::list<Entry>& out);

  OriginPoolLimits limits_;
  mutable std::mutex mutex_;
  std::list<Entry> idle_;  // the most recently parked first
  bool closed_ = false;
};

}  // namespace sg
