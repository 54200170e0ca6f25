// Recording HTTPS: the proxy's request handling works on plain sockets, so each TLS
// connection (to the browser inside its tunnel, or to an origin) is bridged to one end of
// a local socket pair by a thread of its own, and the proxy reads and writes the other
// end exactly as it would a plain connection.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "net/local_ca.h"
#include "net/socket_server.h"
#include "net/tls_stream.h"

namespace sg {

// What the proxy needs to open tunnels up: the local authority and the TLS settings of
// both legs. Shared by every connection; any thread.
struct HttpsRecording {
  std::shared_ptr<LocalCa> ca;
  std::shared_ptr<TlsContext> to_browsers;
  std::shared_ptr<TlsContext> to_origins;

  // The authority in ca_folder (made there on first use) and the origins' trust: the
  // system's store plus extra_ca_file when not empty. Null with a reason.
  static std::shared_ptr<HttpsRecording> Make(const std::string& ca_folder, const std::string& extra_ca_file,
                                              std::string& error);
};

class TlsBridge {
 public:
  TlsBridge() = default;
  // Closes the plain end (which ends the relay), waits for the thread, closes the rest.
  // The TLS connection's own socket belongs to the caller and must outlive this object.
  ~TlsBridge();
  TlsBridge(const TlsBridge&) = delete;
  TlsBridge& operator=(const TlsBridge&) = delete;

  // Starts relaying between tls (its handshake done) and a new socket pair. False when no
  // pair or thread could be had.
  bool Start(std::unique_ptr<TlsStream> tls);
  // The proxy's plain end. Closing it ends the bridge; the destructor closes it too.
  SocketServer& Plain() { return plain_; }

 private:
  std::unique_ptr<TlsStream> tls_;
  SocketServer plain_;
  int mine_ = -1;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

}  // namespace sg
