// The preview server: a listening socket, the connection chain and the request handler
// with one profile. sitegrab's server (4416) and sitepreview (4417) are two
// configurations of this class.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "preview/handler.h"
#include "preview/profile.h"
#include "net/socket_server.h"

namespace sg::preview {

class ConnectionChain;
struct SocketWaits;

struct PreviewServerConfig {
  PreviewProfile profile = PreviewProfile::Sitegrab();
  // Loopback by default; listening on all addresses ("0.0.0.0") is an explicit choice.
  std::string bind_address = "127.0.0.1";
  int port = -1;         // -1: the profile's port; 0: a free port (tests)
  SiteProvider site;     // read at every request
  PageFetcher fetch;     // empty: the handler's own GET, with its limits
  // A kept-open connection that sends no new request for this long is closed.
  int idle_seconds = 15;
  // Once the first bytes of a request have come, the rest of its head has this long.
  int head_seconds = 60;
};

enum class StartResult { Started, AlreadyRunning, SocketFailed, BindFailed, ListenFailed };

class PreviewServer {
 public:
  explicit PreviewServer(PreviewServerConfig config);
  ~PreviewServer();  // stops
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;

  // Creates, binds and listens, then starts the first connection thread.
  StartResult Start();
  // Closes the listener, wakes and joins every connection thread. Idempotent.
  void Stop();
  bool Running() const;
  // The port actually bound (0 when not running).
  int BoundPort() const;
  // The redirect base: "http://127.0.0.1:PORT/" (the bind address when it is a
  // specific address other than the wildcard).
  std::string BaseAddress() const;
  // The listener's own address and port as the system bound them ("0.0.0.0:4417" for
  // every address); empty when not running.
  std::string ListeningOn() const;
  const PreviewServerConfig& Config() const { return config_; }

 private:
  // Answers the connection's requests in order until it must close (see the .cpp).
  void Serve(SocketServer& connection) const;
  // Receives until pending begins with a whole request head; its length, or npos when
  // the connection is to close without a reply (the peer left, a time-out, a bad head).
  std::size_t ReadHead(SocketWaits& waits, std::string& pending, bool first) const;

  PreviewServerConfig config_;
  PreviewHandler handler_;
  mutable std::mutex mutex_;
  std::unique_ptr<SocketServer> listener_;
  std::unique_ptr<ConnectionChain> chain_;
  int bound_port_ = 0;
  std::string base_;
  std::string listening_on_;
};

}  // namespace sg::preview
