// The community server: the chat relay on a UDP port and the statistics server on an
// HTTP port, both on one bind address, with the statistics kept in SQLite.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "hub/bounded_http.h"
#include "hub/chat_relay.h"
#include "hub/rate_limiter.h"
#include "hub/stats_db.h"
#include "net/socket_server.h"

namespace sg::hub {

struct HubOptions {
  std::string bind = "127.0.0.1";  // "0.0.0.0" to face the network
  int udp_port = 4161;             // 0: any free port
  int http_port = 8089;            // 0: any free port
  std::string db_path = "hub.sqlite";
  RelayLimits relay;
  HttpLimits http;
  StoreLimits store;
  double requests_per_second = 20;  // per client address
  double request_burst = 40;
  // Datagrams that find the send buffer full wait for room up to this many bytes in all.
  std::size_t max_send_queue_bytes = 16 << 20;
};

class Hub {
 public:
  explicit Hub(HubOptions options);
  ~Hub();  // Stop
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Opens the database and both ports and starts serving. False with Error() set.
  bool Start();
  void Stop();
  const std::string& Error() const { return error_; }
  int UdpPort() const { return udp_port_; }
  int HttpPort() const { return http_port_; }
  StatsDb& Db() { return *db_; }
  const BoundedHttpServer& Http() const { return *http_; }
  std::size_t Participants() const { return participants_.load(); }
  // Datagrams dropped: the send queue was full, or the system refused them.
  std::size_t DroppedDatagrams() const { return dropped_.load(); }
  // Bytes of datagrams waiting for room in the send buffer.
  std::size_t WaitingBytes() const { return waiting_bytes_.load(); }

 private:
  void RelayLoop();

  HubOptions options_;
  std::string error_;
  std::unique_ptr<StatsDb> db_;
  std::unique_ptr<BoundedHttpServer> http_;
  RateLimiter request_limiter_;
  SocketServer udp_;
  int udp_port_ = 0, http_port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> participants_{0};
  std::atomic<std::size_t> dropped_{0};
  std::atomic<std::size_t> waiting_bytes_{0};
  std::thread relay_thread_, http_thread_;
};

}  // namespace sg::hub
