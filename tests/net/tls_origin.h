// An HTTPS origin on 127.0.0.1 (a free port) for tests. Its certificate, for the address
// 127.0.0.1 and the name "localhost", comes from an authority that the test makes in a
// folder of its own. Each path has fixed reply bytes; the requests on one connection are
// answered one after the other.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/local_ca.h"
#include "net/socket_server.h"

namespace sg::test {

class TlsOrigin {
 public:
  explicit TlsOrigin(const std::string& ca_folder);
  ~TlsOrigin();  // Stop
  TlsOrigin(const TlsOrigin&) = delete;
  TlsOrigin& operator=(const TlsOrigin&) = delete;

  void Route(const std::string& path, std::string reply) { routes_[path] = std::move(reply); }  // before Start
  bool Start();
  void Stop();
  int Port() const { return port_; }
  std::string CaPath() const { return ca_ ? ca_->CertPath() : std::string(); }
  // The request heads that arrived, in order; and the TLS connections accepted.
  std::vector<std::string> Heads();
  int Connections() const { return connections_.load(); }
  // The connections among them whose handshake resumed an earlier session.
  int Resumed() const { return resumed_.load(); }

 private:
  void Serve(int fd);
  std::unique_ptr<LocalCa> ca_;
  std::map<std::string, std::string> routes_;
  SocketServer listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> resumed_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::string> heads_;
};

}  // namespace sg::test
